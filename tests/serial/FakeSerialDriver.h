#pragma once
// A serial driver's serial-info calls, played in memory for CSerialLink's seam:
// it keeps the flags the link sets and records every call.

#include <sys/ioctl.h>

#include <cerrno>
#include <vector>

#include "serial/SerialLink.h"

namespace serial_test {

struct FakeSerialDriver {
  struct Call {
    unsigned long request;
    int fd;
    int flags;  // as passed (TIOCSSERIAL) or answered (TIOCGSERIAL)
  };

  int flags = 0;
  int refuseGet = 0;  // errno for TIOCGSERIAL, 0 to accept
  int refuseSet = 0;  // errno for TIOCSSERIAL, 0 to accept
  bool ignoresLowLatency = false;  // takes the call but keeps its own setting
  std::vector<Call> calls;

  int operator()(int fd, unsigned long request, serial_struct* info) {
    const bool get = request == TIOCGSERIAL;
    if (const int error = get ? refuseGet : refuseSet) {
      errno = error;
      return -1;
    }
    if (get) {
      *info = serial_struct{};
      info->flags = flags;
    } else {
      flags = ignoresLowLatency ? (info->flags & ~ASYNC_LOW_LATENCY) | (flags & ASYNC_LOW_LATENCY) : info->flags;
    }
    calls.push_back({request, fd, info->flags});
    return 0;
  }

  // Puts this driver behind link's seam; the driver must outlive the link's use of it.
  void Install(CSerialLink& link) {
    link.SetSerialInfoCall([this](int fd, unsigned long request, serial_struct* info) {
      return (*this)(fd, request, info);
    });
  }
};

}  // namespace serial_test
