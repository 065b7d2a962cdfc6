#pragma once
// What the settings file holds of the user's choices (and of the COM1 mapping),
// read back after a window has closed, and the descriptors a process holds on its
// image files and terminal lines.

#include <QString>

#include <ostream>
#include <string>
#include <vector>

struct StoredChoices {
  int mode = -1;
  int checksum = -1;
  int checkFileName = -1;
  int continuous = -1;
  QString main, mainPath, ogm, ogmPath, com1;
  bool operator==(const StoredChoices&) const = default;
};

std::ostream& operator<<(std::ostream& os, const StoredChoices& s);

// Reads the settings file the dialog uses now (missing entries read as -1 or empty).
StoredChoices ReadStoredChoices();

struct Handles {
  int total = 0;
  int images = 0;  // pointing at one of the given files
  int lines = 0;   // pointing at a pseudo-terminal
};

Handles CountHandles(const std::vector<std::string>& imagePaths);
