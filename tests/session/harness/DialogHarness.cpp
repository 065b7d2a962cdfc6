/*
 * Builds the real main dialog over a temporary config and state folder and records what it shows.
 * A filter on the whole application notes each warning dialog when it is shown and rejects it
 * after m_warningCloseMs. A model signal turns the first row of each status insertion into a log
 * event, and each window title change records the title and the progress bar at that moment, then
 * calls the test's hook. RunOnWorker runs a session on a worker thread while WaitUntil spins a
 * local event loop here, so the dialog's signals and timers keep being served.
 */
#include "tests/session/harness/DialogHarness.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "app/PercentProgressCtrl.h"
#include "app/WarningDlg.h"
#include "tests/session/harness/EngineHarness.h"

namespace {

// Notes each warning as it is shown and closes it after a short delay.
class WarningWatch : public QObject {
 public:
  // Both point into the harness; the delay is read at each show, so SetWarningCloseDelay applies
  // to warnings shown after it.
  WarningWatch(std::vector<std::string>* events, const int* closeMs)
      : m_events(events), m_closeMs(closeMs) {}

 protected:
  // Installed on the application, the filter sees Show events of every object. The reject timer is
  // tied to the warning, so it does not fire once that warning is gone, and the event is passed on
  // either way.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show) {
      if (auto* warning = dynamic_cast<CWarningDlg*>(watched)) {
        m_events->push_back(Warning(warning->Message().toStdString()));
        QTimer::singleShot(*m_closeMs, warning, [warning] { warning->reject(); });
      }
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  std::vector<std::string>* m_events;
  const int* m_closeMs;
};

}  // namespace

DialogHarness::DialogHarness(const QString& settingsText) {
  const QString config = m_dir.path() + QStringLiteral("/config");
  const QString state = m_dir.path() + QStringLiteral("/state");
  QDir().mkpath(config);
  QDir().mkpath(state);
  // Set with overwrite before the dialog is built, so lookups under these variables land in the
  // temporary folder.
  setenv("XDG_CONFIG_HOME", config.toLocal8Bit().constData(), 1);
  setenv("XDG_STATE_HOME", state.toLocal8Bit().constData(), 1);
  if (!settingsText.isEmpty()) {
    // Named after the test executable, placed in the temporary config folder.
    QFile file(config + QLatin1Char('/') +
               QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
               QStringLiteral(".INI"));
    if (file.open(QIODevice::WriteOnly)) file.write(settingsText.toUtf8());
  }

  m_dlg = std::make_unique<CDownloadDlg>();
  // Shown as in use: the progress bar only takes positions once its window exists.
  m_dlg->show();
  m_warningWatch = std::make_unique<WarningWatch>(&m_events, &m_warningCloseMs);
  qApp->installEventFilter(m_warningWatch.get());
  QListWidget* list = m_dlg->m_listStatus;
  QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, m_dlg.get(),
                   [this, list](const QModelIndex&, int first, int) {
                     m_events.push_back(Log(list->item(first)->text().toStdString()));
                   });
  QObject::connect(m_dlg.get(), &QWidget::windowTitleChanged, m_dlg.get(),
                   [this](const QString& title) {
                     m_titles.push_back(title.toStdString());
                     // Read at the moment the title changes, giving "<position>|<text>".
                     m_bars.push_back(std::to_string(m_dlg->m_progress->GetPos()) + "|" +
                                      m_dlg->m_progress->WindowText().toStdString());
                     if (m_onTitle) m_onTitle(title.toStdString());
                   });
}

DialogHarness::~DialogHarness() {
  // The filter is removed before the dialog is destroyed.
  qApp->removeEventFilter(m_warningWatch.get());
  m_dlg.reset();
}

void DialogHarness::ClearRecords() {
  m_events.clear();
  m_titles.clear();
  m_bars.clear();
}

bool DialogHarness::OpenLine(const std::string& path) {
  return OpenSessionLine(m_dlg->Session(), path);
}

int DialogHarness::RunOnWorker(const std::function<int()>& fn, int timeoutMs) {
  std::atomic<bool> done{false};
  int result = 0;
  // The worker stores result before setting done, and both are read only after done is seen or the
  // thread is joined.
  std::thread worker([&] {
    result = fn();
    done = true;
  });
  if (!WaitUntil([&] { return done.load(); }, timeoutMs)) {
    // After a timeout the stop request gets up to 60 s to end the run; join then waits regardless.
    ADD_FAILURE() << "the operation outlived " << timeoutMs << " ms; stopping it";
    m_dlg->Session().m_bStopRequest = 1;
    WaitUntil([&] { return done.load(); }, 60000);
  }
  worker.join();
  return result;
}

bool DialogHarness::WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
  // Polls pred every 5 ms while the nested loop serves the dialog; a single-shot timer quits at
  // timeoutMs, and the final pred() decides the result.
  if (pred()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  check.start(5);
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return pred();
}

bool DialogHarness::ControlsIdle() const {
  const CDownloadDlg& dlg = *m_dlg;
  return dlg.m_btnStart->isEnabled() && !dlg.m_btnStop->isEnabled() && dlg.m_btnExit->isEnabled() &&
         dlg.m_radBoth->isEnabled() && dlg.m_cmbPort->isEnabled() &&
         dlg.m_chkCheckChecksum->isEnabled() && dlg.m_chkContinuous->isEnabled();
}
