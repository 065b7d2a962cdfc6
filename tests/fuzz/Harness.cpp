#include "tests/fuzz/Harness.h"

#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/DownloadDlg.h"
#include "tests/fuzz/Catalogue.h"
#include "tests/fuzz/FuzzCase.h"
#include "tests/fuzz/Oracles.h"
#include "tests/fuzz/VirtualDialog.h"
#include "tests/fuzz/VirtualLine.h"

namespace fuzz {
namespace {

constexpr uint32_t kDetectionRate = 2400;
constexpr uint32_t kSessionRate = 115200;

const FuzzCase* g_current = nullptr;

void PrepareImage(int which, const std::vector<uint8_t>& bytes, const FuzzCase& c) {
  ImageData& image = Image(which);
  image = ImageData();
  image.bytes = bytes;
  // A truncated file reports more bytes than it gives.
  image.length = static_cast<uint32_t>(bytes.size() + (c.truncated ? 100 : 0));
  image.readFailsAt = c.readFailure ? 2 : 0;
}

void Prepare(CDownloadDlg& dlg, const FuzzCase& c) {
  PrepareImage(kMainImage, c.mainImage, c);
  PrepareImage(kOgmImage, c.ogmImage, c);
  dlg.m_nMode = c.openImages == 3 ? 0 : c.openImages == 1 ? 1 : 2;
  dlg.m_bMainSelected = (c.openImages & 1) ? 1 : 0;
  dlg.m_bOgmSelected = (c.openImages & 2) ? 1 : 0;
  dlg.m_bCheckChecksum = c.checkChecksum ? 1 : 0;
  dlg.m_bContinuous = c.continuous ? 1 : 0;
  dlg.m_nPort = 1;
  dlg.m_nBaudRate = static_cast<int>(kSessionRate);
  dlg.m_nByteSize = 8;
  dlg.m_nParity = 0;
  dlg.m_nStopBits = 0;
  dlg.m_strMainName = QStringLiteral("K47_main.axf");
  dlg.m_strOgmName = QStringLiteral("K47_second.ogm");
  dlg.OpenImageFiles();
}

// Runs f as the download thread would: a STOP from now on reaches it.
template <class F>
int InSession(F&& f) {
  TheScreen().sessionRunning = true;
  const int result = f();
  TheScreen().sessionRunning = false;
  return result;
}

void RunEntry(CDownloadDlg& dlg, const FuzzCase& c, Outcome& o) {
  o.openImagesAtStart = dlg.m_nOpenImages;
  if (c.entry == Entry::WholeSession) {
    dlg.m_threadBody = [&o](CDownloadDlg* d) {
      o.detected = true;
      const unsigned result = DownloadThreadProc(d);
      o.result = static_cast<int>(result);
      return result;
    };
    dlg.OnDetectionTick();
    return;
  }

  const bool detectionRate = c.entry == Entry::WaitAck || c.entry == Entry::DetectTarget ||
                             c.entry == Entry::DownloadLoader || c.entry == Entry::RunFlashSequence;
  o.portOpened = dlg.OpenPort(detectionRate ? kDetectionRate : kSessionRate) == 1;
  if (!o.portOpened) return;

  switch (c.entry) {
    case Entry::WaitAck: o.result = dlg.WaitAck(); break;
    case Entry::DetectTarget: o.result = dlg.DetectTarget(); break;
    case Entry::Synchronize: o.result = dlg.Synchronize(); break;
    case Entry::ReceiveFlashId: o.result = InSession([&] { return dlg.ReceiveFlashId(&o.id); }); break;
    case Entry::IdentifyAndErase: o.result = InSession([&] { return dlg.IdentifyAndErase(c.pass); }); break;
    case Entry::SendBlock:
      o.result = InSession([&] { return dlg.SendBlock(c.block.data(), static_cast<int>(c.block.size())); });
      break;
    case Entry::SendImage: {
      // The pass that carries an image which is open, as the flash sequence would.
      o.pass = c.pass;
      if (!PassImageOpen(o.pass, dlg.m_nOpenImages)) o.pass = 0;
      o.image = IsOgmPassOf(o.pass, dlg.m_nOpenImages) ? kOgmImage : kMainImage;
      CImageFile& file = o.image == kOgmImage ? dlg.m_fileOgm : dlg.m_fileMain;
      o.checksum = dlg.ComputeFileChecksum(file, static_cast<int>(file.Length()));
      o.checksumReads = Image(o.image).reads.size();
      o.result = InSession([&] { return dlg.SendImage(o.pass, file, o.checksum); });
      break;
    }
    case Entry::DownloadLoader: o.result = InSession([&] { return dlg.DownloadLoader(); }); break;
    case Entry::RunFlashSequence: o.result = InSession([&] { return dlg.RunFlashSequence(); }); break;
    case Entry::WholeSession:
    case Entry::Count: break;
  }
}

void PrintCase(const FuzzCase& c) {
  std::fprintf(stderr, "  entry %d, check %d, images %d, pass %d, main %zu bytes, ogm %zu bytes, stop at %d\n",
               static_cast<int>(c.entry), c.checkChecksum, c.openImages, c.pass, c.mainImage.size(),
               c.ogmImage.size(), c.faults.stopAtOperation);
  std::fprintf(stderr, "  virtual time %lld ms, last arrival %lld ms; read:",
               static_cast<long long>(Line().Now()), static_cast<long long>(Line().LastArrival()));
  for (const HostRead& r : Line().Reads()) std::fprintf(stderr, " %02X", r.value);
  std::fprintf(stderr, "\n  shown:\n");
  for (const Report& r : TheScreen().reports) {
    if (r.channel == Channel::ProgressPos) continue;
    std::fprintf(stderr, "    [%d] %s\n", static_cast<int>(r.channel), r.text.toUtf8().constData());
  }
}

}  // namespace

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz: the host broke a rule: %s\n", why.c_str());
  if (g_current != nullptr) PrintCase(*g_current);
  std::abort();
}

void InitQt(const char* programName) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static int argc = 1;
  static char* argv[] = {const_cast<char*>(programName), nullptr};
  static QApplication app(argc, argv);
}

int RunOne(const uint8_t* data, size_t size) {
  const FuzzCase c = Decode(data, size);
  g_current = &c;
  TheScreen().Reset(c.iconic, c.checkChecksum);
  Line().m_onViolation = [](const std::string& what) { Fail(what); };
  Line().Reset(c.schedule, c.faults);
  Outcome o;
  {
    CDownloadDlg dlg;
    Line().m_onStop = [&dlg] {
      if (!TheScreen().sessionRunning) return;
      TheScreen().stopPressed = true;
      dlg.FinishRun();  // what STOP does while a session runs
    };
    Prepare(dlg, c);
    RunEntry(dlg, c, o);
    Line().Finish();
    Line().m_onStop = nullptr;
    Judge(c, o, dlg);
  }
  // MORVEX_FUZZ_SHOW=1 prints what each run did (for replaying a single input).
  static const bool show = std::getenv("MORVEX_FUZZ_SHOW") != nullptr;
  if (show) PrintCase(c);
  g_current = nullptr;
  return o.result;
}

}  // namespace fuzz
