/*
 * Tells device paths that can never be serial lines from those that might, first by file type,
 * then by whether tcgetattr accepts an open descriptor.
 */
#include "cli/PortChecks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {

namespace {
const char* KindOf(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISBLK(mode)) return "a block device";
  return "not a device";
}
}  // namespace

QString NotASerialDevice(const std::string& device) {
  struct stat st {};
  // A path stat cannot see yields empty; the port's own open reports it.
  if (stat(device.c_str(), &st) != 0) return {};
  const QString name = QString::fromLocal8Bit(device.c_str());
  if (!S_ISCHR(st.st_mode)) return QStringLiteral("%1 is %2, not a serial device").arg(name, QLatin1String(KindOf(st.st_mode)));
  // O_NONBLOCK: a modem line without carrier would otherwise hold the open.
  const int fd = open(device.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  termios settings {};
  const bool terminal = tcgetattr(fd, &settings) == 0;
  const int error = errno;
  close(fd);
  // Only ENOTTY proves the device has no line settings, as for /dev/null; any other failure yields
  // empty.
  if (terminal || error != ENOTTY) return {};
  return QStringLiteral("%1 is a character device but not a serial device (it has no line settings)").arg(name);
}

}  // namespace cli
