#pragma once
// Watches for the devices of ports whose adapter went away (pulled out, or
// re-enumerated by the USB stack) to come back. udev's announcements wake the
// station at once; a look once a second also finds what udev never announces
// (a pseudo-terminal, a symbolic link that is put back).

#include <memory>
#include <string>

class CUdevMonitor;

namespace cli {

class DeviceReturn {
 public:
  static constexpr int kLookEveryMs = 1000;

  DeviceReturn();
  ~DeviceReturn();
  DeviceReturn(const DeviceReturn&) = delete;
  DeviceReturn& operator=(const DeviceReturn&) = delete;

  // True when the device path names a device that can be opened for reading
  // and writing right now (a symbolic link is followed).
  static bool Present(const std::string& device);

  // The descriptor to watch while a port waits (-1 without udev); opened on
  // first use, so a station whose ports never wait never listens.
  int Fd();
  // Takes what woke Fd().
  void Take();

 private:
  std::unique_ptr<CUdevMonitor> m_monitor;
};

}  // namespace cli
