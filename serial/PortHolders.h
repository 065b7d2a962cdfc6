#pragma once
// Other processes that hold a device open, found the way fuser finds them: every
// /proc/<pid>/fd entry whose device number is the device's. A terminal program
// that simply opened the port takes neither lock nor exclusive mode, so only this
// finds it.

#include <sys/types.h>

#include <string>
#include <vector>

struct PortHolder {
  pid_t pid = 0;
  std::string name;  // /proc/<pid>/comm
};

// The processes but `self` that hold the character device `device` open, by pid.
// The far end of a pseudo-terminal (a process that also holds the master of that
// terminal) is not one: its slave descriptor only keeps the line up. Whatever
// may not be read is skipped.
std::vector<PortHolder> FindPortHolders(dev_t device, pid_t self, const std::string& procRoot = "/proc");

// "/dev/ttyUSB0 is in use by minicom (pid 4711)", holders separated by ", ".
std::string InUseLine(const std::string& path, const std::vector<PortHolder>& holders);
