#pragma once
// The one window of Morvex and the owner of every piece of run state. The
// operations of the serial, session and program subsystems are members of this
// class; each is defined in its own subsystem's folder.

#include <QDialog>
#include <QIcon>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include "app/ImageFile.h"
#include "serial/SerialLink.h"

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
class CWarningDlg;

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

// The title every phase restores when it ends (two blanks after "V2.0").
inline constexpr char kFixedTitle[] = "Morvex(M) V2.0  (SHARP LRS1806 : 48Mb + 16Mb Only)";

class CDownloadDlg : public QDialog {
  Q_OBJECT

 public:
  explicit CDownloadDlg(QWidget* parent = nullptr);
  ~CDownloadDlg() override;

  // ---- run control, settings, image files (app/) ----
  void DisableSettings();
  void EnableSettings();
  void OnSelectBoth();
  void OnSelectMain();
  void OnSelectOgm();
  void OnContinuous();
  void ValidateAndStart();
  void OnStop();
  void OnExit();
  void OnOpenMain();
  void OnOpenOgm();
  void OnHelp();
  void OpenImageFiles();
  void LoadSettings();
  void SaveSettings();

  // ---- reporting: callable from the UI thread and the download thread alike;
  // each call has completed on screen before it returns (app/) ----
  void LogStatus(QString text);
  void ShowWarning(QString text);
  void ResetRunState();
  void FinishRun();
  void ReportTerminated();

  // ---- window operations the download thread uses; thread-safe like the
  // reporting operations (app/) ----
  void SetTitle(const QString& title);
  bool IsIconic();
  void SetProgressText(const QString& text);
  void SetProgressShowText(bool on);
  void SetProgressPos(int pos);
  bool IsCheckChecksumChecked();
  void EnableStart();
  void StartDetectionTimer();
  void KillDetectionTimer();
  // Modal message box with one OK button, shown on the UI thread ("Fail!!").
  void MessageBox(const QString& text);
  // Starts DownloadThreadProc on the download thread (UI thread only).
  void StartDownloadThread();

  // ---- serial link and detection (serial/) ----
  int OpenPort(uint32_t baudRate);
  int DetectTarget();
  int WaitAck();
  int ReadByteTimeout(int timeoutMs, uint8_t* out);
  int SendByte(int byte);
  int Synchronize();
  // One tick of the 1000 ms detection timer.
  void OnDetectionTick();

  // ---- download session (session/) ----
  int DownloadLoader();
  int RunFlashSequence();
  int ReceiveFlashId(uint32_t* id);
  // Identification and erase step of one programming pass: 1 success, 0 failure or stop.
  int IdentifyAndErase(int pass);

  // ---- flash programming and verification (program/) ----
  int SendImage(int pass, CImageFile& file, uint32_t checksum);
  int SendBlock(const uint8_t* data, int length);
  uint32_t ComputeFileChecksum(CImageFile& file, int length);
  // Checksum phase of SendImage: checksum frame, four-byte reply, comparison.
  int VerifyImageChecksum(CImageFile& file, uint32_t checksum);

  // ---- run state: read and written directly by every subsystem ----
  int m_nMode = -1;  // 0 "Binary + Ogm", 1 "Binary Only", 2 "Ogm Only"
  CImageFile m_fileMain;
  QString m_strMainPath;
  QString m_strMainName;
  CImageFile m_fileOgm;
  QString m_strOgmPath;
  QString m_strOgmName;
  uint32_t m_nMainLength = 0;
  uint32_t m_nOgmLength = 0;
  int m_bMainSelected = 0;
  int m_bOgmSelected = 0;
  int m_bTargetDetected = 0;
  int m_nOpenImages = 0;  // bit 0 main image open, bit 1 OGM image open
  uint32_t m_nFlashId1 = 0;
  uint32_t m_nFlashId2 = 0;
  int m_bCheckChecksum = 0;
  int m_bContinuous = 0;
  int m_bCheckFileName = 0;
  int m_nBaudRate = 0;
  int m_nParity = 0;
  int m_nStopBits = 0;
  int m_nByteSize = 0;
  int m_nPort = 0;
  int64_t m_tEnd = 0;    // ms ticks of MsClock()
  int64_t m_tStart = 0;
  CSerialLink m_serial;
  int m_nLoader = 0;
  // Written by OpenPort on either thread and by ResetRunState on the UI thread.
  std::atomic<int> m_bPortOpen{0};
  // Written by the UI thread, polled by the download thread.
  std::atomic<int> m_bStopRequest{0};
  int m_nProgress = 0;
  int m_nMainBank = 0;
  int m_nOgmBank = 0;
  QIcon m_hIcon;

  // ---- controls (created by the constructor) ----
  QRadioButton* m_radBoth = nullptr;
  QRadioButton* m_radMain = nullptr;
  QRadioButton* m_radOgm = nullptr;
  QButtonGroup* m_grpMode = nullptr;
  QCheckBox* m_chkCheckFileName = nullptr;
  QComboBox* m_cmbPort = nullptr;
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
  void timerEvent(QTimerEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void reject() override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  std::unique_ptr<CUiDispatcher> m_ui;
  int m_nDetectionTimerId = 0;  // Qt timer standing in for window timer 0
  // UI-helper-owned internals (thread, close handling) go below.
  void BuildControls();
  void UpdatePortTooltips();
  void SelectMode(int mode);
  // Opens one image for OpenImageFiles; on failure warns, ends the run and returns false.
  bool OpenImage(CImageFile& file, QString& path, QString& name, QLineEdit* edit,
                 uint32_t& length, uint32_t flashArea, const char* openError,
                 const char* tooLarge);
  // Stops what the closed window still owns and stores the settings; runs once.
  void DestroyWindowOnce();

  std::thread m_downloadThread;
  std::atomic<bool> m_bDownloadIdle{true};
  bool m_bClosing = false;          // the window has been closed (or is being destroyed)
  bool m_bWindowDestroyed = false;  // DestroyWindowOnce has run
  CWarningDlg* m_pWarning = nullptr;  // the warning on screen, if any
  std::unique_ptr<CSessionLog> m_log;

 public:
  // The first failing check of START's validation, or an empty string.
  QString SelectionError() const;
  bool IsDownloadThreadRunning() const { return !m_bDownloadIdle.load(); }
  // Waits for the download thread to end, serving its calls meanwhile (UI thread).
  void JoinDownloadThread();
  bool IsDetectionTimerRunning() const { return m_nDetectionTimerId != 0; }
  // What the download thread runs; tests put a scripted session here.
  std::function<unsigned(CDownloadDlg*)> m_threadBody;
  CUiDispatcher& Ui() { return *m_ui; }
  void done(int result) override;
};

// Body of the download thread: loader, flash sequence, final report (session/).
unsigned DownloadThreadProc(CDownloadDlg* dlg);
