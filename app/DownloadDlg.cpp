// The main dialog: its controls, its life from construction to destruction, the
// detection timer and the download thread.
#include "app/DownloadDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimerEvent>

#include <system_error>

#include "app/DialogUnits.h"
#include "app/GroupFrame.h"
#include "app/AboutHelp.h"
#include "app/PercentProgressCtrl.h"
#include "app/SessionLog.h"
#include "app/UiDispatcher.h"
#include "app/WarningDlg.h"

namespace {
constexpr int kDetectionPeriodMs = 1000;
}  // namespace

CDownloadDlg::CDownloadDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<CUiDispatcher>()),
      m_log(std::make_unique<CSessionLog>()) {
  InitMorvexResources();
  m_threadBody = DownloadThreadProc;
  m_serial.m_onFailMessage = [this](const std::string& t) { MessageBox(QString::fromStdString(t)); };

  BuildControls();
  m_hIcon = QIcon(QStringLiteral(":/morvex/icon.png"));
  setWindowIcon(m_hIcon);
  LoadSettings();
  m_nFlashId1 = m_nFlashId2 = 0x00B100B0;
  // The port is not remembered: every start offers COM1 (and the first baud rate).
  m_cmbPort->setCurrentIndex(0);
  m_cmbBaud->setCurrentIndex(0);
  m_btnStart->setEnabled(true);
  m_btnStop->setEnabled(false);
  m_btnExit->setEnabled(true);
  SelectMode(m_nMode);
  ResetRunState();
}

CDownloadDlg::~CDownloadDlg() {
  // Closed by destruction alone (no done()): the same orderly end.
  if (!m_bClosing) {
    m_bClosing = true;
    if (IsDownloadThreadRunning()) m_bStopRequest = 1;
  }
  DestroyWindowOnce();
}

void CDownloadDlg::BuildControls() {
  setWindowTitle(QString::fromLatin1(kFixedTitle));
  setFont(DialogFont(10));
  const CDialogUnits du(font());
  setFixedSize(du.Size(275, 364));

  // Created in the template's tab order; the frames and labels take no focus.
  m_radBoth = PlaceText(new QRadioButton(QStringLiteral("Binary + Ogm"), this), du, 32, 70, 58, 10, ctl::kSelectBoth);
  m_radMain = PlaceText(new QRadioButton(QStringLiteral("Binary Only"), this), du, 117, 70, 52, 10, ctl::kSelectMain);
  m_radOgm = PlaceText(new QRadioButton(QStringLiteral("Ogm Only"), this), du, 196, 70, 47, 10, ctl::kSelectOgm);
  m_grpMode = new QButtonGroup(this);
  m_grpMode->addButton(m_radBoth, 0);
  m_grpMode->addButton(m_radMain, 1);
  m_grpMode->addButton(m_radOgm, 2);
  m_btnOpenMain = Place(new QPushButton(QStringLiteral("OPEN"), this), du, 219, 102, 41, 12, ctl::kOpenMain);
  m_btnOpenOgm = Place(new QPushButton(QStringLiteral("OPEN"), this), du, 219, 122, 41, 12, ctl::kOpenOgm);

  // A drop-down list's template height includes its open list; closed it is one line.
  m_cmbPort = Place(new QComboBox(this), du, 33, 168, 42, 82, ctl::kPort);
  for (int n = 1; n <= CSerialLink::kPortCount; ++n) m_cmbPort->addItem(QStringLiteral("COM%1").arg(n));
  m_cmbBaud = Place(new QComboBox(this), du, 120, 168, 42, 82, ctl::kBaud);
  for (const char* rate : {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200"})
    m_cmbBaud->addItem(QString::fromLatin1(rate));
  for (QComboBox* list : {m_cmbPort, m_cmbBaud}) {
    list->setMaxVisibleItems(8);
    list->resize(list->width(), list->sizeHint().height());
  }

  m_chkCheckChecksum = PlaceText(new QCheckBox(QStringLiteral("Check Checksum"), this), du, 189, 172, 64, 8, ctl::kCheckChecksum);
  m_chkContinuous = PlaceText(new QCheckBox(QStringLiteral("Continuous "), this), du, 189, 184, 48, 8, ctl::kContinuous);
  m_btnStart = Place(new QPushButton(QStringLiteral("START"), this), du, 33, 202, 49, 17, ctl::kStart);
  m_btnStop = Place(new QPushButton(QStringLiteral("STOP"), this), du, 86, 202, 49, 17, ctl::kStop);
  m_btnExit = Place(new QPushButton(QStringLiteral("EXIT"), this), du, 139, 202, 49, 17, ctl::kExit);
  m_btnHelp = Place(new QPushButton(QStringLiteral("HELP"), this), du, 192, 202, 49, 17, ctl::kHelp);
  m_progress = Place(new CPercentProgressCtrl(this), du, 8, 227, 259, 13, ctl::kProgress);
  m_listStatus = Place(new QListWidget(this), du, 16, 257, 242, 58, ctl::kStatusList);
  m_listStatus->setSelectionMode(QAbstractItemView::NoSelection);
  m_listStatus->setFocusPolicy(Qt::NoFocus);
  m_listStatus->setSortingEnabled(false);

  const struct {
    int id, x, y, w, h;
    const char* title;
  } frames[] = {
      {1033, 8, 89, 259, 56, "File Selection"},  {1041, 8, 148, 162, 49, "Setting"},
      {1042, 8, 56, 259, 32, " Mode Selection "}, {1043, 8, 243, 259, 82, "Download Status"},
      {1044, 173, 148, 94, 49, "Option"},
  };
  for (const auto& f : frames) {
    auto* frame = Place(new CGroupFrame(QString::fromLatin1(f.title), this), du, f.x, f.y, f.w, f.h, f.id);
    frame->lower();  // drawn beneath the controls it surrounds
  }

  m_editMainPath = Place(new QLineEdit(this), du, 64, 102, 152, 12, ctl::kMainPath);
  m_editOgmPath = Place(new QLineEdit(this), du, 64, 122, 152, 12, ctl::kOgmPath);
  for (QLineEdit* edit : {m_editMainPath, m_editOgmPath}) edit->setReadOnly(true);

  const struct {
    int x, y, w, h;
    const char* text;
  } labels[] = {
      {19, 105, 34, 8, "Main Flash"}, {15, 125, 46, 8, "Second Flash"},
      {15, 171, 13, 8, "Port "},      {83, 171, 36, 8, "Baud Rate"},
  };
  for (const auto& l : labels) PlaceText(new QLabel(QString::fromLatin1(l.text), this), du, l.x, l.y, l.w, l.h);

  // A picture control takes the size of its picture; the banner is centred in its box.
  PlacePicture(this, du, QStringLiteral(":/morvex/logo.png"), 38, 330);
  PlaceText(new QLabel(QString::fromLatin1(kFooterText), this), du, 94, 336, 151, 8);
  QLabel* banner = PlacePicture(this, du, QStringLiteral(":/morvex/banner.png"), 8, 8);
  banner->setAlignment(Qt::AlignCenter);
  banner->setGeometry(du.Rect(8, 8, 259, 46));

  m_chkCheckFileName = PlaceText(new QCheckBox(QStringLiteral("Check FileName"), this), du, 189, 159, 76, 10, ctl::kCheckFileName);

  connect(m_btnHelp, &QPushButton::clicked, this, &CDownloadDlg::OnHelp);
  connect(m_btnOpenMain, &QPushButton::clicked, this, &CDownloadDlg::OnOpenMain);
  connect(m_btnOpenOgm, &QPushButton::clicked, this, &CDownloadDlg::OnOpenOgm);
  connect(m_btnExit, &QPushButton::clicked, this, &CDownloadDlg::OnExit);
  connect(m_btnStop, &QPushButton::clicked, this, &CDownloadDlg::OnStop);
  connect(m_radBoth, &QRadioButton::clicked, this, &CDownloadDlg::OnSelectBoth);
  connect(m_radMain, &QRadioButton::clicked, this, &CDownloadDlg::OnSelectMain);
  connect(m_radOgm, &QRadioButton::clicked, this, &CDownloadDlg::OnSelectOgm);
  connect(m_chkCheckChecksum, &QCheckBox::clicked, this,
          [this] { m_bCheckChecksum = m_chkCheckChecksum->isChecked() ? 1 : 0; });
  connect(m_chkContinuous, &QCheckBox::clicked, this, &CDownloadDlg::OnContinuous);
  connect(m_btnStart, &QPushButton::clicked, this, &CDownloadDlg::ValidateAndStart);
  connect(m_chkCheckFileName, &QCheckBox::clicked, this,
          [this] { m_bCheckFileName = m_chkCheckFileName->isChecked() ? 1 : 0; });
}

void CDownloadDlg::UpdatePortTooltips() {
  for (int n = 1; n <= CSerialLink::kPortCount; ++n)
    m_cmbPort->setItemData(n - 1, QString::fromStdString(m_serial.PortPath(n)), Qt::ToolTipRole);
}

// ---- detection timer and download thread ----

void CDownloadDlg::StartDetectionTimer() {
  m_ui->Run([this] {
    if (m_bClosing) return;
    // Arming a running timer again restarts its period.
    if (m_nDetectionTimerId != 0) killTimer(m_nDetectionTimerId);
    m_nDetectionTimerId = startTimer(kDetectionPeriodMs);
  });
}

void CDownloadDlg::KillDetectionTimer() {
  m_ui->Run([this] {
    if (m_nDetectionTimerId == 0) return;
    killTimer(m_nDetectionTimerId);
    m_nDetectionTimerId = 0;
  });
}

void CDownloadDlg::timerEvent(QTimerEvent* event) {
  if (event->timerId() == m_nDetectionTimerId && m_nDetectionTimerId != 0) {
    OnDetectionTick();
    return;
  }
  QDialog::timerEvent(event);
}

void CDownloadDlg::StartDownloadThread() {
  // In Continuous mode the previous session ends right after re-arming the timer;
  // it may still be on its way out.
  JoinDownloadThread();
  if (m_bClosing) return;
  m_bDownloadIdle = false;
  try {
    m_downloadThread = std::thread([this] {
      m_threadBody(this);
      // The end is marked on the UI thread, so that STOP finds a session or none,
      // never one that has already made its last changes to the controls.
      m_ui->Run([this] {
        m_bDownloadIdle = true;
        // A STOP after the session's last look at the request left START off for a
        // session that then finished (or re-armed the polling): the idle controls
        // it shows get START back and nothing polls behind them.
        if (!m_bClosing && !m_btnStop->isEnabled()) {
          KillDetectionTimer();
          m_btnStart->setEnabled(true);
        }
      });
      m_ui->Wake();
    });
  } catch (const std::system_error&) {
    // No thread, no session: the controls stay waiting until STOP.
    m_bDownloadIdle = true;
  }
}

void CDownloadDlg::JoinDownloadThread() {
  if (!m_downloadThread.joinable()) return;
  // The thread may be waiting for the UI: keep serving it until it is done.
  m_ui->ServeUntil(m_bDownloadIdle);
  m_downloadThread.join();
}

// ---- closing ----

void CDownloadDlg::done(int result) {
  if (m_bClosing) return;
  m_bClosing = true;
  KillDetectionTimer();
  // A running session sees the request and ends; the window goes away at once.
  if (IsDownloadThreadRunning()) m_bStopRequest = 1;
  if (m_pWarning != nullptr) m_pWarning->reject();
  QDialog::done(result);
  // While a session runs it still owns the port and the files: the rest waits
  // for the thread, at the latest in the destructor.
  if (!IsDownloadThreadRunning()) DestroyWindowOnce();
}

void CDownloadDlg::DestroyWindowOnce() {
  if (m_bWindowDestroyed) return;
  m_bWindowDestroyed = true;
  KillDetectionTimer();
  JoinDownloadThread();
  SaveSettings();
}

void CDownloadDlg::closeEvent(QCloseEvent* event) { QDialog::closeEvent(event); }

void CDownloadDlg::reject() { QDialog::reject(); }

void CDownloadDlg::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* about = menu.addAction(QStringLiteral("&About Morvex_Pre..."));
  if (menu.exec(event->globalPos()) == about) {
    CAboutDlg box(this);
    box.exec();
  }
}

void CDownloadDlg::OnHelp() {
  CHelpDlg help(this);
  help.exec();
}
