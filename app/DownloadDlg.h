#pragma once
// The one window of Morvex: the user's choices, the controls, and a view of the
// download engine that runs the port. The engine calls the view from its own
// thread; every such call runs on the UI thread and has completed when it returns.

#include <QDialog>
#include <QIcon>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/PortCombo.h"
#include "session/DownloadSession.h"
#include "session/DownloadView.h"
#include "serial/SerialDevices.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class CPercentProgressCtrl;
class CUiDispatcher;
class CSessionLog;
class CPortWatch;
class CUdevMonitor;
class CWarningDlg;
namespace record {
class RecordWriter;
}

// Control identifiers of the main dialog's template.
namespace ctl {
enum : int {
  kOpenMain = 1000,
  kOpenOgm = 1001,
  kExit = 1002,
  kPort = 1003,
  kBaud = 1004,
  kProgress = 1005,
  kStart = 1006,
  kHelp = 1007,
  kCheckFileName = 1008,
  kMainPath = 1009,
  kOgmPath = 1010,
  kStop = 1011,
  kStatusList = 1012,
  kContinuous = 1014,
  kCheckChecksum = 1015,
  kSelectBoth = 1016,
  kSelectMain = 1017,
  kSelectOgm = 1018,
};
}  // namespace ctl

// The main dialog's template, in dialog units.
constexpr int kMainTemplateWidth = 275;
constexpr int kMainTemplateHeight = 364;

class CDownloadDlg : public QDialog, public IDownloadView {
  Q_OBJECT

 public:
  explicit CDownloadDlg(QWidget* parent = nullptr);
  ~CDownloadDlg() override;

  // ---- run control, settings, image selection (UI thread) ----
  void DisableSettings();
  void OnSelectBoth();
  void OnSelectMain();
  void OnSelectOgm();
  void OnContinuous();
  void ValidateAndStart();
  // STOP: the idle controls at once; the engine ends its run.
  void OnStop();
  void OnExit();
  void OnOpenMain();
  void OnOpenOgm();
  void OnHelp();
  void LoadSettings();
  void SaveSettings();
  // The first failing check of START's validation, or an empty string.
  QString SelectionError() const;
  // The choices the controls and members hold now, as START hands them over.
  RunChoices CurrentChoices() const;
  // Each port name's tooltip: its device, and whether that is present now and
  // what it is; the closed list shows the selected name's. Runs at start,
  // whenever a tty device comes or goes, and each time the list opens or its
  // tooltip is about to show (a pseudo-terminal or a link that appears sends no
  // device announcement).
  void UpdatePortTooltips();
  // The serial devices present now (the system's device tree; a test may give others).
  std::function<std::vector<SerialDevice>()> m_presentDevices;

  // ---- the engine's view: callable from any thread ----
  void LogStatus(const QString& text) override;
  void LogNote(const QString& text) override;
  void ShowWarning(const QString& text) override;
  void MessageBox(const QString& text) override;
  void SetTitle(const QString& title) override;
  void SetProgressText(const QString& text) override;
  void SetProgressShowText(bool on) override;
  void SetProgressPos(int pos) override;
  void ResetProgress() override;
  bool IsIconic() override;
  void EnableSettings() override;
  void EnableStart() override;
  void ShowIdle() override;
  void ForgetImage(bool ogm) override;
  RunChoices ChoicesForRestart(const RunChoices& current) override;
  void RunEnded(RunOutcome outcome) override;
  // Appends the board's row to the production record (on the engine's thread).
  void BoardEnded(const record::BoardRow& board) override;

  CDownloadSession& Session() { return *m_session; }
  // A run (waiting for a target or a session) has started and not yet ended.
  bool IsRunActive() const { return !m_bRunIdle.load(); }
  bool IsDetectionTimerRunning() const { return m_session->IsPolling(); }
  CUiDispatcher& Ui() { return *m_ui; }
  void done(int result) override;

  // ---- the user's choices ----
  int m_nMode = -1;  // 0 "Binary + Ogm", 1 "Binary Only", 2 "Ogm Only"
  QString m_strMainPath;
  QString m_strMainName;
  QString m_strOgmPath;
  QString m_strOgmName;
  int m_bMainSelected = 0;
  int m_bOgmSelected = 0;
  int m_bCheckChecksum = 0;
  int m_bContinuous = 0;
  int m_bCheckFileName = 0;
  // The session line START fixes.
  int m_nBaudRate = 0;
  int m_nParity = 0;
  int m_nStopBits = 0;
  int m_nByteSize = 0;
  int m_nPort = 0;
  QIcon m_hIcon;

  // ---- controls (created by the constructor) ----
  QRadioButton* m_radBoth = nullptr;
  QRadioButton* m_radMain = nullptr;
  QRadioButton* m_radOgm = nullptr;
  QButtonGroup* m_grpMode = nullptr;
  QCheckBox* m_chkCheckFileName = nullptr;
  CPortCombo* m_cmbPort = nullptr;
  QPushButton* m_btnStop = nullptr;
  QPushButton* m_btnStart = nullptr;
  QLineEdit* m_editOgmPath = nullptr;
  QPushButton* m_btnOpenOgm = nullptr;
  QPushButton* m_btnExit = nullptr;
  QPushButton* m_btnHelp = nullptr;
  QListWidget* m_listStatus = nullptr;
  QCheckBox* m_chkContinuous = nullptr;
  QCheckBox* m_chkCheckChecksum = nullptr;
  QLineEdit* m_editMainPath = nullptr;
  QPushButton* m_btnOpenMain = nullptr;
  QComboBox* m_cmbBaud = nullptr;
  CPercentProgressCtrl* m_progress = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  // A control disabled while it has the keyboard focus hands it to the status
  // list: it never falls on to the next button (EXIT), which Enter would press.
  bool focusNextPrevChild(bool next) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void BuildControls();
  void SelectMode(int mode);
  // START is enabled once it is wanted and no run is still on its way out.
  void UpdateStart();
  // Puts the keyboard focus where no key press can end a run: the status list.
  void SettleFocus();
  // The idle controls and the fixed title (while the window is visible).
  void ShowIdleControls();
  // Stops what the closed window still owns and stores the settings; runs once.
  void DestroyWindowOnce();

  std::unique_ptr<CUiDispatcher> m_ui;
  std::unique_ptr<CSessionLog> m_log;
  std::unique_ptr<CUdevMonitor> m_portMonitor;
  std::unique_ptr<CPortWatch> m_portWatch;  // watches m_portMonitor; goes first
  std::unique_ptr<record::RecordWriter> m_record;  // opened at the first board
  std::unique_ptr<CDownloadSession> m_session;
  std::atomic<bool> m_bRunIdle{true};  // written on the UI thread, read by ServeUntil
  bool m_bStartWanted = true;
  bool m_bClosing = false;          // the window has been closed (or is being destroyed)
  bool m_bWindowDestroyed = false;  // DestroyWindowOnce has run
  CWarningDlg* m_pWarning = nullptr;  // the warning on screen, if any
};
