#pragma once
// Faults the twin can inject, one --fault NAME[=ARG][@BOARD] at a time, so that
// every failure the host must survive can be provoked on purpose.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sim {

struct BootFaults {
  int naks = 0;                    // NAKs before every ACK
  bool silent = false;             // never answers a setup frame
  std::optional<uint8_t> answer;   // answers the setup frame with this instead of ACK
  uint32_t stopAtFrame = 0;        // goes silent at this loader frame (1 = first)
  uint32_t rejectFrame = 0;        // this loader frame fails its check
};

struct FlashFaults {
  std::optional<uint32_t> wrongId;
  std::vector<std::pair<int, int>> eraseFail, eraseError, locked;        // bank, sector
  std::vector<std::pair<int, uint32_t>> programFail, programVpp;         // bank, offset
};

// A character on the line, numbered from 1 in its direction from the loader start.
struct ByteFault {
  enum class Action { Drop, Replace, Corrupt };
  uint64_t number = 0;
  Action action = Action::Drop;
  uint8_t value = 0;
};

enum class HangStage { None, Sync, Id, Erase, Frame, Checksum };

struct HangFault {
  HangStage stage = HangStage::None;
  uint32_t count = 0;  // the sector erase or block frame number for erase:K and frame:K
};

struct BoardFaults {
  BootFaults boot;
  FlashFaults flash;
  std::vector<ByteFault> rx, tx;  // rx: host to board, tx: board to host
  HangFault hang;
  bool vanish = false;
};

class FaultPlan {
 public:
  // Takes one NAME[=ARG][@BOARD]; returns an error message, empty when accepted.
  std::string Add(const std::string& entry);
  BoardFaults ForBoard(int board) const;
  bool Empty() const { return entries_.empty(); }

  // The fault list of --help.
  static std::string Help();

 private:
  struct Entry {
    int board;  // 0 = every board
    std::function<void(BoardFaults&)> apply;
  };
  std::vector<Entry> entries_;
};

// The byte faults of one direction, with its character count.
class ByteFaultFilter {
 public:
  ByteFaultFilter() = default;
  explicit ByteFaultFilter(std::vector<ByteFault> faults) : faults_(std::move(faults)) {}
  // Counts the character; returns what the other side gets, nothing when dropped.
  std::optional<uint8_t> Pass(uint8_t byte);
  uint64_t Count() const { return count_; }

 private:
  std::vector<ByteFault> faults_;
  uint64_t count_ = 0;
};

}  // namespace sim
