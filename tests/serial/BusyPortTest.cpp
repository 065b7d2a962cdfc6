// Ports that another process holds open without a lock: found through /proc the
// way fuser finds them, and refused with a line that names the holders.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "serial/PortHolders.h"
#include "serial/ProtocolBytes.h"
#include "serial/SerialLink.h"
#include "session/RunChoices.h"
#include "tests/serial/EngineOnLine.h"
#include "tests/support/RecordingView.h"

extern char** environ;

namespace {

// A pseudo-terminal of the test's own, with nobody at either end yet.
struct Pty {
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    if (const char* name = ptsname(master)) slavePath = name;
  }
  ~Pty() {
    if (master >= 0) close(master);
  }
  int Index() const { return std::stoi(slavePath.substr(slavePath.rfind('/') + 1)); }
  int master = -1;
  std::string slavePath;
};

// `sleep` with the terminal's slave as its standard input and no lock on it
// (what a terminal program does); with holdMaster it also holds the master, as
// the board twin does at the far end of its line.
class Holder {
 public:
  Holder(const Pty& pty, bool holdMaster) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, pty.slavePath.c_str(), O_RDWR | O_NOCTTY, 0);
    if (holdMaster) posix_spawn_file_actions_adddup2(&actions, pty.master, 3);
    posix_spawn_file_actions_addclosefrom_np(&actions, holdMaster ? 4 : 3);
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {sleep, seconds, nullptr};
    // Returns once the child has run its file actions and started the program.
    if (posix_spawnp(&m_pid, "sleep", &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Holder() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
};

struct stat DeviceOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st;
}

// A /proc of our making: each process a folder with fd/ links (stat follows them
// to the real device), comm, and fdinfo/ files where a row names one.
class FakeProc {
 public:
  bool Valid() const { return m_dir.isValid(); }
  std::string Root() const { return m_dir.path().toStdString(); }
  void Process(const std::string& pid, const std::optional<std::string>& comm) {
    QDir().mkpath(QString::fromStdString(Root() + "/" + pid + "/fd"));
    QDir().mkpath(QString::fromStdString(Root() + "/" + pid + "/fdinfo"));
    if (comm) std::ofstream(Root() + "/" + pid + "/comm") << *comm << "\n";
  }
  // A process whose descriptors may not be read (another user's, to a process
  // that is not root; root reads them all, so here the listing itself fails).
  // `status` as /proc/<pid>/status gives it (the credentials), or none.
  void Unreadable(const std::string& pid, const std::string& status = "") {
    QDir().mkpath(QString::fromStdString(Root() + "/" + pid));
    std::ofstream(Root() + "/" + pid + "/fd") << "not a folder\n";
    if (!status.empty()) std::ofstream(Root() + "/" + pid + "/status") << "Name:\tx\n" << status;
  }
  void Fd(const std::string& pid, int fd, const std::string& target, const std::string& fdinfo = "") {
    const std::string base = Root() + "/" + pid;
    ASSERT_EQ(symlink(target.c_str(), (base + "/fd/" + std::to_string(fd)).c_str()), 0);
    if (!fdinfo.empty()) std::ofstream(base + "/fdinfo/" + std::to_string(fd)) << fdinfo;
  }

 private:
  QTemporaryDir m_dir;
};

std::string Names(const std::vector<PortHolder>& holders) {
  std::string s;
  for (const PortHolder& h : holders) s += h.name + ":" + std::to_string(h.pid) + " ";
  return s;
}

TEST(PortHolders, EveryOtherProcessHoldingTheDeviceIsFoundAndWhatCannotBeReadIsSkipped) {
  FakeProc proc;
  ASSERT_TRUE(proc.Valid());
  proc.Process("4711", std::string("minicom"));
  proc.Fd("4711", 0, "/dev/zero");
  proc.Fd("4711", 7, "/dev/null");
  proc.Process("300", std::string("screen"));
  proc.Fd("300", 3, "/dev/null");
  proc.Process("301", std::nullopt);  // no comm to read
  proc.Fd("301", 4, "/dev/null");
  proc.Process("302", std::string("cat"));  // another device only
  proc.Fd("302", 1, "/dev/zero");
  proc.Process("303", std::string("gone"));  // its descriptor vanished under us
  proc.Fd("303", 2, "/nonexistent/ttyUSB0");
  QDir().mkpath(QString::fromStdString(proc.Root() + "/304"));  // fd/ not readable
  proc.Process("99", std::string("morvex"));  // this process itself
  proc.Fd("99", 5, "/dev/null");
  proc.Process("net", std::string("not a process"));
  proc.Fd("net", 5, "/dev/null");

  const PortHolderScan scan = FindPortHolders(DeviceOf("/dev/null"), 99, proc.Root());
  const std::vector<PortHolder>& holders = scan.holders;
  EXPECT_EQ(Names(holders), "screen:300 ?:301 minicom:4711 ");
  EXPECT_EQ(scan.unchecked, 0) << "a process that has gone is no unchecked one";
  EXPECT_EQ(InUseLine("/dev/ttyUSB0", holders),
            "/dev/ttyUSB0 is in use by screen (pid 300), ? (pid 301), minicom (pid 4711)");
  EXPECT_EQ(InUseLine("/dev/ttyUSB0", {{4711, "minicom"}}), "/dev/ttyUSB0 is in use by minicom (pid 4711)");
}

TEST(PortHolders, TheFarEndOfAPseudoTerminalIsNoHolder) {
  Pty pty;
  Pty other;
  ASSERT_FALSE(pty.slavePath.empty());
  ASSERT_FALSE(other.slavePath.empty());
  FakeProc proc;
  ASSERT_TRUE(proc.Valid());
  const std::string ownMaster = "tty-index:\t" + std::to_string(pty.Index()) + "\n";
  const std::string otherMaster = "tty-index:\t" + std::to_string(other.Index()) + "\n";
  proc.Process("10", std::string("morvex-board"));  // slave and its own master
  proc.Fd("10", 3, "/dev/ptmx", "pos:\t0\nflags:\t02\n" + ownMaster);
  proc.Fd("10", 4, pty.slavePath);
  proc.Process("11", std::string("bash"));  // slave, and the master of another terminal
  proc.Fd("11", 3, "/dev/ptmx", otherMaster);
  proc.Fd("11", 4, pty.slavePath);
  proc.Process("12", std::string("minicom"));  // master without fdinfo to tell which
  proc.Fd("12", 3, "/dev/ptmx");
  proc.Fd("12", 4, pty.slavePath);

  EXPECT_EQ(Names(FindPortHolders(DeviceOf(pty.slavePath), 1, proc.Root()).holders), "bash:11 minicom:12 ");
}

TEST(PortHolders, ATerminalOfTheSameNumberInAnotherDevptsInstanceIsNoHolder) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  FakeProc proc;
  ASSERT_TRUE(proc.Valid());
  proc.Process("20", std::string("python3"));  // holds this instance's slave
  proc.Fd("20", 4, pty.slavePath);
  proc.Process("21", std::string("cat"));  // any other device, named by another node
  proc.Fd("21", 0, "/dev/null");

  struct Case {
    const char* name;
    struct stat port;
    std::string holders;
  };
  struct stat otherInstance = DeviceOf(pty.slavePath);
  otherInstance.st_dev = otherInstance.st_dev + 1;  // same terminal number, another devpts
  struct stat nullElsewhere = DeviceOf("/dev/null");
  nullElsewhere.st_dev = nullElsewhere.st_dev + 1;  // a device node on another file system
  const Case cases[] = {
      {"the terminal in the holder's own instance", DeviceOf(pty.slavePath), "python3:20 "},
      {"the terminal of that number in another instance", otherInstance, ""},
      {"a device that is not a terminal, whatever node names it", nullElsewhere, "cat:21 "},
  };
  for (const Case& c : cases) EXPECT_EQ(Names(FindPortHolders(c.port, 1, proc.Root()).holders), c.holders) << c.name;
}

// A process in a devpts instance of its own (a container) that holds the slaves of
// its terminals 0..index, one of them numbered like ours: our terminal is free.
class PrivateDevptsHolder {
 public:
  explicit PrivateDevptsHolder(int index) {
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(m_release, O_CLOEXEC) != 0) return;
    const std::string mountPoint = m_dir.path().toStdString();
    m_pid = fork();
    if (m_pid == 0) {
      // Nothing of the test's own: the master of the test's terminal would make
      // this process its far end.
      for (int fd = 3; fd < 1024; ++fd)
        if (fd != ready[1] && fd != m_release[0]) close(fd);
      char answer = Hold(mountPoint, index) ? 'y' : 'n';
      [[maybe_unused]] const ssize_t n = write(ready[1], &answer, 1);
      char wait = 0;
      [[maybe_unused]] const ssize_t m = read(m_release[0], &wait, 1);  // until the test lets go
      _exit(0);
    }
    close(ready[1]);
    close(m_release[0]);
    m_release[0] = -1;
    char answer = 0;
    m_holding = m_pid > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
    close(ready[0]);
  }
  ~PrivateDevptsHolder() {
    if (m_release[1] >= 0) close(m_release[1]);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
  }
  bool Holding() const { return m_holding; }

 private:
  // In the child: a mount namespace of its own with a new devpts instance.
  static bool Hold(const std::string& mountPoint, int index) {
    if (unshare(CLONE_NEWNS) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    if (mount("devpts", mountPoint.c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) return false;
    for (int i = 0; i <= index; ++i) {
      const int master = open((mountPoint + "/ptmx").c_str(), O_RDWR | O_NOCTTY);
      int number = -1, unlock = 0;
      if (master < 0 || ioctl(master, TIOCSPTLCK, &unlock) != 0 || ioctl(master, TIOCGPTN, &number) != 0) return false;
      if (open((mountPoint + "/" + std::to_string(number)).c_str(), O_RDWR | O_NOCTTY) < 0) return false;
      close(master);  // only the slaves stay held, as a terminal program holds them
    }
    return true;
  }

  QTemporaryDir m_dir;
  pid_t m_pid = -1;
  int m_release[2] = {-1, -1};
  bool m_holding = false;
};

TEST(BusyPort, ATerminalNumberedLikeOneHeldInAnotherDevptsInstanceOpens) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  PrivateDevptsHolder container(pty.Index());
  if (!container.Holding()) GTEST_SKIP() << "no devpts instance of its own can be made here";
  CSerialLink link;
  link.SetPortPath(1, pty.slavePath);
  EXPECT_EQ(link.Open(1, 2400), 1) << link.m_strLastError;
}

TEST(PortHolders, ProcessesWhoseDescriptorsCannotBeReadAreCountedWhereTheDeviceLetsThemOpenIt) {
  FakeProc proc;
  ASSERT_TRUE(proc.Valid());
  // A device like /dev/ttyUSB0: root's, group dialout (20), rw-rw----.
  struct stat port = DeviceOf("/dev/null");
  port.st_mode = S_IFCHR | 0660;
  port.st_uid = 0;
  port.st_gid = 20;
  proc.Unreadable("500", "Uid:\t1000\t1000\t1000\t1000\nGid:\t1000\t1000\t1000\t1000\nGroups:\t20 100\n");
  proc.Unreadable("501", "Uid:\t1001\t1001\t1001\t1001\nGid:\t1001\t1001\t1001\t1001\nGroups:\t100\n");
  proc.Unreadable("502", "Uid:\t0\t0\t0\t0\nGid:\t0\t0\t0\t0\nGroups:\n");
  proc.Unreadable("503");  // credentials unknown: nothing rules it out
  proc.Unreadable("504", "Uid:\t1002\t1002\t1002\t1002\nGid:\t20\t20\t20\t20\nGroups:\n");
  proc.Process("505", std::string("cat"));  // readable, another device
  proc.Fd("505", 0, "/dev/zero");
  const PortHolderScan scan = FindPortHolders(port, 1, proc.Root());
  EXPECT_TRUE(scan.holders.empty());
  EXPECT_EQ(scan.unchecked, 4) << "500 (dialout), 502 (the owner), 503 (unknown) and 504 (dialout by its gid)";
  // A pseudo-terminal of its user (rw--w----, group tty): only that user may open it.
  port.st_mode = S_IFCHR | 0620;
  port.st_uid = 1001;
  port.st_gid = 5;
  EXPECT_EQ(FindPortHolders(port, 1, proc.Root()).unchecked, 2) << "501 (the owner) and 503 (unknown)";
}

// The real /proc, read by a process of another user: it cannot see what root's
// processes hold, and says so.
TEST(PortHolders, AnotherUsersProcessesAreUncheckedOnTheRealProc) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  Holder terminal(pty, false);  // root's
  ASSERT_GT(terminal.Pid(), 0);
  const struct stat port = DeviceOf(pty.slavePath);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    const PortHolderScan scan = FindPortHolders(port, getpid());
    _exit(scan.holders.empty() && scan.unchecked > 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: could not become nobody; 1: the holder was seen or nothing was unchecked";
  // Root sees the holder itself.
  EXPECT_EQ(Names(FindPortHolders(port, getpid()).holders), "sleep:" + std::to_string(terminal.Pid()) + " ");
}

TEST(BusyPort, APortHeldOpenWithoutALockIsRefusedWithTheHolderNamed) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  CSerialLink link;
  link.SetPortPath(1, pty.slavePath);
  int messages = 0;
  link.m_onFailMessage = [&](const std::string&) { ++messages; };
  {
    Holder terminal(pty, false);
    ASSERT_GT(terminal.Pid(), 0);
    EXPECT_EQ(link.Open(1, 2400), 0);
    EXPECT_EQ(link.m_bOpen, 0);
    EXPECT_EQ(link.m_hPort, -1);
    EXPECT_EQ(link.m_strLastError,
              pty.slavePath + " is in use by sleep (pid " + std::to_string(terminal.Pid()) + ")");
  }
  EXPECT_EQ(messages, 0);
  // Once the holder has gone the port opens, and a far end that holds both sides
  // (the board twin) is the line itself.
  ASSERT_EQ(link.Open(1, 2400), 1) << link.m_strLastError;
  link.Close();
  Holder farEnd(pty, true);
  ASSERT_GT(farEnd.Pid(), 0);
  EXPECT_EQ(link.Open(1, 2400), 1) << link.m_strLastError;
}

TEST(BusyPort, ABusyPortNamesWhatItCanSeeAndSaysWhatItCouldNotCheck) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  FakeProc free, unchecked, named;
  ASSERT_TRUE(free.Valid() && unchecked.Valid() && named.Valid());
  unchecked.Unreadable("500");
  named.Process("600", std::string("minicom"));
  named.Fd("600", 3, pty.slavePath);
  named.Unreadable("500");
  // This process holds the lock, as another program would; it is never its own holder.
  const int held = open(pty.slavePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  struct Case {
    const char* name;
    const FakeProc& proc;
    std::string line;
  } cases[] = {
      {"every process checked", free, pty.slavePath + ": Device or resource busy"},
      {"another user's process unchecked", unchecked,
       pty.slavePath + ": Device or resource busy (processes of other users could not be checked)"},
      {"a holder that can be seen is named", named, pty.slavePath + " is in use by minicom (pid 600)"},
  };
  for (const Case& c : cases) {
    CSerialLink link;
    link.SetPortPath(1, pty.slavePath);
    link.SetProcRoot(c.proc.Root());
    EXPECT_EQ(link.Open(1, 2400), 0) << c.name;
    EXPECT_EQ(link.m_strLastError, c.line) << c.name;
  }
  close(held);
  // Once free the port opens; what could not be checked is remembered.
  for (const FakeProc* proc : {&free, &unchecked}) {
    CSerialLink link;
    link.SetPortPath(1, pty.slavePath);
    link.SetProcRoot(proc->Root());
    ASSERT_EQ(link.Open(1, 2400), 1) << link.m_strLastError;
    EXPECT_EQ(link.HoldersUnchecked(), proc == &unchecked);
  }
}

class BusyPortTick : public serial_test::EngineOnLine {};

TEST_F(BusyPortTick, ASessionThatFailsOnAPortWithUncheckedProcessesSaysSo) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString image = dir.filePath(QStringLiteral("board.axf"));
  std::ofstream(image.toStdString(), std::ios::binary) << std::string(64, '\x5A');
  RunChoices choices;  // "Binary Only"
  choices.mode = 1;
  choices.mainSelected = 1;
  choices.mainPath = image;
  choices.mainName = QStringLiteral("board.axf");
  choices.port = 1;
  for (const bool unreadable : {false, true}) {
    SCOPED_TRACE(unreadable);
    FakeProc proc;
    ASSERT_TRUE(proc.Valid());
    if (unreadable) proc.Unreadable("500");
    // Detected, then no loader frame is answered, as when another program takes the answers.
    ScriptedPeer peer;
    ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
    peer.Expect(serial_test::kProbeAndSetupFrame, 5000).Send({kAck}).Start();
    engine.m_serial.SetPortPath(1, peer.SlavePath());
    engine.m_serial.SetProcRoot(proc.Root());
    view.ClearRecords();
    ASSERT_TRUE(engine.Start(choices));
    ASSERT_TRUE(view.WaitForRunEnd(30000));
    engine.Join();
    std::vector<std::string> reported = {Log("Target Detected !!!"), Warning("Loader Downloading Error !!")};
    if (unreadable)
      reported.push_back(Log(peer.SlavePath() +
                             ": processes of other users could not be checked; one of them may be using the port"));
    reported.push_back(Log("Downloading Terminated"));
    reported.push_back(Log(std::string(41, '*')));
    EXPECT_EQ(view.Events(), reported);
    engine.ReleaseResources();
  }
}

TEST_F(BusyPortTick, TheDescribedFailureLineComesFirstThenTheHolders) {
  Pty pty;
  ASSERT_FALSE(pty.slavePath.empty());
  Holder terminal(pty, false);
  ASSERT_GT(terminal.Pid(), 0);
  engine.m_serial.SetPortPath(kTestPort, pty.slavePath);
  engine.StartDetectionTimer();
  EXPECT_EQ(engine.OnDetectionTick(), CDownloadSession::Tick::PortFailed);
  const std::vector<std::string> lines = {
      Log("Port Initialization Faild."),
      Log(pty.slavePath + " is in use by sleep (pid " + std::to_string(terminal.Pid()) + ")")};
  EXPECT_EQ(view.Events(), lines);
  EXPECT_FALSE(engine.IsPolling());
}

}  // namespace
