/*
 * Turns --fault entries into per-board fault settings. Add looks the name up in kKinds and checks
 * the argument's shape and range. It then stores a closure that sets or appends to the matching
 * BoardFaults field. ForBoard replays the closures aimed at a board onto a fresh BoardFaults in
 * the order they were added. Help prints the same table as wrapped text, and ByteFaultFilter
 * applies one direction's character faults by counting characters.
 */
#include "sim/Faults.h"

#include <cstdlib>
#include <sstream>

namespace sim {

namespace {

// The argument shape of each kind drives both the validation in Add and the usage text from
// ArgName.
enum class Arg { None, OptionalId, Count, Frame, Byte, CountByte, BankSector, BankOffset, Stage };

struct Kind {
  const char* name;
  Arg arg;
  const char* help;
};

// The table order is the order Help prints; every name here needs a matching branch in Add that
// sets apply.
constexpr Kind kKinds[] = {
    {"boot-naks", Arg::Count, "the boot program sends N NAKs before every ACK (setup and loader frames)"},
    {"boot-silent", Arg::None, "the boot program never answers a setup frame: no target on the line"},
    {"boot-answer", Arg::Byte, "the boot program answers the setup frame with BYTE instead of ACK"},
    {"boot-stop", Arg::Frame, "the boot program goes silent at loader frame K (1 = first) for good"},
    {"boot-reject", Arg::Frame,
     "loader frame K of the board's first download fails its check: NAK, and the boot program waits for detection again"},
    {"wrong-flash-id", Arg::OptionalId,
     "the flash identifies as ID (default 0x00B400B0); the loader restarts, sends 0xAA, waits"},
    {"erase-fail", Arg::BankSector,
     "erasing sector S of bank B fails with a programming-voltage error (status bits 5 and 3);"
     " the sector keeps its contents and the loader stops"},
    {"erase-error", Arg::BankSector,
     "erasing sector S of bank B ends with the erase error bit (5) alone; the sector keeps its"
     " contents; the loader goes on unless option bit 7 is set"},
    {"locked", Arg::BankSector,
     "sector S of bank B cannot be unlocked: its erase fails with status bits 5 and 1"},
    {"program-fail", Arg::BankOffset,
     "programming the word at bank offset OFF fails (status bit 4); the cell stays unprogrammed;"
     " the loader goes on unless option bit 7 is set"},
    {"program-vpp", Arg::BankOffset,
     "programming the word at bank offset OFF fails with a programming-voltage error (bits 4 and"
     " 3); the cell stays unprogrammed and the loader stops"},
    {"rx-drop", Arg::Count, "character N from the host is lost"},
    {"rx-replace", Arg::CountByte, "character N from the host arrives as BYTE"},
    {"rx-corrupt", Arg::Count, "character N from the host arrives with its lowest bit flipped"},
    {"tx-drop", Arg::Count, "character N from the board is lost"},
    {"tx-replace", Arg::CountByte, "character N from the board arrives as BYTE"},
    {"tx-corrupt", Arg::Count, "character N from the board arrives with its lowest bit flipped"},
    {"hang", Arg::Stage,
     "the loader's CPU freezes at STAGE and never serves the line again: sync (after"
     " synchronisation, at the first identification read), id (after the identification report,"
     " at the first sector erase), erase:K (at the K-th sector erase), frame:K (when block frame K"
     " of the first image reaches the flash), checksum (before the first checksum reply)"},
    {"vanish", Arg::None,
     "the --link symlink is removed when the loader starts, so the host's reopen fails; it comes"
     " back when the next board starts"},
};

const char* ArgName(Arg arg) {
  switch (arg) {
    case Arg::None: return "";
    case Arg::OptionalId: return "[=ID]";
    case Arg::Count: return "=N";
    case Arg::Frame: return "=K";
    case Arg::Byte: return "=BYTE";
    case Arg::CountByte: return "=N:BYTE";
    case Arg::BankSector: return "=B:S";
    case Arg::BankOffset: return "=B:OFF";
    case Arg::Stage: return "=STAGE";
  }
  // Reached only for a value outside the enumerators.
  return "";
}

// Whole unsigned number, decimal or 0x-hex.
std::optional<uint64_t> Number(const std::string& text) {
  // strtoull accepts a sign and wraps negative input, so signs are refused here. Base 0 also reads
  // a leading 0 as octal, so "010" gives 8.
  if (text.empty() || text[0] == '-' || text[0] == '+') return std::nullopt;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // Any trailing character rejects the whole text: "12k" fails.
  if (*end != '\0') return std::nullopt;
  return value;
}

// Splits at the first colon, and both halves must be whole numbers. "1:0x20" gives (1, 32), while
// "1:2:3" fails because "2:3" is not a number.
std::optional<std::pair<uint64_t, uint64_t>> Pair(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const auto a = Number(text.substr(0, colon));
  const auto b = Number(text.substr(colon + 1));
  if (!a || !b) return std::nullopt;
  return std::make_pair(*a, *b);
}

// The value matters only for Replace; Drop and Corrupt leave it at 0.
ByteFault MakeByteFault(ByteFault::Action action, uint64_t number, uint8_t value = 0) {
  ByteFault f;
  f.number = number;
  f.action = action;
  f.value = value;
  return f;
}

}  // namespace

std::string FaultPlan::Add(const std::string& entry) {
  std::string text = entry;
  int board = 0;
  // Taking the last '@' keeps the board suffix apart from the argument. "rx-drop=5@2" becomes
  // board 2 with "rx-drop=5". Without a suffix, board stays 0, meaning every board; an explicit
  // board must be 1 to 1,000,000.
  if (const auto at = text.rfind('@'); at != std::string::npos) {
    const auto n = Number(text.substr(at + 1));
    if (!n || *n == 0 || *n > 1'000'000) return "bad board number in fault '" + entry + "'";
    board = static_cast<int>(*n);
    text.resize(at);
  }
  // Splits at the first '='. "boot-silent=" counts as having an argument (an empty one), so kinds
  // that take none reject it.
  const auto eq = text.find('=');
  const std::string name = text.substr(0, eq);
  const std::string arg = eq == std::string::npos ? "" : text.substr(eq + 1);
  const bool hasArg = eq != std::string::npos;

  const Kind* kind = nullptr;
  for (const Kind& k : kKinds)
    if (name == k.name) kind = &k;
  if (!kind) return "unknown fault '" + name + "' (see --help)";
  // The message is built once for every rejection below, for example "fault rx-drop takes =N, got
  // 'rx-drop'".
  const std::string bad = "fault " + name + " takes " + (kind->arg == Arg::None ? "no argument" : ArgName(kind->arg)) + ", got '" + entry + "'";
  if (kind->arg == Arg::None && hasArg) return bad;
  // OptionalId is the only kind whose argument may be left out.
  if (kind->arg != Arg::None && kind->arg != Arg::OptionalId && !hasArg) return bad;

  std::function<void(BoardFaults&)> apply;
  // Both readings are tried whatever the kind; the switch below makes sure the one each kind uses
  // holds a value before it is dereferenced.
  const std::optional<uint64_t> n = Number(arg);
  const auto pair = Pair(arg);
  using A = ByteFault::Action;
  switch (kind->arg) {
    case Arg::None: break;
    case Arg::OptionalId:
      if (hasArg && (!n || *n > 0xFFFFFFFFu)) return bad;
      break;
    case Arg::Count:
    case Arg::Frame:
      if (!n || *n == 0 || *n > 0xFFFFFFFFu) return bad;
      break;
    case Arg::Byte:
      if (!n || *n > 0xFF) return bad;
      break;
    case Arg::CountByte:
      if (!pair || pair->first == 0 || pair->second > 0xFF) return bad;
      break;
    case Arg::BankSector:
    case Arg::BankOffset:
      // This only bounds the bank to 0 or 1 and the second number to the largest bank-0 offset.
      // Exact per-bank sector and offset limits are checked further down.
      if (!pair || pair->first > 1 || pair->second > 0x5FFFFF) return bad;
      break;
    // hang parses its own argument below.
    case Arg::Stage: break;
  }

  // The ranges checked above keep each boot-answer byte within uint8_t and each frame number
  // within uint32_t.
  if (name == "boot-naks") apply = [c = int(*n)](BoardFaults& f) { f.boot.naks = c; };
  else if (name == "boot-silent") apply = [](BoardFaults& f) { f.boot.silent = true; };
  else if (name == "boot-answer") apply = [b = uint8_t(*n)](BoardFaults& f) { f.boot.answer = b; };
  else if (name == "boot-stop") apply = [k = uint32_t(*n)](BoardFaults& f) { f.boot.stopAtFrame = k; };
  else if (name == "boot-reject") apply = [k = uint32_t(*n)](BoardFaults& f) { f.boot.rejectFrame = k; };
  else if (name == "wrong-flash-id") {
    // With no argument the flash reports this fixed identifier instead of its own.
    const uint32_t id = hasArg ? uint32_t(*n) : 0x00B400B0u;
    apply = [id](BoardFaults& f) { f.flash.wrongId = id; };
  } else if (name == "erase-fail" || name == "erase-error" || name == "locked") {
    const std::pair<int, int> at{int(pair->first), int(pair->second)};
    // Bank 0 has 8 sectors of 0x2000 bytes, then (0x600000 - 0x10000) / 0x10000 = 95 large ones,
    // giving 103. Bank 1 has 0x200000 / 0x10000 = 32 sectors.
    if (at.second >= (at.first == 0 ? 103 : 32)) return "no sector " + std::to_string(at.second) + " in bank " + std::to_string(at.first);
    if (name == "erase-fail") apply = [at](BoardFaults& f) { f.flash.eraseFail.push_back(at); };
    else if (name == "erase-error") apply = [at](BoardFaults& f) { f.flash.eraseError.push_back(at); };
    else apply = [at](BoardFaults& f) { f.flash.locked.push_back(at); };
  } else if (name == "program-fail" || name == "program-vpp") {
    // The offset is rounded down to even, so 0x1235 becomes 0x1234. Flash::Write also rounds
    // offsets down to even before Program looks the pair up.
    const std::pair<int, uint32_t> at{int(pair->first), uint32_t(pair->second) & ~1u};
    // These limits equal Flash::kBankSize of each bank.
    if (at.second >= (at.first == 0 ? 0x600000u : 0x200000u)) return "offset beyond bank " + std::to_string(at.first);
    if (name == "program-fail") apply = [at](BoardFaults& f) { f.flash.programFail.push_back(at); };
    else apply = [at](BoardFaults& f) { f.flash.programVpp.push_back(at); };
  } else if (name == "rx-drop" || name == "tx-drop" || name == "rx-corrupt" || name == "tx-corrupt" ||
             name == "rx-replace" || name == "tx-replace") {
    const bool rx = name[0] == 'r';
    // Replace takes its character number from the N:BYTE pair; Drop and Corrupt use the single
    // number.
    ByteFault fault = name.ends_with("drop")      ? MakeByteFault(A::Drop, *n)
                      : name.ends_with("corrupt") ? MakeByteFault(A::Corrupt, *n)
                                                  : MakeByteFault(A::Replace, pair->first, uint8_t(pair->second));
    apply = [rx, fault](BoardFaults& f) { (rx ? f.rx : f.tx).push_back(fault); };
  } else if (name == "hang") {
    HangFault hang;
    const auto colon = arg.find(':');
    const std::string stage = arg.substr(0, colon);
    // k stays 0 when there is no colon or the count does not parse, and 0 is refused by the erase
    // and frame branches. "erase:3" gives Erase with 3; "sync:1" is refused because sync allows no
    // colon.
    const uint64_t k = colon == std::string::npos ? 0 : Number(arg.substr(colon + 1)).value_or(0);
    if (stage == "sync" && colon == std::string::npos) hang.stage = HangStage::Sync;
    else if (stage == "id" && colon == std::string::npos) hang.stage = HangStage::Id;
    else if (stage == "checksum" && colon == std::string::npos) hang.stage = HangStage::Checksum;
    else if (stage == "erase" && k > 0 && k < 1000) hang = {HangStage::Erase, uint32_t(k)};
    else if (stage == "frame" && k > 0 && k < 0x100000) hang = {HangStage::Frame, uint32_t(k)};
    else return "fault hang takes sync, id, erase:K, frame:K or checksum, got '" + arg + "'";
    apply = [hang](BoardFaults& f) { f.hang = hang; };
  } else if (name == "vanish") {
    apply = [](BoardFaults& f) { f.vanish = true; };
  }
  entries_.push_back({board, std::move(apply)});
  return {};
}

// Each closure whose board is 0 or equals the argument runs in the order added, so for
// single-value fields the later entry wins. After "boot-naks=2" then "boot-naks=5@3", board 3 gets
// 5; in the reverse order it gets 2. List fields collect every matching entry.
BoardFaults FaultPlan::ForBoard(int board) const {
  BoardFaults faults;
  for (const Entry& e : entries_)
    if (e.board == 0 || e.board == board) e.apply(faults);
  return faults;
}

std::string FaultPlan::Help() {
  std::ostringstream out;
  constexpr size_t kWidth = 80, kIndent = 6;
  for (const Kind& k : kKinds) {
    out << "  " << k.name << ArgName(k.arg) << "\n";
    std::istringstream words(k.help);
    std::string word, lineText;
    while (words >> word) {
      // A word starts a new line when the 6-space indent, the line so far, a space and the word
      // would pass 80 columns. Only a single longer word can exceed that.
      if (!lineText.empty() && kIndent + lineText.size() + 1 + word.size() > kWidth) {
        out << std::string(kIndent, ' ') << lineText << "\n";
        lineText.clear();
      }
      lineText += (lineText.empty() ? "" : " ") + word;
    }
    // Flushes the last, partly filled line of each kind.
    out << std::string(kIndent, ' ') << lineText << "\n";
  }
  return out.str();
}

std::optional<uint8_t> ByteFaultFilter::Pass(uint8_t byte) {
  // Counting before matching numbers the first character 1, and dropped characters are counted
  // too.
  ++count_;
  std::optional<uint8_t> out = byte;
  // Several faults on the same character apply in list order. A Drop returns at once, while
  // Replace 0x41 followed by Corrupt turns that character into 0x40.
  for (const ByteFault& f : faults_) {
    if (f.number != count_) continue;
    switch (f.action) {
      case ByteFault::Action::Drop: return std::nullopt;
      case ByteFault::Action::Replace: out = f.value; break;
      case ByteFault::Action::Corrupt: out = static_cast<uint8_t>(*out ^ 0x01); break;
    }
  }
  return out;
}

}  // namespace sim
