// The main dialog: its controls, its life from construction to destruction, and
// the end of its engine's runs.
#include "app/DownloadDlg.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/DialogUnits.h"
#include "app/GroupFrame.h"
#include "app/AboutHelp.h"
#include "app/PercentProgressCtrl.h"
#include "app/PortWatch.h"
#include "serial/PortCatalogue.h"
#include "serial/UdevDeviceTree.h"
#include "serial/UdevMonitor.h"
#include "session/SessionLog.h"
#include "app/UiDispatcher.h"
#include "app/WarningDlg.h"
#include "record/DefaultPath.h"
#include "record/RecordWriter.h"

#include <algorithm>
#include <cstdio>

CDownloadDlg::CDownloadDlg(QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      m_ui(std::make_unique<CUiDispatcher>()),
      m_log(std::make_unique<CSessionLog>()),
      m_session(std::make_unique<CDownloadSession>(*this)) {
  m_presentDevices = [] { return ListSerialDevices(CUdevDeviceTree()); };
  InitMorvexResources();

  BuildControls();
  m_hIcon = QIcon(QStringLiteral(":/morvex/icon.png"));
  setWindowIcon(m_hIcon);
  LoadSettings();
  // The port is not remembered: every start offers COM1 (and the first baud rate).
  m_cmbPort->setCurrentIndex(0);
  m_cmbBaud->setCurrentIndex(0);
  m_btnStart->setEnabled(true);
  m_btnStop->setEnabled(false);
  m_btnExit->setEnabled(true);
  SelectMode(m_nMode);
  ResetProgress();
  m_portMonitor = std::make_unique<CUdevMonitor>();
  m_portWatch = std::make_unique<CPortWatch>(m_portMonitor->Fd(), [this] { return m_portMonitor->TakeEvents(); },
                                             [this] { UpdatePortTooltips(); });
}

CDownloadDlg::~CDownloadDlg() {
  // Closed by destruction alone (no done()): the same orderly end.
  if (!m_bClosing) {
    m_bClosing = true;
    if (IsRunActive()) m_session->RequestStop();
  }
  DestroyWindowOnce();
}

void CDownloadDlg::BuildControls() {
  setWindowTitle(QString::fromLatin1(kFixedTitle));
  setStyle(TemplateStyle());
  // A screen too small for the template at the nominal font (a laptop at a large
  // text size) gets the whole layout smaller, pictures included.
  const qreal points =
      FittingPointSize(kDialogPointSize, {kMainTemplateWidth, kMainTemplateHeight}, screen());
  setFont(DialogFont(points));
  const CDialogUnits du(font());
  setFixedSize(du.Size(kMainTemplateWidth, kMainTemplateHeight));
  move(CentredFramePosition(size(), screen()));
  const CDialogUnits nominal(DialogFont(kDialogPointSize));
  const qreal pictureScale =
      std::min(static_cast<qreal>(du.X(kMainTemplateWidth)) / nominal.X(kMainTemplateWidth),
               static_cast<qreal>(du.Y(kMainTemplateHeight)) / nominal.Y(kMainTemplateHeight));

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
  m_cmbPort = Place(new CPortCombo(this), du, 33, 168, 42, 82, ctl::kPort);
  for (int n = 1; n <= CSerialLink::kPortCount; ++n) m_cmbPort->addItem(QStringLiteral("COM%1").arg(n));
  m_cmbBaud = Place(new QComboBox(this), du, 120, 168, 42, 82, ctl::kBaud);
  for (const char* rate : {"115200", "57600", "38400", "19200", "9600", "4800", "2400", "1200"})
    m_cmbBaud->addItem(QString::fromLatin1(rate));
  for (QComboBox* list : {static_cast<QComboBox*>(m_cmbPort), m_cmbBaud}) {
    list->setMaxVisibleItems(8);
    const QSize hint = list->sizeHint();
    list->resize(std::max(list->width(), hint.width()), hint.height());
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
  // It takes the keyboard focus while a run goes on (see SettleFocus).
  m_listStatus->setFocusPolicy(Qt::StrongFocus);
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
  for (QLineEdit* edit : {m_editMainPath, m_editOgmPath}) {
    edit->setReadOnly(true);
    GrowToShowText(edit);
  }

  const struct {
    int x, y, w, h;
    const char* text;
  } labels[] = {
      {19, 105, 34, 8, "Main Flash"}, {15, 125, 46, 8, "Second Flash"},
      {15, 171, 13, 8, "Port "},      {83, 171, 36, 8, "Baud Rate"},
  };
  for (const auto& l : labels) PlaceText(new QLabel(QString::fromLatin1(l.text), this), du, l.x, l.y, l.w, l.h);

  // A picture control takes the size of its picture; the banner is centred in its box.
  PlacePicture(this, du, QStringLiteral(":/morvex/logo.png"), 38, 330, pictureScale);
  PlaceText(new QLabel(QString::fromLatin1(kFooterText), this), du, 94, 336, 151, 8);
  QLabel* banner = PlacePicture(this, du, QStringLiteral(":/morvex/banner.png"), 8, 8, pictureScale);
  banner->setAlignment(Qt::AlignCenter);
  banner->setGeometry(du.Rect(8, 8, 259, 46));

  m_chkCheckFileName = PlaceText(new QCheckBox(QStringLiteral("Check FileName"), this), du, 189, 159, 76, 10, ctl::kCheckFileName);

  // Enter is kept from every control while a run goes on (see eventFilter).
  installEventFilter(this);
  for (QWidget* w : findChildren<QWidget*>()) w->installEventFilter(this);
  m_cmbPort->m_onOpen = [this] { UpdatePortTooltips(); };
  connect(m_cmbPort, &QComboBox::currentIndexChanged, this,
          [this](int index) { m_cmbPort->setToolTip(m_cmbPort->itemData(index, Qt::ToolTipRole).toString()); });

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
  const std::vector<PortEntry> ports = CataloguePorts(m_session->m_serial, m_presentDevices());
  for (size_t i = 0; i < ports.size(); ++i)
    m_cmbPort->setItemData(static_cast<int>(i), QString::fromStdString(PortTooltip(ports[i])), Qt::ToolTipRole);
  m_cmbPort->setToolTip(m_cmbPort->currentData(Qt::ToolTipRole).toString());
}

// ---- the end of a run ----

void CDownloadDlg::RunEnded(RunOutcome) {
  m_ui->Run([this] {
    m_bRunIdle = true;
    UpdateStart();
  });
  m_ui->Wake();
}

void CDownloadDlg::BoardEnded(const record::BoardRow& board) {
  std::string error;
  if (!m_record) m_record = record::RecordWriter::Open(record::DefaultRecordPath(), &error);
  if (m_record) error = m_record->Append(board);
  // The status list is the user's log; the record is a copy for production.
  if (!error.empty()) std::fprintf(stderr, "morvex: %s\n", error.c_str());
}

void CDownloadDlg::UpdateStart() {
  if (!m_bClosing) m_btnStart->setEnabled(m_bStartWanted && !IsRunActive());
}

// ---- closing ----

void CDownloadDlg::done(int result) {
  if (m_bClosing) return;
  m_bClosing = true;
  // A running session sees the request and ends; the window goes away at once.
  if (IsRunActive()) m_session->RequestStop();
  if (m_pWarning != nullptr) m_pWarning->reject();
  QDialog::done(result);
  // While a run goes on it still owns the port and the files: the rest waits
  // for its end, at the latest in the destructor.
  if (!IsRunActive()) DestroyWindowOnce();
}

void CDownloadDlg::DestroyWindowOnce() {
  if (m_bWindowDestroyed) return;
  m_bWindowDestroyed = true;
  // The run may be waiting for the UI: keep serving it until it has ended.
  m_ui->ServeUntil(m_bRunIdle);
  m_session->Join();
  SaveSettings();
}

// ---- keys and the port list's tooltip ----

bool CDownloadDlg::eventFilter(QObject* watched, QEvent* event) {
  // The closed port list's tooltip is about to show: it says what is there now.
  if (watched == m_cmbPort && event->type() == QEvent::ToolTip) UpdatePortTooltips();
  // One habitual Enter (say for a warning that has already closed itself) must
  // not press EXIT or STOP and leave a board half-written.
  if (event->type() == QEvent::KeyPress && IsRunActive()) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) return true;
  }
  return QDialog::eventFilter(watched, event);
}

bool CDownloadDlg::focusNextPrevChild(bool next) {
  const QWidget* focused = focusWidget();
  if (focused != nullptr && !focused->isEnabled()) {
    SettleFocus();
    return true;
  }
  return QDialog::focusNextPrevChild(next);
}

void CDownloadDlg::SettleFocus() { m_listStatus->setFocus(Qt::OtherFocusReason); }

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
