// The loader's own rules, run on the board twin: which banks it handles and how
// it ends, frames of any length, data outside the erased area, the option bits
// for flash errors and sector unlocking, and the ways into synchronisation.
#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>
#include <string>
#include <vector>

#include "sim/Flash.h"
#include "tests/sim/ScriptedHost.h"

namespace simtest {
namespace {

constexpr uint32_t kOptMain = 0x01, kOptOgm = 0x02, kOptStopOnFlashError = 0x80, kOptSkipUnlock = 0x100;
constexpr uint32_t kOgmOffset = 0xE0000, kOgmErasedEnd = 0x1A0000;
constexpr uint8_t kOutsideErased = 0x77;
constexpr auto kQuiet = milliseconds(300);

// A board without pacing or flash delays, and a host that has loaded the loader.
// The twin runs two boards: the second one answering detection proves that the
// first has finished, while the line stays open for the host to read it all.
struct Session {
  explicit Session(const RunParameters& params, std::vector<std::string> extra = {})
      : board(Args(std::move(extra))), port(board.Port()) {
    EXPECT_EQ(Detect(port), Bytes{kAck}) << board.Errors();
    EXPECT_TRUE(SendLoader(port, ReadFile(MORVEX_LOADER_BIN), params)) << board.Errors();
  }
  static std::vector<std::string> Args(std::vector<std::string> extra) {
    std::vector<std::string> args{"--boards", "2", "--pace", "off", "--flash-timing", "zero", "-v"};
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The first board's indicator ("0x01"), empty when it has not finished. Like
  // the host's detection, the probe is repeated until the next board answers.
  std::string Indicator() {
    int attempts = 10;
    while (Detect(port) != Bytes{kAck})
      if (--attempts == 0) return {};
    const std::string out = board.Output();
    const std::string key = "board 1: indicator ";
    const auto at = out.find(key);
    return at == std::string::npos ? std::string{} : out.substr(at + key.size(), 4);
  }
  BoardProcess board;
  HostPort port;
};

// A dump directory that goes away with the test, whatever its outcome.
struct ScratchDir {
  ~ScratchDir() { std::filesystem::remove_all(path); }
  const std::string path = TempDir();
};

RunParameters Params(uint32_t options, size_t mainLength, size_t ogmLength = 0) {
  RunParameters p;
  p.options |= options;
  p.mainLength = static_cast<uint32_t>(mainLength + 4);
  p.ogmLength = static_cast<uint32_t>(ogmLength + 4);
  return p;
}

Bytes WordBytes(uint32_t word) {
  return {uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16), uint8_t(word >> 24)};
}

std::optional<uint32_t> ReadReply(HostPort& port) {
  uint32_t reply = 0;
  for (int i = 0; i < 4; ++i) {
    const auto b = port.Read(milliseconds(7000));
    if (!b) return std::nullopt;
    reply = reply << 8 | *b;
  }
  return reply;
}

// Identification and erase of the bank, then the quiet read before the data.
void PassErase(HostPort& port, uint8_t bankCode, int sectors) {
  const auto id = ReceiveIdReport(port);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id, kFlashId);
  EXPECT_EQ(id->bank, bankCode);
  ASSERT_EQ(ReceiveEraseReport(port, sectors).size(), size_t(sectors));
  EXPECT_EQ(port.Read(milliseconds(200)), std::nullopt);
}

// A frame of at most 16 bytes, written at once; credits until all are taken, then the result.
std::optional<uint8_t> SendShortFrame(HostPort& port, uint8_t start, const Bytes& data) {
  const uint8_t sum = std::accumulate(data.begin(), data.end(), uint8_t{0},
                                      [](uint8_t a, uint8_t b) { return uint8_t(a + b); });
  Bytes frame(4 + data.size());
  frame[0] = start;
  frame[1] = uint8_t(data.size());
  frame[2] = uint8_t(data.size() >> 8);
  frame[3] = sum;
  std::copy(data.begin(), data.end(), frame.begin() + 4);
  port.Write(frame);
  for (int left = static_cast<int>(frame.size()); left > 0;) {
    const auto credit = port.Read(milliseconds(3500));
    if (!credit) return std::nullopt;
    left -= *credit;
  }
  return port.Read(milliseconds(3500));
}

TEST(LoaderSession, OgmImageAloneIsProgrammedAndEndsWithoutAMainImage) {
  const Bytes ogm = Pattern(2050, 11);
  Session s(Params(kOptOgm, 0, ogm.size()));
  ASSERT_TRUE(Synchronise(s.port));
  const PassResult pass = ProgramBank(s.port, ogm, kOgmSectors);
  ASSERT_TRUE(pass.id);
  EXPECT_EQ(pass.id->bank, kBankOgm);
  EXPECT_TRUE(pass.image.blocksOk);
  EXPECT_EQ(pass.image.reply, Checksum(ogm));
  EXPECT_EQ(s.port.ReadUntilQuiet(kQuiet), Bytes{});
  EXPECT_EQ(s.Indicator(), "0x03");
}

struct StoredWordCase {
  const char* name;
  uint32_t flip;  // XORed into the checksum word the host sends
  const char* indicator;
};
void PrintTo(const StoredWordCase& c, std::ostream* os) { *os << c.name; }

class StoredChecksumWord : public testing::TestWithParam<StoredWordCase> {};

TEST_P(StoredChecksumWord, DecidesTheIndicatorAfterTheMainImage) {
  const Bytes main = Pattern(1000, 12);
  Session s(Params(kOptMain, main.size()));
  ASSERT_TRUE(Synchronise(s.port));
  ASSERT_NO_FATAL_FAILURE(PassErase(s.port, kBankMain, kMainSectors));
  EXPECT_EQ(SendBlock(s.port, main).result, kWriteOk);
  EXPECT_EQ(SendBlock(s.port, WordBytes(Checksum(main) ^ GetParam().flip)).result, kWriteOk);
  EXPECT_EQ(ReadReply(s.port), Checksum(main));  // read back from flash, whatever the word says
  EXPECT_EQ(s.Indicator(), GetParam().indicator);
}

INSTANTIATE_TEST_SUITE_P(Main, StoredChecksumWord,
                         testing::Values(StoredWordCase{"Matching", 0, "0x01"},
                                         StoredWordCase{"Differing", 0x100, "0x02"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LoaderSession, FramesOfAnyLengthFillConsecutiveAddresses) {
  const Bytes main = Pattern(16, 13);
  const ScratchDir dir;
  Session s(Params(kOptMain, main.size()), {"--dump", dir.path});
  ASSERT_TRUE(Synchronise(s.port));
  ASSERT_NO_FATAL_FAILURE(PassErase(s.port, kBankMain, kMainSectors));
  for (auto [from, to] : {std::pair{0, 7}, {7, 12}, {12, 16}})
    EXPECT_EQ(SendShortFrame(s.port, 0xAA, Bytes(main.begin() + from, main.begin() + to)), kWriteOk);
  EXPECT_EQ(SendShortFrame(s.port, 0xAA, WordBytes(Checksum(main))), kWriteOk);
  EXPECT_EQ(ReadReply(s.port), Checksum(main));
  EXPECT_EQ(s.Indicator(), "0x01");
  Bytes expected = main;
  for (uint8_t b : WordBytes(Checksum(main))) expected.push_back(b);
  expected.push_back(0xFF);
  const Bytes bank0 = ReadFile(dir.path + "/bank0.bin");
  EXPECT_EQ(Bytes(bank0.begin(), bank0.begin() + static_cast<long>(expected.size())), expected);
}

TEST(LoaderSession, FrameWithAnotherStartByteIsNotWrittenOk) {
  Session s(Params(kOptMain, 8));
  ASSERT_TRUE(Synchronise(s.port));
  ASSERT_NO_FATAL_FAILURE(PassErase(s.port, kBankMain, kMainSectors));
  const auto result = SendShortFrame(s.port, 0xAB, Pattern(8, 14));
  ASSERT_TRUE(result);
  EXPECT_NE(*result, kWriteOk);
}

TEST(LoaderSession, DataBeyondTheErasedAreaIsRefusedAndNotProgrammed) {
  // The OGM area holds 0xC0000 bytes with the checksum word; this image is 8 bytes
  // too long, so its last block straddles the end and its checksum word lies beyond.
  const uint32_t room = kOgmErasedEnd - kOgmOffset;
  const Bytes ogm = Pattern(room + 8, 15);
  const ScratchDir dir;
  Session s(Params(kOptOgm, 0, ogm.size()), {"--dump", dir.path});
  ASSERT_TRUE(Synchronise(s.port));
  ASSERT_NO_FATAL_FAILURE(PassErase(s.port, kBankOgm, kOgmSectors));
  std::vector<uint8_t> results;
  for (size_t at = 0; at < ogm.size(); at += 1024) {
    const Bytes block(ogm.begin() + static_cast<long>(at), ogm.begin() + static_cast<long>(std::min(ogm.size(), at + 1024)));
    results.push_back(SendBlock(s.port, block).result.value_or(0));
  }
  EXPECT_EQ(std::count(results.begin(), results.end() - 1, kWriteOk), long(results.size() - 1));
  EXPECT_EQ(results.back(), kOutsideErased);
  EXPECT_EQ(SendBlock(s.port, WordBytes(Checksum(ogm))).result, kOutsideErased);
  // The reply covers what the erased area holds of the image.
  EXPECT_EQ(ReadReply(s.port), Checksum(Bytes(ogm.begin(), ogm.begin() + room)));
  EXPECT_EQ(s.Indicator(), "0x03");

  const Bytes bank1 = ReadFile(dir.path + "/bank1.bin");
  ASSERT_EQ(bank1.size(), size_t{0x200000});
  EXPECT_TRUE(std::equal(ogm.begin(), ogm.begin() + room, bank1.begin() + kOgmOffset));
  for (uint32_t at = kOgmErasedEnd; at < bank1.size(); ++at)
    ASSERT_EQ(bank1[at], sim::Flash::FreshByte(at)) << "bank 1 offset 0x" << std::hex << at;
}

struct EraseFaultCase {
  const char* name;
  std::string fault;
  uint32_t options;
  size_t reports;          // erase report bytes before the loader stops or finishes
  const char* indicator;   // "" when the loader goes on to the data
};
void PrintTo(const EraseFaultCase& c, std::ostream* os) { *os << c.name; }

class EraseFault : public testing::TestWithParam<EraseFaultCase> {};

TEST_P(EraseFault, StopsTheEraseReportOnlyWhenItMust) {
  const auto& c = GetParam();
  std::vector<std::string> args;
  if (!c.fault.empty()) args = {"--fault", c.fault};
  Session s(Params(kOptMain | c.options, 100), args);
  ASSERT_TRUE(Synchronise(s.port));
  const auto id = ReceiveIdReport(s.port);
  ASSERT_TRUE(id);
  const Bytes report = s.port.ReadUntilQuiet(kQuiet);
  Bytes counting(c.reports);
  std::iota(counting.begin(), counting.end(), uint8_t{1});
  EXPECT_EQ(report, counting);
  if (*c.indicator) {
    EXPECT_EQ(s.Indicator(), c.indicator) << s.board.Errors();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Main, EraseFault,
    testing::Values(
        EraseFaultCase{"EraseErrorIsToleratedByDefault", "erase-error=0:4", 0, kMainSectors, ""},
        EraseFaultCase{"EraseErrorStopsWithOptionBit7", "erase-error=0:4", kOptStopOnFlashError, 4, "0xEE"},
        EraseFaultCase{"VoltageErrorAlwaysStops", "erase-fail=0:4", 0, 4, "0xEE"},
        EraseFaultCase{"LockedSectorAlwaysStops", "locked=0:9", 0, 9, "0xEE"},
        EraseFaultCase{"SkippedUnlockLeavesTheFirstSectorLocked", "", kOptSkipUnlock, 0, "0xEE"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ProgramFaultCase {
  const char* name;
  std::string fault;
  uint32_t options;
  bool stops;
};
void PrintTo(const ProgramFaultCase& c, std::ostream* os) { *os << c.name; }

class ProgramFault : public testing::TestWithParam<ProgramFaultCase> {};

TEST_P(ProgramFault, StopsTheLoaderOrShowsInTheChecksum) {
  const auto& c = GetParam();
  const Bytes main = Pattern(64, 16);
  Session s(Params(kOptMain | c.options, main.size()), {"--fault", c.fault});
  ASSERT_TRUE(Synchronise(s.port));
  ASSERT_NO_FATAL_FAILURE(PassErase(s.port, kBankMain, kMainSectors));
  if (c.stops) {
    // The faulty word is in the first window: only credits come back (at most
    // the 16 bytes written), never a write result.
    s.port.Write(Bytes{0xAA, 64, 0, 0});
    s.port.Write(Bytes(main.begin(), main.begin() + 12));
    const Bytes answer = s.port.ReadUntilQuiet(kQuiet);
    EXPECT_LE(std::accumulate(answer.begin(), answer.end(), 0), 16);
    EXPECT_EQ(s.Indicator(), "0xEE");
  } else {
    const ImageResult image = SendImage(s.port, main);
    EXPECT_TRUE(image.blocksOk);
    ASSERT_TRUE(image.reply);
    EXPECT_NE(*image.reply, Checksum(main));
    EXPECT_EQ(s.Indicator(), "0x02");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Main, ProgramFault,
    testing::Values(ProgramFaultCase{"ProgramErrorIsLeftToTheChecksum", "program-fail=0:4", 0, false},
                    ProgramFaultCase{"ProgramErrorStopsWithOptionBit7", "program-fail=0:4", kOptStopOnFlashError, true},
                    ProgramFaultCase{"VoltageErrorAlwaysStops", "program-vpp=0:4", 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

struct SyncCase {
  const char* name;
  Bytes host;      // sent after the loader's own 0xAA
  Bytes expected;  // the loader's first bytes in answer
};
void PrintTo(const SyncCase& c, std::ostream* os) { *os << c.name; }

class Synchronisation : public testing::TestWithParam<SyncCase> {};

TEST_P(Synchronisation, EndsOnEitherSyncByteAndIgnoresOthers) {
  Session s(Params(kOptMain, 4));
  EXPECT_EQ(s.port.Read(milliseconds(3500)), kSyncRequest);  // sent once at start
  s.port.Write(GetParam().host);
  const Bytes answer = s.port.ReadUntilQuiet(kQuiet);
  ASSERT_GE(answer.size(), GetParam().expected.size());
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + static_cast<long>(GetParam().expected.size())),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Loader, Synchronisation,
    testing::Values(SyncCase{"RequestIsAnswered", {0x00, 0x55, kSyncRequest}, {kSyncReply, 0x00, 0xB1, 0x00, 0xB0, kBankMain}},
                    SyncCase{"ReplyEndsItSilently", {0x12, kSyncReply}, {0x00, 0xB1, 0x00, 0xB0, kBankMain}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace simtest
