// Line framing, faults parsing and the verification of a programmed bank.
#include <gtest/gtest.h>

#include "sim/Faults.h"
#include "sim/LineFormat.h"
#include "sim/Options.h"
#include "sim/Verify.h"

namespace sim {
namespace {

using Bytes = std::vector<uint8_t>;
const LineFormat k2400{2400, 8, 'N', 1}, k115200{115200, 8, 'N', 1};

TEST(LineFormat, ReceiverMakesOfACharacterWhatItsFramingAllows) {
  struct Case {
    const char* name;
    uint8_t sent;
    LineFormat from, to;
    Bytes received;
  };
  // In the parity case, 0x01 has one set bit, so its even parity bit is 1. That bit falls where an
  // 8N1 receiver samples the stop bit, which makes a valid frame.
  const Case cases[] = {
      {"same framing", 0xA5, k115200, k115200, {0xA5}},
      {"stop bits do not matter to a receiver", 0x3C, {9600, 8, 'N', 2}, {9600, 8, 'N', 1}, {0x3C}},
      {"a parity bit read as the stop bit", 0x01, {9600, 8, 'E', 1}, {9600, 8, 'N', 1}, {0x01}},
      {"too fast for the receiver: no start bit seen", 0x00, k115200, k2400, {}},
      {"slow zeros read fast: one long low character", 0x00, k2400, k115200, {0x00}},
      // 0x55 at 2400 has five falling edges; each starts a character of zeros at 115200.
      {"slow alternating bits read fast", 0x55, k2400, k115200, {0x00, 0x00, 0x00, 0x00, 0x00}},
      // At twice the rate the first half of the bits makes one character, the rest another.
      {"double rate reads two characters", 0x0F, {4800, 8, 'N', 1}, {9600, 8, 'N', 1}, {0xFE, 0x80}},
  };
  // Double-rate trace for 0x0F: each sent bit lasts two receiver bits, so the line reads 0 0 1 1 1
  // 1 1 1 1 1 0 0 0 0 0 0 0 0 1 1. The first start bit takes data 0 1 1 1 1 1 1 1, which is 0xFE
  // read LSB first. The low bit after its stop bit starts a second character with data 0 0 0 0 0 0
  // 0 1, which is 0x80.
  for (const Case& c : cases) EXPECT_EQ(Receive(c.sent, c.from, c.to), c.received) << c.name;
}

TEST(LineFormat, CharacterTimeIsTenBitTimes) {
  // Ten bits take 86805.5 ns at 115200 and 4166666.7 ns at 2400. The expected counts match these
  // as nanoseconds with the fraction dropped, not rounded.
  EXPECT_EQ(CharTime(115200).count(), 86805);
  EXPECT_EQ(CharTime(2400).count(), 4166666);
}

TEST(Faults, ParsesEveryDocumentedFormAndRefusesBadOnes) {
  struct Case {
    const char* entry;
    bool accepted;
  };
  const Case cases[] = {
      {"boot-naks=3", true},        {"boot-naks", false},          {"boot-naks=0", false},
      {"boot-silent", true},        {"boot-silent=1", false},      {"boot-answer=0x41", true},
      {"boot-answer=256", false},   {"boot-stop=5", true},         {"boot-reject=2@3", true},
      {"wrong-flash-id", true},     {"wrong-flash-id=0x00B000B0", true},
      {"erase-fail=0:102", true},   {"erase-fail=0:103", false},   {"erase-error=1:31", true},
      {"locked=1:32", false},       {"locked=2:0", false},         {"program-fail=0:0x1000", true},
      {"program-vpp=1:0x200000", false}, {"rx-drop=10", true},     {"rx-replace=10:0x66", true},
      {"rx-replace=10", false},     {"tx-corrupt=1", true},        {"tx-drop=-1", false},
      {"hang=sync", true},          {"hang=id", true},             {"hang=erase:5", true},
      {"hang=frame:3", true},       {"hang=checksum", true},       {"hang=frame", false},
      {"hang=later", false},        {"vanish", true},              {"vanish@0", false},
      {"no-such-fault", false},
  };
  // Add returns an empty string on success and a message otherwise. The cases bound bank 0 at
  // sector 102 and bank 1 at sector 31, and they refuse offset 0x200000 in bank 1, any bank 2, a
  // boot-answer above 255 and boot-naks=0.
  for (const Case& c : cases) {
    FaultPlan plan;
    EXPECT_EQ(plan.Add(c.entry).empty(), c.accepted) << c.entry;
  }
}

TEST(Faults, BoardSuffixLimitsAFaultToThatBoard) {
  FaultPlan plan;
  // An @n suffix limits the fault to board n, so board 1 gets no NAKs.
  ASSERT_EQ(plan.Add("boot-naks=2@2"), "");
  ASSERT_EQ(plan.Add("erase-fail=0:4"), "");
  EXPECT_EQ(plan.ForBoard(1).boot.naks, 0);
  EXPECT_EQ(plan.ForBoard(2).boot.naks, 2);
  // A fault without a suffix applies to each board asked for.
  for (int board : {1, 2, 3}) EXPECT_EQ(plan.ForBoard(board).flash.eraseFail, (std::vector<std::pair<int, int>>{{0, 4}}));
}

TEST(Faults, HelpDocumentsEveryFaultAndOptions) {
  const std::string help = Usage();
  for (const char* word : {"--link", "--boards", "--pace", "--adapter-latency", "--flash-timing", "--dump", "--verify-main",
                           "--verify-ogm", "--fault", "-v", "--help"})
    EXPECT_NE(help.find(word), std::string::npos) << word;
  // Every fault the parser takes is named in the help.
  for (const char* name : {"boot-naks", "boot-silent", "boot-answer", "boot-stop", "boot-reject", "wrong-flash-id",
                           "erase-fail", "erase-error", "locked", "program-fail", "program-vpp", "rx-drop",
                           "rx-replace", "rx-corrupt", "tx-drop", "tx-replace", "tx-corrupt", "hang", "vanish"}) {
    // Each fault name must appear as an entry indented by two spaces. Add, given the bare name,
    // may still refuse it for a missing value, but never as unknown.
    EXPECT_NE(help.find(std::string("  ") + name), std::string::npos) << name;
    FaultPlan plan;
    EXPECT_NE(plan.Add(name), "unknown fault '" + std::string(name) + "' (see --help)") << name;
  }
}

TEST(Options, ParsesTheCommandLine) {
  // Both the separate-value form and the =value form are used.
  const char* argv[] = {"morvex-board", "--link", "/tmp/x", "--boards=0", "--pace", "off", "--flash-timing",
                        "fast", "--dump", "d", "--verify-main", "m", "--verify-ogm=o", "--fault", "vanish", "-v", "--adapter-latency", "16"};
  Options o;
  ASSERT_EQ(ParseOptions(static_cast<int>(std::size(argv)), argv, o), "");
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.boards, 0);
  EXPECT_FALSE(o.pace);
  EXPECT_EQ(o.timing, FlashTiming::Fast);
  EXPECT_EQ(o.dumpDir, "d");
  EXPECT_EQ(o.verifyMain, "m");
  EXPECT_EQ(o.verifyOgm, "o");
  EXPECT_TRUE(o.faults.ForBoard(1).vanish);
  EXPECT_TRUE(o.verbose);
  EXPECT_EQ(o.adapterLatencyMs, 16);
  EXPECT_EQ(Options().adapterLatencyMs, 0) << "a native UART unless told otherwise";
  // The refused cases are a pace of maybe, a negative board count, a missing value, latencies of
  // -1 and 256, a unit suffix and an unknown option.
  for (std::vector<const char*> bad : {std::vector<const char*>{"b", "--pace", "maybe"},
                                       {"b", "--boards", "-1"},
                                       {"b", "--flash-timing"},
                                       {"b", "--adapter-latency", "-1"},
                                       {"b", "--adapter-latency", "256"},
                                       {"b", "--adapter-latency", "1ms"},
                                       {"b", "--frobnicate"}}) {
    Options other;
    EXPECT_NE(ParseOptions(static_cast<int>(bad.size()), bad.data(), other), "") << bad[1];
  }
}

TEST(Verify, ChecksumIsTheXorOfZeroPaddedLittleEndianWords) {
  // {1, 2, 3, 4, 5} gives the words 0x04030201 and 0x00000005 after zero padding, whose XOR is
  // 0x04030204. 1024 bytes of 0x5A make 256 equal words, which cancel in pairs.
  EXPECT_EQ(ImageChecksum({1, 2, 3, 4, 5}), 0x04030204u);
  EXPECT_EQ(ImageChecksum(Bytes(1024, 0x5A)), 0u);
  EXPECT_EQ(ImageChecksum({}), 0u);
}

TEST(Verify, FindsEveryKindOfDifference) {
  const Bytes file{1, 2, 3, 4, 5, 6};
  const ImageArea area{1, 0x100, 0x400};
  Bytes good(0x800, 0xFF);
  std::copy(file.begin(), file.end(), good.begin() + 0x100);
  // The 6-byte image is padded with zeros to 8 bytes, and its checksum word follows little-endian
  // at 0x108: 0x04030201 ^ 0x00000605 = 0x04030604.
  good[0x106] = good[0x107] = 0;  // padding
  const uint32_t sum = ImageChecksum(file);
  for (int i = 0; i < 4; ++i) good[0x108 + static_cast<size_t>(i)] = static_cast<uint8_t>(sum >> (8 * i));
  std::fill(good.begin() + 0x400, good.end(), 0x12);  // beyond the erased area: not looked at
  EXPECT_TRUE(VerifyImage(good, area, file).ok);

  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    const char* says;
  };
  const Case cases[] = {
      {"unerased before the image", 0x20, 0x00, "erased area"}, {"image byte", 0x103, 0x44, "image"},
      {"padding", 0x107, 0x01, "padding"},                      {"checksum word", 0x10A, 0x00, "checksum"},
      {"unerased after the image", 0x3FF, 0x7F, "erased area"},
  };
  // Each case spoils one byte of the good bank and expects the verdict to name that region. 0x20
  // lies before the image at 0x100, and 0x3FF is the last byte before the region left unchecked.
  for (const Case& c : cases) {
    Bytes bank = good;
    bank[c.at] = c.value;
    const Verdict v = VerifyImage(bank, area, file);
    EXPECT_FALSE(v.ok) << c.name;
    EXPECT_NE(v.text.find(c.says), std::string::npos) << c.name << ": " << v.text;
  }
  EXPECT_FALSE(VerifyImage(good, ImageArea{1, 0x3F0, 0x400}, file).ok) << "image beyond the erased area";
}

}  // namespace
}  // namespace sim
