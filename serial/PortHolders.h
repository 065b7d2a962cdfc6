#pragma once
// Other processes that hold a device open, found the way fuser finds them: every
// /proc/<pid>/fd entry whose device number is the device's. A terminal program
// that simply opened the port takes neither lock nor exclusive mode, so only this
// finds it.

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct PortHolder {
  pid_t pid = 0;
  std::string name;  // /proc/<pid>/comm
};

struct PortHolderScan {
  std::vector<PortHolder> holders;  // by pid
  // Processes whose descriptors may not be read (another user's) and whose
  // user the device's mode lets open it: any of them could hold it unseen.
  int unchecked = 0;
};

// The processes but `self` that hold the character device `port` (as fstat()
// describes it) open. A pseudo-terminal slave is the same only in the same devpts
// instance: instances (containers, toolbox) number their terminals alike. The far
// end of a pseudo-terminal (a process that also holds the master of that
// terminal) is not a holder: its slave descriptor only keeps the line up.
PortHolderScan FindPortHolders(const struct stat& port, pid_t self, const std::string& procRoot = "/proc");

// "/dev/ttyUSB0 is in use by minicom (pid 4711)", holders separated by ", ".
std::string InUseLine(const std::string& path, const std::vector<PortHolder>& holders);
// Appended to a line about the port when unchecked processes might hold it.
inline constexpr char kUncheckedHoldersNote[] = " (processes of other users could not be checked)";
