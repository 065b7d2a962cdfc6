#include "serial/PortHolders.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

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

struct FdScan {
  bool holdsDevice = false;
  bool holdsMaster = false;
};

FdScan ScanDescriptors(const std::string& processDir, dev_t device, std::optional<int> ptyIndex) {
  FdScan scan;
  DIR* fds = opendir((processDir + "/fd").c_str());
  if (!fds) return scan;  // gone, or not ours to read
  while (const dirent* entry = readdir(fds)) {
    if (entry->d_name[0] == '.') continue;
    struct stat st {};
    if (stat((processDir + "/fd/" + entry->d_name).c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    if (st.st_rdev == device) scan.holdsDevice = true;
    if (ptyIndex && st.st_rdev == kPtyMultiplexer &&
        MasterIndex(processDir + "/fdinfo/" + entry->d_name) == ptyIndex)
      scan.holdsMaster = true;
  }
  closedir(fds);
  return scan;
}

}  // namespace

std::vector<PortHolder> FindPortHolders(dev_t device, pid_t self, const std::string& procRoot) {
  std::vector<PortHolder> holders;
  DIR* proc = opendir(procRoot.c_str());
  if (!proc) return holders;
  const std::optional<int> ptyIndex = PtyIndex(device);
  while (const dirent* entry = readdir(proc)) {
    const std::optional<pid_t> pid = ProcessId(entry->d_name);
    if (!pid || *pid == self) continue;
    const std::string processDir = procRoot + "/" + entry->d_name;
    const FdScan scan = ScanDescriptors(processDir, device, ptyIndex);
    if (scan.holdsDevice && !scan.holdsMaster) holders.push_back({*pid, ProcessName(processDir)});
  }
  closedir(proc);
  std::sort(holders.begin(), holders.end(),
            [](const PortHolder& a, const PortHolder& b) { return a.pid < b.pid; });
  return holders;
}

std::string InUseLine(const std::string& path, const std::vector<PortHolder>& holders) {
  std::string line = path + " is in use by ";
  for (size_t i = 0; i < holders.size(); ++i) {
    if (i > 0) line += ", ";
    line += holders[i].name + " (pid " + std::to_string(holders[i].pid) + ")";
  }
  return line;
}
