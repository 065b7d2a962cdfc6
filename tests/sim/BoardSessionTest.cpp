// Whole sessions against the twin process, with the real loader on its CPU.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "tests/sim/ScriptedHost.h"

namespace simtest {
namespace {

// Bank offsets for ExpectBankHolds: the ogm image begins at kOgmOffset in bank 1, the main image
// at 0 in bank 0, and each bank is compared up to its erased end.
constexpr uint32_t kOgmOffset = 0xE0000, kOgmErasedEnd = 0x1A0000, kMainErasedEnd = 0x600000;

Bytes Loader() { return ReadFile(MORVEX_LOADER_BIN); }

// Fast settings first, then the test's extra arguments.
std::vector<std::string> FastBoard(std::vector<std::string> more = {}) {
  std::vector<std::string> args{"--pace", "off", "--flash-timing", "zero", "-v"};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Like the host's detection tick: keep trying until the board answers (a board
// that has just started, or is still verifying the previous one, may take a
// while on a loaded machine).
Bytes DetectUntilAck(HostPort& port) {
  Bytes answer;
  // Up to 30 tries; the last answer is returned, so a failing assert shows what the board said.
  for (int attempt = 0; attempt < 30 && answer != Bytes{kAck}; ++attempt) answer = Detect(port);
  return answer;
}

// Detection, loader and synchronisation: the loader is running and listening.
void StartLoader(BoardProcess& board, HostPort& port, const RunParameters& params) {
  ASSERT_EQ(DetectUntilAck(port), Bytes{kAck}) << board.Errors();
  ASSERT_TRUE(SendLoader(port, Loader(), params)) << board.Errors();
  ASSERT_TRUE(Synchronise(port)) << board.Errors();
}

// Where the image, its padding and its checksum word lie, erased bytes around them.
void ExpectBankHolds(const Bytes& bank, uint32_t offset, uint32_t erasedEnd, const Bytes& file) {
  // Rounded up to a whole word: 5001 bytes give 5004, so bytes 5001 to 5003 are 0 and the checksum
  // word, low byte first, fills 5004 to 5007.
  const size_t padded = (file.size() + 3) & ~size_t{3};
  const uint32_t sum = Checksum(file);
  Bytes expected(erasedEnd, 0xFF);
  std::copy(file.begin(), file.end(), expected.begin() + offset);
  std::fill(expected.begin() + static_cast<long>(offset + file.size()), expected.begin() + static_cast<long>(offset + padded), 0);
  for (int i = 0; i < 4; ++i) expected[offset + padded + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
  ASSERT_GE(bank.size(), erasedEnd);
  // Only the first erasedEnd bytes of the bank are compared; the assert above makes sure there are
  // that many.
  const auto mismatch = std::mismatch(expected.begin(), expected.end(), bank.begin());
  EXPECT_EQ(mismatch.first, expected.end()) << "first difference at offset 0x" << std::hex
                                            << (mismatch.first - expected.begin());
}

TEST(BoardSession, ProgramsBothBanksWhereTheContractPutsThem) {
  const std::string dir = TempDir();
  BoardProcess board(FastBoard({"--dump", dir}));
  HostPort port(board.Port());
  // Neither size is a multiple of 4, so both banks carry padding.
  const Bytes main = Pattern(5001, 1), ogm = Pattern(3003, 2);
  StartLoader(board, port, ParametersFor(&main, &ogm));

  // The ogm bank is programmed first, then main, within one loader run.
  const PassResult ogmPass = ProgramBank(port, ogm, kOgmSectors);
  ASSERT_TRUE(ogmPass.id) << board.Errors();
  EXPECT_EQ(ogmPass.id->id, kFlashId);
  EXPECT_EQ(ogmPass.id->bank, kBankOgm);
  // The erase report is expected to count 1, 2 and so on up to kOgmSectors.
  Bytes counting(kOgmSectors);
  for (int i = 0; i < kOgmSectors; ++i) counting[static_cast<size_t>(i)] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(ogmPass.erase, counting);
  EXPECT_TRUE(ogmPass.image.blocksOk);
  EXPECT_EQ(ogmPass.image.reply, Checksum(ogm));

  const PassResult mainPass = ProgramBank(port, main, kMainSectors);
  ASSERT_TRUE(mainPass.id);
  EXPECT_EQ(mainPass.id->bank, kBankMain);
  EXPECT_EQ(mainPass.erase.size(), size_t{kMainSectors});
  EXPECT_EQ(mainPass.image.reply, Checksum(main));
  EXPECT_EQ(port.ReadUntilQuiet(milliseconds(300)), Bytes{});  // the finished loader stays silent

  // The dumps are read only after the board process has ended with 0.
  ASSERT_EQ(board.Wait(milliseconds(30'000)), 0) << board.Errors();
  EXPECT_NE(board.Output().find("board 1: indicator 0x01"), std::string::npos) << board.Output();
  ExpectBankHolds(ReadFile(dir + "/bank0.bin"), 0, kMainErasedEnd, main);
  const Bytes bank1 = ReadFile(dir + "/bank1.bin");
  ExpectBankHolds(bank1, kOgmOffset, kOgmErasedEnd, ogm);
  // Sectors the loader does not erase keep what a new board holds.
  EXPECT_EQ(std::count(bank1.begin() + kOgmErasedEnd, bank1.end(), 0xFF), 0);
  std::filesystem::remove_all(dir);
}

// Runs a session up to the end of the main image's erase report.
struct MainOnly {
  explicit MainOnly(std::vector<std::string> args = {}) : board(FastBoard(std::move(args))), port(board.Port()) {}
  void Start(const Bytes& main) { StartLoader(board, port, ParametersFor(&main, nullptr)); }
  void ToData(const Bytes& main) {
    Start(main);
    const auto id = ReceiveIdReport(port);
    ASSERT_TRUE(id) << board.Errors();
    ASSERT_EQ(ReceiveEraseReport(port, kMainSectors).size(), size_t{kMainSectors}) << board.Errors();
  }
  BoardProcess board;
  HostPort port;
};

// 1 << 20 = 1048576 and 700 × 1024 = 716800 bytes, the sizes looked for in the ok lines below.
TEST(BoardSession, MegabyteMainAndOgmImagesPassTheTwinsVerification) {
  const std::string dir = TempDir();
  const Bytes main = Pattern(1 << 20, 3), ogm = Pattern(700 * 1024, 4);
  WriteFile(dir + "/main.axf", main);
  WriteFile(dir + "/ogm.ogm", ogm);
  BoardProcess board(FastBoard({"--verify-main", dir + "/main.axf", "--verify-ogm", dir + "/ogm.ogm"}));
  HostPort port(board.Port());
  StartLoader(board, port, ParametersFor(&main, &ogm));
  EXPECT_EQ(ProgramBank(port, ogm, kOgmSectors).image.reply, Checksum(ogm));
  EXPECT_EQ(ProgramBank(port, main, kMainSectors).image.reply, Checksum(main));
  EXPECT_EQ(board.Wait(milliseconds(30'000)), 0) << board.Output();
  const std::string out = board.Output();
  EXPECT_NE(out.find("board 1: indicator 0x01; main ok (1048576 bytes"), std::string::npos) << out;
  EXPECT_NE(out.find("; ogm ok (716800 bytes"), std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

TEST(BoardSession, OneCorruptedCharacterOnTheLineFailsTheVerification) {
  const std::string dir = TempDir();
  const Bytes main = Pattern(20000, 5);
  WriteFile(dir + "/main.axf", main);
  // Character 5000 from the host lands in the image data of the fifth block.
  BoardProcess board(FastBoard({"--verify-main", dir + "/main.axf", "--fault", "rx-corrupt=5000"}));
  HostPort port(board.Port());
  StartLoader(board, port, ParametersFor(&main, nullptr));
  // With carryOn the pass must still reach a checksum reply, as the assert on reply below
  // requires.
  const PassResult pass = ProgramBank(port, main, kMainSectors, /*carryOn=*/true);
  EXPECT_FALSE(pass.image.blocksOk) << "the block's data sum no longer matches";
  ASSERT_TRUE(pass.image.reply) << board.Errors();
  EXPECT_NE(*pass.image.reply, Checksum(main));
  // Exit code 1 here, where a verified run gives 0.
  EXPECT_EQ(board.Wait(milliseconds(30'000)), 1);
  EXPECT_NE(board.Output().find("indicator 0x02; main MISMATCH: image differs"), std::string::npos) << board.Output();
  std::filesystem::remove_all(dir);
}

TEST(BoardSession, EachBoardOfARunStartsFreshAtItsBootProgram) {
  const std::string dir = TempDir();
  const Bytes main = Pattern(3000, 15);
  WriteFile(dir + "/main.axf", main);
  // The second board's flash refuses one word: only it fails the verification.
  BoardProcess board(FastBoard({"--boards", "2", "--verify-main", dir + "/main.axf", "--fault", "program-fail=0:0x10@2"}));
  HostPort port(board.Port());
  // Each board goes through detection, loader and synchronisation from the start; only board 1's
  // checksum reply matches.
  for (int n = 1; n <= 2; ++n) {
    ASSERT_EQ(DetectUntilAck(port), Bytes{kAck}) << "board " << n;
    ASSERT_TRUE(SendLoader(port, Loader(), ParametersFor(&main, nullptr)));
    ASSERT_TRUE(Synchronise(port));
    const PassResult pass = ProgramBank(port, main, kMainSectors);
    EXPECT_EQ(pass.image.reply == Checksum(main), n == 1) << "board " << n;
  }
  EXPECT_EQ(board.Wait(milliseconds(30'000)), 1);
  const std::string out = board.Output();
  EXPECT_NE(out.find("board 1: indicator 0x01; main ok"), std::string::npos) << out;
  EXPECT_NE(out.find("board 2: indicator 0x02; main MISMATCH: image differs at bank 0 offset 0x000010"),
            std::string::npos) << out;
  std::filesystem::remove_all(dir);
}

// The contract lets a host keep fewer than 16 bytes in flight: one data byte per
// credit must not stall the loader, which credits each within a bounded time.
TEST(BoardSession, HostWithAOneByteWindowProgramsTheImage) {
  const std::string dir = TempDir();
  const Bytes main = Pattern(61, 16);  // one block frame and the checksum frame
  WriteFile(dir + "/main.axf", main);
  for (const char* pace : {"off", "on"}) {
    SCOPED_TRACE(pace);
    BoardProcess board({"--pace", pace, "--flash-timing", "zero", "-v", "--verify-main", dir + "/main.axf"});
    HostPort port(board.Port());
    StartLoader(board, port, ParametersFor(&main, nullptr));
    // kOneByte pacing keeps a single data byte in flight per credit.
    const PassResult pass = ProgramBank(port, main, kMainSectors, false, Pacing::kOneByte);
    EXPECT_TRUE(pass.image.blocksOk) << board.Errors();
    EXPECT_EQ(pass.image.reply, Checksum(main)) << board.Errors();
    EXPECT_EQ(board.Wait(milliseconds(10'000)), 0) << board.Output();
    EXPECT_NE(board.Output().find("board 1: indicator 0x01; main ok (61 bytes"), std::string::npos) << board.Output();
  }
  std::filesystem::remove_all(dir);
}

TEST(BoardSession, HostIgnoringTheCreditWindowOverrunsTheFifo) {
  MainOnly s;
  const Bytes main = Pattern(2048, 6);
  s.ToData(main);
  // kNoWindow sends the whole 1024-byte block without waiting for credits.
  const BlockResult r = SendBlock(s.port, Bytes(main.begin(), main.begin() + 1024), Pacing::kNoWindow);
  EXPECT_FALSE(r.credited && r.result == kWriteOk);
  EXPECT_FALSE(r.credited) << "lost characters are never credited";
  EXPECT_NE(s.board.Errors().find("receive FIFO overrun"), std::string::npos);
}

TEST(BoardSession, WrongDataSumIsAnsweredWith0x66) {
  MainOnly s;
  const Bytes main = Pattern(2048, 7);
  s.ToData(main);
  // With badSum the block is still credited but answered with kBadSum.
  const BlockResult r = SendBlock(s.port, Bytes(main.begin(), main.begin() + 1024), Pacing::kWindow, /*badSum=*/true);
  EXPECT_TRUE(r.credited);
  EXPECT_EQ(r.result, kBadSum);
}

TEST(BoardSession, BootProgramAnswersDetectionAsFaultsSay) {
  struct Case {
    const char* name;
    std::vector<std::string> faults;
    Bytes setup;
    Bytes answers;
  };
  const Case cases[] = {
      {"plain", {}, SetupFrame(), {kAck}},
      {"NAKs first", {"--fault", "boot-naks=3"}, SetupFrame(), {kNak, kNak, kNak, kAck}},
      {"bad check", {}, SetupFrame(7, false), {}},
      {"silent board", {"--fault", "boot-silent"}, SetupFrame(), {}},
      {"odd answer", {"--fault", "boot-answer=0x42"}, SetupFrame(), {0x42}},
  };
  for (const Case& c : cases) {
    BoardProcess board(FastBoard(c.faults));
    HostPort port(board.Port());
    EXPECT_EQ(Detect(port, c.setup), c.answers) << c.name;
  }
}

TEST(BoardSession, LoaderDownloadSurvivesNaksBeforeEachAck) {
  BoardProcess board(FastBoard({"--fault", "boot-naks=2"}));
  HostPort port(board.Port());
  const Bytes main = Pattern(100, 8);
  // boot-naks=2 shows as two NAKs before the ACK.
  EXPECT_EQ(Detect(port), (Bytes{kNak, kNak, kAck}));
  ASSERT_TRUE(SendLoader(port, Loader(), ParametersFor(&main, nullptr)));
  ASSERT_TRUE(Synchronise(port));
  const auto id = ReceiveIdReport(port);
  ASSERT_TRUE(id);
  EXPECT_EQ(id->id, kFlashId);
}

TEST(BoardSession, WrongFlashIdentificationRestartsTheLoader) {
  MainOnly s({"--fault", "wrong-flash-id"});
  s.Start(Pattern(100, 9));
  // Within 3.5 s the board sends kSyncRequest again instead of the identification report, then
  // nothing for a second.
  EXPECT_EQ(s.port.Read(milliseconds(3500)), kSyncRequest) << "a new 0xAA instead of the report";
  EXPECT_EQ(s.port.Read(milliseconds(1000)), std::nullopt) << "then silence";
}

TEST(BoardSession, EraseFailureStopsTheEraseReport) {
  MainOnly s({"--fault", "erase-fail=0:5"});
  s.Start(Pattern(100, 10));
  ASSERT_TRUE(ReceiveIdReport(s.port));
  // erase-fail=0:5 cuts the report after 1 to 5; the board still exits 0, reporting indicator
  // 0xEE.
  EXPECT_EQ(ReceiveEraseReport(s.port, kMainSectors), (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(s.board.Wait(milliseconds(5000)), 0);
  EXPECT_NE(s.board.Output().find("board 1: indicator 0xEE"), std::string::npos) << s.board.Output();
}

TEST(BoardSession, FrozenLoaderLeavesTheHostWaitingWhereTheStageSays) {
  const Bytes main = Pattern(4096, 13);
  const Bytes block(main.begin(), main.begin() + 1024);
  // How long each check waits for a character before taking silence.
  const auto quiet = milliseconds(1000);
  struct Case {
    const char* stage;
    std::function<void(MainOnly&)> expect;  // from the loader's start on
  };
  // Each stage freezes the loader at a different point; each expect goes as far as the host can
  // and then finds silence.
  const Case cases[] = {
      {"hang=sync", [&](MainOnly& s) { EXPECT_FALSE(ReceiveIdReport(s.port)); }},
      {"hang=id",
       [&](MainOnly& s) {
         EXPECT_TRUE(ReceiveIdReport(s.port));
         EXPECT_EQ(s.port.Read(quiet), std::nullopt) << "no erase report";
       }},
      {"hang=erase:3",
       [&](MainOnly& s) {
         ASSERT_TRUE(ReceiveIdReport(s.port));
         // With hang=erase:3, erase bytes 1 and 2 arrive, then silence.
         EXPECT_EQ(s.port.Read(quiet), 1);
         EXPECT_EQ(s.port.Read(quiet), 2);
         EXPECT_EQ(s.port.Read(quiet), std::nullopt);
       }},
      {"hang=frame:2",
       [&](MainOnly& s) {
         ASSERT_TRUE(ReceiveIdReport(s.port));
         ASSERT_EQ(ReceiveEraseReport(s.port, kMainSectors).size(), size_t{kMainSectors});
         EXPECT_EQ(SendBlock(s.port, block).result, kWriteOk);
         // With hang=frame:2, the first block is written and the second is never credited.
         EXPECT_FALSE(SendBlock(s.port, block).credited);
       }},
      {"hang=checksum",
       [&](MainOnly& s) {
         ASSERT_TRUE(ReceiveIdReport(s.port));
         ASSERT_EQ(ReceiveEraseReport(s.port, kMainSectors).size(), size_t{kMainSectors});
         // 4096 bytes make four 1024-byte blocks, all written before the checksum frame.
         for (size_t at = 0; at < main.size(); at += 1024)
           ASSERT_EQ(SendBlock(s.port, Bytes(main.begin() + long(at), main.begin() + long(at + 1024))).result, kWriteOk);
         const uint32_t sum = Checksum(main);
         EXPECT_EQ(SendBlock(s.port, {uint8_t(sum), uint8_t(sum >> 8), uint8_t(sum >> 16), uint8_t(sum >> 24)}).result,
                   kWriteOk);
         EXPECT_EQ(s.port.Read(quiet), std::nullopt) << "no checksum reply";
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stage);
    MainOnly s({"--fault", c.stage});
    s.Start(main);
    c.expect(s);
    // Every stage must log the frozen CPU.
    EXPECT_NE(s.board.Errors().find("cpu: frozen"), std::string::npos);
  }
}

TEST(BoardSession, PacedLineMovesCharactersAtTheWireRate) {
  BoardProcess board({"--pace", "on", "--flash-timing", "zero"});
  HostPort port(board.Port());
  const Bytes main = Pattern(2048, 14);
  StartLoader(board, port, ParametersFor(&main, nullptr));
  ASSERT_TRUE(ReceiveIdReport(port));
  ASSERT_EQ(ReceiveEraseReport(port, kMainSectors).size(), size_t{kMainSectors});
  const auto start = std::chrono::steady_clock::now();
  const ImageResult r = SendImage(port, main);
  // Two 1 KiB frames and the checksum frame: 2060 characters of 10 bits at 115200 baud.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(2060 * 10 * 1000 / 115200));
  EXPECT_EQ(r.reply, Checksum(main));
}

TEST(BoardSession, AdapterHandsTheBoardsCharactersOverOnItsTimer) {
  constexpr int kLatencyMs = 5;
  BoardProcess board({"--pace", "on", "--flash-timing", "zero", "--adapter-latency", std::to_string(kLatencyMs)});
  HostPort port(board.Port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(DetectUntilAck(port), Bytes{kAck}) << board.Errors();
  // Even the single ACK of detection waits out the 5 ms adapter latency.
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(kLatencyMs)) << "the ACK waited in the adapter";
  // Every credit now waits in the adapter too: the window still carries the whole image.
  const Bytes main = Pattern(2048, 15);
  ASSERT_TRUE(SendLoader(port, Loader(), ParametersFor(&main, nullptr))) << board.Errors();
  ASSERT_TRUE(Synchronise(port)) << board.Errors();
  ASSERT_TRUE(ReceiveIdReport(port));
  ASSERT_EQ(ReceiveEraseReport(port, kMainSectors).size(), size_t{kMainSectors});
  EXPECT_EQ(SendImage(port, main).reply, Checksum(main)) << board.Errors();
}

TEST(BoardSession, HostAtTheWrongRateIsNotUnderstood) {
  BoardProcess board(FastBoard());
  HostPort port(board.Port(), B9600);
  Bytes detection{kProbe};
  const Bytes setup = SetupFrame();
  detection.insert(detection.end(), setup.begin(), setup.end());
  port.Write(detection);
  // The hand-written detection at 9600 baud gets no answer within 700 ms; Detect must then get
  // ACK.
  EXPECT_EQ(port.Read(milliseconds(700)), std::nullopt);
  EXPECT_EQ(Detect(port), Bytes{kAck}) << "the same bytes at 2400 baud";
}

TEST(BoardSession, StopSignalIsTakenOnce) {
  BoardProcess board(FastBoard());
  EXPECT_EQ(board.Stop(), 0);
  const std::string errors = board.Errors();
  size_t told = 0;
  // Each hit moves the search one past it, so every occurrence counts once.
  for (size_t at = errors.find("line: told to stop"); at != std::string::npos; at = errors.find("line: told to stop", at + 1))
    ++told;
  EXPECT_EQ(told, 1u) << "the line kept waking for the same signal";
}

TEST(BoardSession, VanishingLinkIsGoneOnceTheLoaderRuns) {
  const std::string dir = TempDir();
  const std::string link = dir + "/ttyBoard";
  BoardProcess board(FastBoard({"--link", link, "--fault", "vanish"}));
  ASSERT_TRUE(std::filesystem::is_symlink(link));
  HostPort port(link);
  const Bytes main = Pattern(100, 12);
  ASSERT_EQ(Detect(port), Bytes{kAck});
  ASSERT_TRUE(SendLoader(port, Loader(), ParametersFor(&main, nullptr)));
  // The port opened before the link vanished still carries the sync request.
  EXPECT_EQ(port.Read(milliseconds(500)), kSyncRequest) << "the open port still works";
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link)));
  // Opening by the vanished link throws.
  EXPECT_THROW(HostPort again(link), std::runtime_error);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace simtest
