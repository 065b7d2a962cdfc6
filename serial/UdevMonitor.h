#pragma once
// Tells when a tty device comes or goes (a USB adapter plugged in or pulled
// out). The owner watches Fd() in its event loop and calls TakeEvents() when it
// becomes readable.

#include <memory>

struct udev;
struct udev_monitor;

class CUdevMonitor {
 public:
  // Listens to udev's announcements, or the kernel's where no udev runs.
  // Fd() is -1 when neither can be heard.
  CUdevMonitor();
  ~CUdevMonitor();
  CUdevMonitor(const CUdevMonitor&) = delete;
  CUdevMonitor& operator=(const CUdevMonitor&) = delete;

  int Fd() const { return m_fd; }
  // Reads every waiting announcement without blocking; true when a tty device
  // was added or removed.
  bool TakeEvents();

 private:
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  int m_fd = -1;
};
