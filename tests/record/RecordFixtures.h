#pragma once
// A scratch folder per test and boards to fill records with.

#include <string>

#include "record/BoardRow.h"

namespace record::test {

// Created fresh under the system's temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  std::string Path(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

// A "Binary + Ogm" board on port that starts `startSecond` seconds after
// 2025-03-01T08:00:00Z and takes `totalSeconds`.
BoardRow Board(const std::string& port, double startSecond, double totalSeconds, const std::string& result);

// Writes text to path in place of whatever was there.
void WriteFile(const std::string& path, const std::string& text);

}  // namespace record::test
