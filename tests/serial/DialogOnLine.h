#pragma once
// A main dialog whose ports lead to scripted pseudo-terminals, for the tests of
// the dialog's serial operations. Settings and the session log go to a
// temporary directory, never the user's.

#include <QApplication>
#include <QEventLoop>
#include <QListWidget>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/DownloadDlg.h"
#include "tests/support/ScriptedPeer.h"

namespace serial_test {

// Probe, then the setup frame for the session line: 115200 baud, no parity, one stop bit.
inline const ScriptedPeer::Bytes kProbeAndSetupFrame = {0x28, 0x06, 0x53, 0x07, 0x50,
                                                        0x00, 0x54, 0x01, 0x57};

// XDG_CONFIG_HOME and XDG_STATE_HOME under one temporary directory, removed at exit.
class TempXdgHome {
 public:
  static const std::filesystem::path& Path() {
    static TempXdgHome home;
    return home.m_path;
  }

 private:
  TempXdgHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "morvex-serial-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) m_path = pattern;
    setenv("XDG_CONFIG_HOME", (m_path / "config").c_str(), 1);
    setenv("XDG_STATE_HOME", (m_path / "state").c_str(), 1);
  }
  ~TempXdgHome() {
    std::error_code ignored;
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  std::filesystem::path m_path;
};

// Answer bytes, each with the ms to wait after the previous step of the script.
using Answers = std::vector<std::pair<uint8_t, int>>;

inline void AddAnswers(ScriptedPeer& peer, const Answers& answers) {
  for (const auto& [byte, delayMs] : answers) peer.Send({byte}, delayMs);
}

// Line index of the status list, 0 the newest.
inline QString StatusLine(CDownloadDlg& dlg, int index = 0) {
  QListWidgetItem* item = dlg.m_listStatus->item(index);
  return item ? item->text() : QString();
}

// Runs the event loop until a status line equal to text is listed, or timeoutMs.
inline bool WaitForStatusLine(CDownloadDlg& dlg, const QString& text, int timeoutMs) {
  auto listed = [&] { return !dlg.m_listStatus->findItems(text, Qt::MatchExactly).isEmpty(); };
  if (listed()) return true;
  QEventLoop loop;
  QObject::connect(dlg.m_listStatus->model(), &QAbstractItemModel::rowsInserted, &loop, [&] {
    if (listed()) loop.quit();
  });
  QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
  loop.exec();
  return listed();
}

class DialogOnLine : public ::testing::Test {
 protected:
  static constexpr int kTestPort = 2;

  void SetUp() override {
    ASSERT_FALSE(TempXdgHome::Path().empty());
    dlg = std::make_unique<CDownloadDlg>();
    // The session line START fixes.
    dlg->m_nPort = kTestPort;
    dlg->m_nBaudRate = 115200;
    dlg->m_nByteSize = 8;
    dlg->m_nParity = 0;
    dlg->m_nStopBits = 0;
  }

  // Points the test port at peer's line and opens it at rate.
  void OpenOn(ScriptedPeer& peer, uint32_t rate) {
    ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
    dlg->m_serial.SetPortPath(kTestPort, peer.SlavePath());
    ASSERT_EQ(dlg->OpenPort(rate), 1) << dlg->m_serial.m_strLastError;
  }

  std::unique_ptr<CDownloadDlg> dlg;
};

}  // namespace serial_test
