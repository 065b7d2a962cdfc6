// The dialog's window side in the fuzz build: reporting records instead of
// widgets, in-memory image files, a short loader, and a download "thread" that
// runs at once on the caller's thread.
#include "tests/fuzz/VirtualDialog.h"

#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QTimerEvent>

#include <algorithm>
#include <cstring>

#include "app/DownloadDlg.h"
#include "app/ImageFile.h"
#include "app/SessionLog.h"
#include "app/UiDispatcher.h"
#include "loader/LoaderTable.h"

namespace fuzz {

Screen& TheScreen() {
  static Screen screen;
  return screen;
}

// Two fixed slots, indexed by kMainImage (0) and kOgmImage (1); which must be one of these.
ImageData& Image(int which) {
  static ImageData images[2];
  return images[which];
}

// Gives "mem:0" or "mem:1"; CImageFile::Open accepts only these two names.
QString ImageName(int which) { return QStringLiteral("mem:%1").arg(which); }

namespace {

// 64 bytes: frames of 30, 30 and 4 bytes. The first bytes follow the loader's
// layout (a branch over the run parameter block), the rest is filler.
constexpr uint8_t kLoaderBytes[] = {
    0x04, 0x00, 0x00, 0xEA, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF, 0xDE, 0xAD, 0xBE, 0xEF,
    0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x14, 0x00, 0x04, 0x00, 0x15, 0x00, 0x04, 0x01, 0x02, 0x03, 0x04,
    0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x11, 0x12, 0x13, 0x14,
    0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24,
};

// Appends in call order, so the harness can judge the reports in the order the protocol code made
// them.
void Record(Channel channel, const QString& text, int value = 0) {
  TheScreen().reports.push_back(Report{channel, text, value});
}

}  // namespace

// Built from the same bytes that the loader table below points at, so the harness can compare what
// was sent against what the engine was given.
const std::vector<uint8_t>& FuzzLoaderImage() {
  static const std::vector<uint8_t> image(std::begin(kLoaderBytes), std::end(kLoaderBytes));
  return image;
}

}  // namespace fuzz

namespace loader {
// The engine's loader table holds one entry, this 64-byte array, so every session sends it.
const uint8_t* const kLoaderImages[kLoaderCount] = {fuzz::kLoaderBytes};
const uint32_t kLoaderLengths[kLoaderCount] = {sizeof fuzz::kLoaderBytes};
}  // namespace loader

using fuzz::Channel;
using fuzz::TheScreen;

// ---- image files: m_fd is the index of the in-memory image ----

CImageFile::~CImageFile() { Close(); }

// Closing first means a failed open leaves the file closed. A successful open rewinds the image,
// so each open reads from byte 0.
bool CImageFile::Open(const QString& path) {
  Close();
  for (int which : {fuzz::kMainImage, fuzz::kOgmImage}) {
    if (path == fuzz::ImageName(which)) {
      m_fd = which;
      fuzz::Image(which).position = 0;
      return true;
    }
  }
  m_strLastError = path + QStringLiteral(": no such image");
  return false;
}

bool CImageFile::IsOpen() const { return m_fd >= 0; }

void CImageFile::Close() { m_fd = -1; }

// Reports ImageData::length, which can exceed the stored bytes, so the engine sees a size larger
// than it can read.
uint32_t CImageFile::Length() const { return m_fd < 0 ? 0 : fuzz::Image(m_fd).length; }

// Each call on an open file with a non-negative count adds an entry to reads before the failure
// check, so readFailsAt counts such calls from 1. With readFailsAt 2, the first read succeeds and
// the second returns -1.
int CImageFile::Read(void* buffer, int count) {
  if (m_fd < 0 || count < 0) return -1;
  fuzz::ImageData& image = fuzz::Image(m_fd);
  fuzz::ImageRead& read = image.reads.emplace_back();
  if (static_cast<int>(image.reads.size()) == image.readFailsAt) {
    read.failed = true;
    return -1;
  }
  // Clamping the position keeps available at 0 past the end. With 10 bytes, position 8 and count
  // 4: available is 2, n is 2, and the next call returns 0.
  const size_t available = image.bytes.size() - std::min(image.position, image.bytes.size());
  const size_t n = std::min(available, static_cast<size_t>(count));
  read.bytes.assign(image.bytes.begin() + static_cast<std::ptrdiff_t>(image.position),
                    image.bytes.begin() + static_cast<std::ptrdiff_t>(image.position + n));
  if (n > 0) std::memcpy(buffer, read.bytes.data(), n);
  image.position += n;
  return static_cast<int>(n);
}

bool CImageFile::SeekToStart() {
  if (m_fd < 0) return false;
  fuzz::Image(m_fd).position = 0;
  return true;
}

// ---- the dialog ----

// The dispatcher is the real one: everything runs on the UI thread here, so every
// call through it runs at once.
CDownloadDlg::CDownloadDlg(QWidget* parent) : QDialog(parent), m_ui(std::make_unique<CUiDispatcher>()) {
  // StartDownloadThread calls this body directly instead of starting a thread.
  m_threadBody = DownloadThreadProc;
  m_nFlashId1 = m_nFlashId2 = 0x00B100B0;
}

CDownloadDlg::~CDownloadDlg() = default;

void CDownloadDlg::timerEvent(QTimerEvent* event) { QDialog::timerEvent(event); }
void CDownloadDlg::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }
void CDownloadDlg::reject() { QDialog::reject(); }
void CDownloadDlg::contextMenuEvent(QContextMenuEvent* event) { QDialog::contextMenuEvent(event); }
void CDownloadDlg::done(int result) { QDialog::done(result); }

void CDownloadDlg::LogStatus(QString text) { fuzz::Record(Channel::Log, text); }

// Closes both images and clears the run state, but unlike FinishRun it leaves the settings and
// start enables and finishRuns untouched.
void CDownloadDlg::ShowWarning(QString text) {
  fuzz::Record(Channel::Warning, text);
  m_fileMain.Close();
  m_fileOgm.Close();
  ResetRunState();
}

void CDownloadDlg::ResetRunState() {
  m_bPortOpen = 0;
  m_bTargetDetected = 0;
  m_nLoader = 0;
  m_nOpenImages = 0;
  m_nMainLength = 0;
  m_bStopRequest = 0;
  m_nProgress = 0;
}

// ResetRunState clears m_bStopRequest, so it has to be set after the reset to remain 1 once the
// run is over.
void CDownloadDlg::FinishRun() {
  TheScreen().settingsEnabled = true;
  TheScreen().startEnabled = true;
  ++TheScreen().finishRuns;
  ResetRunState();
  m_bStopRequest = 1;
}

void CDownloadDlg::ReportTerminated() {
  LogStatus(QStringLiteral("Downloading Terminated"));
  LogStatus(QString(41, QLatin1Char('*')));
  FinishRun();
}

void CDownloadDlg::SetTitle(const QString& title) { fuzz::Record(Channel::Title, title); }
bool CDownloadDlg::IsIconic() { return TheScreen().iconic; }
void CDownloadDlg::SetProgressText(const QString& text) { fuzz::Record(Channel::ProgressText, text); }
void CDownloadDlg::SetProgressShowText(bool) {}
// ProgressPos reports carry empty text; the position goes in value.
void CDownloadDlg::SetProgressPos(int pos) { fuzz::Record(Channel::ProgressPos, QString(), pos); }
bool CDownloadDlg::IsCheckChecksumChecked() { return TheScreen().checkChecksumBox; }
void CDownloadDlg::EnableStart() { TheScreen().startEnabled = true; }
void CDownloadDlg::EnableSettings() { TheScreen().settingsEnabled = true; }
void CDownloadDlg::DisableSettings() { TheScreen().settingsEnabled = false; }
void CDownloadDlg::StartDetectionTimer() { TheScreen().detectionTimer = true; }
void CDownloadDlg::KillDetectionTimer() { TheScreen().detectionTimer = false; }
void CDownloadDlg::MessageBox(const QString& text) { fuzz::Record(Channel::MessageBox, text); }

// Bit 0 marks the main image and bit 1 the OGM image, so both opened gives 3. A failed open leaves
// its bit clear and its length unchanged. The detection timer starts either way.
void CDownloadDlg::OpenImageFiles() {
  m_nOpenImages = 0;
  if (m_bMainSelected && m_fileMain.Open(fuzz::ImageName(fuzz::kMainImage))) {
    m_nMainLength = m_fileMain.Length();
    m_nOpenImages |= 1;
  }
  if (m_bOgmSelected && m_fileOgm.Open(fuzz::ImageName(fuzz::kOgmImage))) {
    m_nOgmLength = m_fileOgm.Length();
    m_nOpenImages |= 2;
  }
  StartDetectionTimer();
}

// The body runs to completion before this returns, so sessionRunning is true only during the call,
// the only time STOP can reach the session.
void CDownloadDlg::StartDownloadThread() {
  TheScreen().sessionRunning = true;
  m_threadBody(this);
  TheScreen().sessionRunning = false;
}

// The dialog owns a session log through unique_ptr; the fuzz build never creates one.
CSessionLog::~CSessionLog() = default;
