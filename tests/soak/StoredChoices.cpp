/*
 * Reads back the choices the settings file holds and prints them for failure messages, and counts
 * the descriptors the process holds by resolving each entry of /proc/self/fd. ReadStoredChoices
 * reads whatever file SettingsFilePath names at the moment of the call, so it must run while that
 * file still exists.
 */
#include "tests/soak/StoredChoices.h"

#include <filesystem>

#include "session/PrivateProfile.h"

std::ostream& operator<<(std::ostream& os, const StoredChoices& s) {
  return os << "mode " << s.mode << ", checksum " << s.checksum << ", file name check " << s.checkFileName
            << ", continuous " << s.continuous << ", main '" << s.main.toStdString() << "' at '"
            << s.mainPath.toStdString() << "', ogm '" << s.ogm.toStdString() << "' at '" << s.ogmPath.toStdString()
            << "', COM1 '" << s.com1.toStdString() << "'";
}

// Every field keeps -1 or an empty string when its key is absent, so a missing file never equals
// choices with real values.
StoredChoices ReadStoredChoices() {
  const CPrivateProfile ini(SettingsFilePath());
  constexpr char kSection[] = "Rodidod";
  StoredChoices s;
  s.mode = ini.GetInt(kSection, "SelMode", -1);
  s.checksum = ini.GetInt(kSection, "ChecksumFlg", -1);
  s.checkFileName = ini.GetInt(kSection, "CheckFilenameFlg", -1);
  s.continuous = ini.GetInt(kSection, "ContFlg", -1);
  s.main = ini.GetString(kSection, "Main", {});
  s.mainPath = ini.GetString(kSection, "MainPath", {});
  s.ogm = ini.GetString(kSection, "Ogm", {});
  s.ogmPath = ini.GetString(kSection, "OgmPath", {});
  s.com1 = ini.GetString("Ports", "COM1", {});
  return s;
}

Handles CountHandles(const std::vector<std::string>& imagePaths) {
  Handles h;
  std::error_code ec;
  // With the error_code overload, a directory that cannot be opened yields no entries and every
  // count stays 0. A link that cannot be read is skipped and left out of total.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    if (ec) continue;
    ++h.total;
    // An exact string match, so the paths must be given as the kernel reports them (the soak
    // passes canonical paths). A file open twice counts 2.
    for (const std::string& image : imagePaths) h.images += target == image;
    h.lines += target.rfind("/dev/pts/", 0) == 0;
  }
  return h;
}
