// Calls from other threads into the dialog: each has completed on the UI thread
// before it returns, a warning's modal loop keeps serving, and closing the window
// while a worker waits on it ends without a deadlock.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <thread>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"
#include "app/PercentProgressCtrl.h"
#include "app/UiDispatcher.h"
#include "app/WarningDlg.h"
#include "tests/support/ScriptedPeer.h"

namespace {
// Runs body on a thread of its own while the UI thread serves it.
void RunWorker(CDownloadDlg& d, const std::function<void()>& body) {
  std::atomic<bool> done{false};
  std::thread worker([&] {
    body();
    done = true;
    d.Ui().Wake();
  });
  d.Ui().ServeUntil(done);
  worker.join();
}

TEST_F(DialogTest, EachLogLineIsInTheListBeforeTheCallReturns) {
  CDownloadDlg& d = Open();
  std::atomic<int> inserted{0};
  std::atomic<int> returned{0};
  std::vector<int> returnedAtInsert;  // UI thread only
  QObject::connect(d.m_listStatus->model(), &QAbstractItemModel::rowsInserted, [&] {
    returnedAtInsert.push_back(returned.load());
    ++inserted;
  });
  std::vector<int> insertedAtReturn;  // worker only
  RunWorker(d, [&] {
    for (int i = 0; i < 20; ++i) {
      d.LogStatus(QString("line %1").arg(i));
      insertedAtReturn.push_back(inserted.load());
      ++returned;
    }
  });
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(returnedAtInsert[i], i) << "the worker went on before line " << i << " was shown";
    EXPECT_EQ(insertedAtReturn[i], i + 1);
  }
  EXPECT_EQ(d.m_listStatus->item(0)->text(), "line 19");
}

TEST_F(DialogTest, WindowOperationsFromAWorkerReachTheControls) {
  CDownloadDlg& d = Open();
  d.DisableSettings();
  bool iconic = true;
  QString titleSeen;
  RunWorker(d, [&] {
    iconic = d.IsIconic();
    d.SetProgressShowText(true);
    d.SetProgressText("Downloading Loader :  37%");
    d.SetProgressPos(37);
    d.SetTitle("Erasing Flash.");
    titleSeen = d.Ui().Run([&] { return d.windowTitle(); });
    d.EnableSettings();
    d.EnableStart();
  });
  EXPECT_FALSE(iconic);
  EXPECT_EQ(titleSeen, "Erasing Flash.");
  EXPECT_TRUE(d.m_progress->GetShowText());
  EXPECT_EQ(d.m_progress->WindowText(), "Downloading Loader :  37%");
  EXPECT_EQ(d.m_progress->GetPos(), 37);
  EXPECT_TRUE(d.m_chkCheckChecksum->isEnabled());
  EXPECT_TRUE(d.m_btnStart->isEnabled());
}

TEST_F(DialogTest, WarningFromAWorkerHasClosedWhenTheCallReturns) {
  CDownloadDlg& d = Open();
  std::atomic<bool> closed{false};
  CWarningWatcher watcher;
  watcher.m_onShown = [&](CWarningDlg* w) {
    QObject::connect(w, &QDialog::finished, [&] { closed = true; });
  };
  bool closedAtReturn = false;
  RunWorker(d, [&] {
    d.ShowWarning("Flash Erase Error !!");
    closedAtReturn = closed.load();
    d.LogStatus("Flash Erase Error !!");
  });
  EXPECT_TRUE(closedAtReturn);
  EXPECT_EQ(watcher.Messages(), QStringList{"Flash Erase Error !!"});
  EXPECT_EQ(d.m_listStatus->item(0)->text(), "Flash Erase Error !!");
}

TEST_F(DialogTest, WarningsModalLoopKeepsServingOtherCalls) {
  CDownloadDlg& d = Open();
  CWarningWatcher watcher(/*closeAtOnce=*/false);
  std::thread second;
  // While the first worker's warning is open, a second thread logs a line and
  // then closes the warning: only a served call can do both.
  watcher.m_onShown = [&](CWarningDlg* w) {
    second = std::thread([&d, w] {
      d.LogStatus("logged while the warning was open");
      d.Ui().Run([w] { w->reject(); });
    });
  };
  RunWorker(d, [&] { d.ShowWarning("Flash Writting Error !!"); });
  second.join();
  EXPECT_EQ(d.m_listStatus->item(0)->text(), "logged while the warning was open");
}

TEST_F(DialogTest, SerialFailureMessageFromAWorkerIsAModalBoxOnTheUiThread) {
  CDownloadDlg& d = Open();
  QString shown;
  bool onUiThread = false;
  RunWorker(d, [&] {
    // The box's own loop runs this timer on the UI thread and answers the box.
    d.Ui().Run([&] {
      QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) return;
        shown = box->text();
        onUiThread = d.Ui().OnUiThread();
        box->button(QMessageBox::Ok)->click();
      });
    });
    d.Session().m_serial.m_onFailMessage("Fail!!");
  });
  EXPECT_EQ(shown, "Fail!!");
  EXPECT_TRUE(onUiThread);
}

TEST_F(DialogTest, HelpOpensItsModalBoxInAnyState) {
  CDownloadDlg& d = Open();
  QStringList texts;
  QString title;
  QTimer::singleShot(0, [&] {
    QWidget* help = QApplication::activeModalWidget();
    ASSERT_NE(help, nullptr);
    title = help->windowTitle();
    for (const QLabel* label : help->findChildren<QLabel*>()) texts << label->text();
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(help, &escape);
  });
  d.m_btnHelp->click();
  EXPECT_EQ(title, "HELP");
  EXPECT_TRUE(texts.contains("OS : Linux"));
  EXPECT_TRUE(texts.contains("This Program is avialable "));
}

TEST_F(DialogTest, ClosingTheWindowWhileTheSessionsWarningIsOpenEndsCleanly) {
  // A board that answers the detection and then stays silent: the loader's first
  // frame gets no acknowledgement and the session warns.
  ScriptedPeer board;
  ASSERT_FALSE(board.SlavePath().empty()) << board.Error();
  board.Expect({0x28, 0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57}).Send({0x06});
  board.Start();
  const QString main = MakeFile("a.axf");
  WriteIni(("SelMode=1\nMain=a.axf\nMainPath=" + main + "\n").toUtf8(),
           QByteArray("[Ports]\nCOM1=") + board.SlavePath().c_str() + "\n");
  CDownloadDlg& d = Open();
  CWarningWatcher watcher(/*closeAtOnce=*/false);
  // The user closes the window while the session's warning is on screen.
  watcher.m_onShown = [&](CWarningDlg*) { QTimer::singleShot(0, &d, [&d] { d.close(); }); };
  d.m_btnStart->click();
  d.exec();
  EXPECT_FALSE(d.isVisible());
  EXPECT_EQ(d.Session().m_bStopRequest.load(), 1);
  m_dlg.reset();  // waits for the run's end and stores the settings
  EXPECT_EQ(watcher.Messages(), QStringList{"Loader Downloading Error !!"});
  EXPECT_TRUE(ReadIni().contains("SelMode=1"));
}
}  // namespace
