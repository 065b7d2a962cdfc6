// The port list's tooltips: the device behind each name, present or not, and
// a refresh whenever the device monitor announces a change.
#include <QApplication>
#include <QComboBox>
#include <QHelpEvent>
#include <QTest>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <vector>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"
#include "app/PortWatch.h"
#include "tests/support/SampleAdapter.h"

namespace {

QString Tooltip(const CDownloadDlg& d, int index) { return d.m_cmbPort->itemData(index, Qt::ToolTipRole).toString(); }

TEST_F(DialogTest, TooltipsNameTheDeviceAndWhetherItIsPresent) {
  CDownloadDlg& d = Open();
  // At start the system's own tree answers: nothing is behind the test's ports.
  for (int i = 0; i < CSerialLink::kPortCount; ++i)
    EXPECT_EQ(Tooltip(d, i), QStringLiteral("/nonexistent/tty%1: not present").arg(i + 1));

  std::vector<SerialDevice> present{SampleAdapter()};
  d.m_presentDevices = [&present] { return present; };
  d.Session().m_serial.SetPortPath(1, kSampleById);
  d.Session().m_serial.SetPortPath(2, "/dev/ttyUSB0");
  d.UpdatePortTooltips();
  EXPECT_EQ(Tooltip(d, 0), QString::fromLatin1(kSampleById) + ": present as /dev/ttyUSB0\n" + kSampleDescription);
  EXPECT_EQ(Tooltip(d, 1), QStringLiteral("/dev/ttyUSB0: present\n") + kSampleDescription + "\n" + kSampleById);
  EXPECT_EQ(Tooltip(d, 2), QStringLiteral("/nonexistent/tty3: not present"));

  present.clear();  // the adapter is pulled out
  d.UpdatePortTooltips();
  EXPECT_EQ(Tooltip(d, 0), QString::fromLatin1(kSampleById) + ": not present");
  EXPECT_EQ(Tooltip(d, 1), QStringLiteral("/dev/ttyUSB0: not present"));
  // The list itself reads as before.
  ASSERT_EQ(d.m_cmbPort->count(), CSerialLink::kPortCount);
  for (int i = 0; i < CSerialLink::kPortCount; ++i)
    EXPECT_EQ(d.m_cmbPort->itemText(i), QStringLiteral("COM%1").arg(i + 1));
}

// The closed list tells which device the selected name stands for; opening the
// list looks again, for a pseudo-terminal or a link appears without any
// device announcement.
TEST_F(DialogTest, ClosedListNamesTheSelectedDeviceAndOpeningItLooksAgain) {
  CDownloadDlg& d = Open();
  EXPECT_EQ(d.m_cmbPort->toolTip(), QStringLiteral("/nonexistent/tty1: not present"));
  const QString link = Dir() + "/board";
  d.Session().m_serial.SetPortPath(2, link.toStdString());
  d.UpdatePortTooltips();
  d.m_cmbPort->setCurrentIndex(1);
  EXPECT_EQ(d.m_cmbPort->toolTip(), link + ": not present");

  // A board twin's line appears: a pseudo-terminal behind a symbolic link.
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  ASSERT_EQ(symlink(ptsname(master), link.toLocal8Bit().constData()), 0);
  EXPECT_EQ(d.m_cmbPort->toolTip(), link + ": not present") << "nothing announced it";
  d.m_cmbPort->showPopup();
  const QString present = link + ": present\npseudo-terminal, no hardware";
  EXPECT_EQ(d.m_cmbPort->toolTip(), present);
  EXPECT_EQ(Tooltip(d, 1), present);
  d.m_cmbPort->hidePopup();

  // The line goes again; the closed list's tooltip looks again before it shows.
  ASSERT_EQ(unlink(link.toLocal8Bit().constData()), 0);
  QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), d.m_cmbPort->mapToGlobal(QPoint(2, 2)));
  QApplication::sendEvent(d.m_cmbPort, &hover);
  EXPECT_EQ(d.m_cmbPort->toolTip(), link + ": not present");

  d.m_cmbPort->setCurrentIndex(2);
  EXPECT_EQ(d.m_cmbPort->toolTip(), QStringLiteral("/nonexistent/tty3: not present"));
  close(master);
}

// The watch on a pipe that stands in for the monitor's socket: 'p' announces a
// tty, anything else another device.
TEST(PortWatch, AnnouncementsReachTheCallbackThroughTheEventLoop) {
  int pipeFds[2];
  ASSERT_EQ(pipe2(pipeFds, O_NONBLOCK | O_CLOEXEC), 0);
  int reads = 0;
  int changes = 0;
  const auto takeEvents = [&] {
    ++reads;
    char byte = 0;
    bool port = false;
    while (read(pipeFds[0], &byte, 1) == 1) port = port || byte == 'p';
    return port;
  };
  CPortWatch watch(pipeFds[0], takeEvents, [&] { ++changes; });

  ASSERT_EQ(write(pipeFds[1], "o", 1), 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return reads == 1; }, 5000));
  EXPECT_EQ(changes, 0);
  ASSERT_EQ(write(pipeFds[1], "op", 2), 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return changes == 1; }, 5000));
  EXPECT_EQ(reads, 2);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

}  // namespace
