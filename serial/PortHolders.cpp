#include "serial/PortHolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

namespace {

// Unix 98 pseudo-terminal slaves: majors 136 to 143, 256 terminals each.
constexpr unsigned kPtySlaveFirstMajor = 136;
constexpr unsigned kPtySlaveLastMajor = 143;
// /dev/ptmx, whose every open is the master of a new pseudo-terminal.
const dev_t kPtyMultiplexer = makedev(5, 2);

std::optional<int> PtyIndex(dev_t device) {
  const unsigned ma = major(device);
  if (ma < kPtySlaveFirstMajor || ma > kPtySlaveLastMajor) return std::nullopt;
  return static_cast<int>((ma - kPtySlaveFirstMajor) * 256 + minor(device));
}

std::optional<pid_t> ProcessId(const char* name) {
  char* end = nullptr;
  const long pid = std::strtol(name, &end, 10);
  if (end == name || *end != '\0' || pid <= 0) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The terminal index a master descriptor stands for ("tty-index:" in its fdinfo).
std::optional<int> MasterIndex(const std::string& fdinfoPath) {
  std::ifstream in(fdinfoPath);
  std::string key;
  while (in >> key) {
    if (key == "tty-index:") {
      int index = -1;
      if (in >> index) return index;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

std::string ProcessName(const std::string& processDir) {
  std::ifstream in(processDir + "/comm");
  std::string name;
  std::getline(in, name);
  return name.empty() ? std::string("?") : name;
}

// Whether a process may open the device for reading and writing by the device's
// mode and owners, as the kernel grants it to a process without override
// privileges. /proc/<pid>/status is readable for everyone's processes; without
// it nothing can be ruled out.
bool MayOpenByMode(const std::string& processDir, const struct stat& device) {
  std::ifstream in(processDir + "/status");
  if (!in) return true;
  std::optional<uid_t> uid;
  std::vector<gid_t> groups;
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string key;
    fields >> key;
    unsigned long realId = 0, effectiveId = 0;
    if (key == "Uid:" && fields >> realId >> effectiveId) uid = static_cast<uid_t>(effectiveId);
    if (key == "Gid:" && fields >> realId >> effectiveId) groups.push_back(static_cast<gid_t>(effectiveId));
    if (key == "Groups:")
      for (unsigned long gid = 0; fields >> gid;) groups.push_back(static_cast<gid_t>(gid));
  }
  if (!uid) return true;
  const mode_t mode = device.st_mode;
  mode_t granted = mode & (S_IROTH | S_IWOTH);
  if (*uid == device.st_uid) {
    granted = (mode & (S_IRUSR | S_IWUSR)) >> 6;
  } else if (std::find(groups.begin(), groups.end(), device.st_gid) != groups.end()) {
    granted = (mode & (S_IRGRP | S_IWGRP)) >> 3;
  }
  return granted == (S_IROTH | S_IWOTH);
}

struct FdScan {
  bool unreadable = false;  // the process is there, its descriptors are not ours to read
  bool holdsDevice = false;
  bool holdsMaster = false;
};

bool SameDevice(const struct stat& st, const struct stat& port, bool ptySlave) {
  return st.st_rdev == port.st_rdev && (!ptySlave || st.st_dev == port.st_dev);
}

FdScan ScanDescriptors(const std::string& processDir, const struct stat& port, std::optional<int> ptyIndex) {
  FdScan scan;
  DIR* fds = opendir((processDir + "/fd").c_str());
  if (!fds) {
    // A process that has gone holds nothing; one that may not be looked at
    // counts only if the device's mode would let it open the device.
    scan.unreadable = errno != ENOENT && errno != ESRCH && MayOpenByMode(processDir, port);
    return scan;
  }
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (stat((processDir + "/fd/" + entry->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    if (SameDevice(st, port, ptyIndex.has_value())) scan.holdsDevice = true;
    if (ptyIndex && st.st_rdev == kPtyMultiplexer &&
        MasterIndex(processDir + "/fdinfo/" + entry->d_name) == ptyIndex)
      scan.holdsMaster = true;
  }
  closedir(fds);
  return scan;
}

}  // namespace

PortHolderScan FindPortHolders(const struct stat& port, pid_t self, const std::string& procRoot) {
  PortHolderScan result;
  DIR* proc = opendir(procRoot.c_str());
  if (!proc) return result;
  const std::optional<int> ptyIndex = PtyIndex(port.st_rdev);
  while (const dirent* entry = readdir(proc)) {
    const std::optional<pid_t> pid = ProcessId(entry->d_name);
    if (!pid || *pid == self) continue;
    const std::string processDir = procRoot + "/" + entry->d_name;
    const FdScan scan = ScanDescriptors(processDir, port, ptyIndex);
    if (scan.unreadable) ++result.unchecked;
    if (scan.holdsDevice && !scan.holdsMaster) result.holders.push_back({*pid, ProcessName(processDir)});
  }
  closedir(proc);
  std::sort(result.holders.begin(), result.holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return result;
}

std::string InUseLine(const std::string& path, const std::vector<PortHolder>& holders) {
  std::string line = path + " is in use by ";
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) line += ", ";
    line += holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  return line;
}
