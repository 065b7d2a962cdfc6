// Flash identification and the erase loop, fed by report bytes from the other end
// of a pseudo-terminal.
#include <gtest/gtest.h>

#include "tests/session/harness/EngineHarness.h"
#include "tests/session/harness/PtyPeer.h"

namespace {

using Bytes = PtyPeer::Bytes;
constexpr uint8_t kMarker = 0xEE;  // sent after the reports; must stay unread

// The default id bytes 00 B1 00 B0 match the 0x00B100B0 that Run gives both flash ids. The bank
// code follows them, then the erase report bytes.
Bytes Report(uint8_t bankCode, Bytes erase, Bytes id = {0x00, 0xB1, 0x00, 0xB0}) {
  id.push_back(bankCode);
  id.insert(id.end(), erase.begin(), erase.end());
  return id;
}

// Both ends are included: Count(1, 3) is {1, 2, 3}.
Bytes Count(int from, int to) {
  Bytes out;
  for (int k = from; k <= to; ++k) out.push_back(static_cast<uint8_t>(k));
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

const std::string kBank0 = "SHARP(LRS1806-Bank0) Flash memory Detected";
const std::string kBank1 = "SHARP(LRS1806-Bank1) Flash memory Detected";
const std::string kErased = "Erasing Flash. Done (#)";

struct EraseCase {
  const char* name;
  int openImages;  // the pass is 0: with both open it erases the OGM bank
  Bytes line;
  bool stop;
  int result;
  // Counts the bytes after the point where the engine stopped reading, marker included, so 1 means
  // the loop read exactly up to the marker.
  int leftOver;  // bytes still unread afterwards
  std::vector<std::string> events;
};

class FlashErase : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(peer.SlavePath().empty()); }

  // Runs the identification and erase of pass 0 against these line bytes.
  int Run(int openImages, const Bytes& line, bool stop = false) {
    // Each run resets these fields, so the cases sharing one engine carry no state from one to the
    // next.
    CDownloadSession& engine = h.Engine();
    EXPECT_TRUE(h.OpenLine(peer.SlavePath()));
    engine.m_nOpenImages = openImages;
    engine.m_nFlashId1 = engine.m_nFlashId2 = 0x00B100B0;
    engine.m_nMainBank = engine.m_nOgmBank = 0;  // as a new engine has them
    engine.m_bStopRequest = stop ? 1 : 0;
    // Cleared before the bytes are sent, so Events() and Titles() hold this run's records only.
    h.ClearRecords();
    EXPECT_TRUE(peer.Send(line));
    // The erase runs on the harness's worker thread, and its return value is passed back here.
    return h.RunOnWorker([&engine] { return engine.IdentifyAndErase(0); });
  }

  int LeftInLine() {
    int count = 0;
    uint8_t byte = 0;
    while (h.Engine().ReadByteTimeout(100, &byte)) ++count;
    return count;
  }

  EngineHarness h;
  PtyPeer peer;
};

TEST_F(FlashErase, EraseLoopFollowsTheReportBytesAsTheyCome) {
  const Bytes mark = {kMarker};
  // The main bank takes 103 reports and the OGM bank 26. In "another flash", 104 bytes are left:
  // the bank code is read and logged, then neither the 103 erase bytes nor the marker. A stop
  // request leaves the same 104.
  const EraseCase cases[] = {
      {"main bank: 103 reports", 1, Join({Report(0x80, Count(1, 103)), mark}), false, 1, 1,
       {Log(kBank0), Log(kErased)}},
      {"OGM bank: 26 reports", 3, Join({Report(0x81, Count(1, 26)), mark}), false, 1, 1,
       {Log(kBank1), Log(kErased)}},
      {"a byte 0 moves the position back", 3, Join({Report(0x81, Count(1, 10)), {0}, Count(1, 26), mark}),
       false, 1, 1, {Log(kBank1), Log(kErased)}},
      {"a byte of N or more keeps the position and still counts a step", 3,
       Join({Report(0x81, Count(1, 10)), {26}, Count(12, 26), mark}), false, 1, 1,
       {Log(kBank1), Log(kErased)}},
      {"N + 1 bytes above N end the loop", 3, Join({Report(0x81, Bytes(27, 0xFF)), mark}), false, 1, 1,
       {Log(kBank1), Log(kErased)}},
      {"an unknown bank code goes on with the bank indexes it had", 3,
       Join({Report(0x42, Count(1, 103)), mark}), false, 1, 1,
       {Log("Unkown Flash memory Detected"), Log(kErased)}},
      {"another flash", 1, Join({Report(0x80, Count(1, 103), {0x00, 0xB1, 0x00, 0xB1}), mark}), false, 0,
       104,
       {Log(kBank0), Warning("Mismatched Target Flash."), Log("Mismatched Target Flash."),
        Log("This Program is available for SHARP LRS1806")}},
      {"a stop request reads no erase report", 1, Join({Report(0x80, Count(1, 103)), mark}), true, 0, 104,
       {Log(kBank0)}},
  };
  for (const EraseCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Run(c.openImages, c.line, c.stop), c.result);
    EXPECT_EQ(LeftInLine(), c.leftOver);
    EXPECT_EQ(MaskTimes(h.Events()), c.events);
  }
}

TEST_F(FlashErase, EachSectorShowsInBarAndTitleThenTheFixedTitleReturns) {
  // The reports 1 to 3, then 0, then 1 to 26 make 30 "Erased" titles. The bar is 100 * position /
  // 26 in whole numbers, so position 1 shows 3 and position 26 shows 100.
  ASSERT_EQ(Run(3, Join({Report(0x81, Count(1, 3)), {0}, Count(1, 26)})), 1);
  const auto titles = h.Titles();
  const auto bars = h.BarAtTitles();
  std::vector<std::string> shown;
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i].rfind("Erased", 0) == 0) shown.push_back(titles[i] + " / " + bars[i]);
  ASSERT_EQ(shown.size(), 3u + 1u + 26u);
  EXPECT_EQ(shown[0], "Erased   1 sect / 3|Erased Flash :  1 sectors");
  EXPECT_EQ(shown[3], "Erased   0 sect / 0|Erased Flash :  0 sectors");
  EXPECT_EQ(shown.back(), "Erased  26 sect / 100|Erased Flash : 26 sectors");
  // After the loop the title goes back to the fixed one.
  EXPECT_EQ(titles.back(), kFixedTitle);
  EXPECT_EQ(h.View().ProgressText(), QStringLiteral("Erasing FLASH Done !"));
}

TEST_F(FlashErase, MinimisedWindowShowsTheEraseInTheTitleOnly) {
  // While minimised the bar stays at 0 with the bank message, and only the title counts the 26
  // sectors.
  h.View().SetIconic(true);
  ASSERT_TRUE(h.Engine().IsIconic());
  ASSERT_EQ(Run(3, Report(0x81, Count(1, 26))), 1);
  const auto titles = h.Titles();
  const auto bars = h.BarAtTitles();
  int erased = 0;
  for (size_t i = 0; i < titles.size(); ++i) {
    if (titles[i].rfind("Erased", 0) != 0) continue;
    ++erased;
    EXPECT_EQ(bars[i], "0|" + kBank1) << titles[i];
  }
  EXPECT_EQ(erased, 26);
}

TEST_F(FlashErase, SilenceIsReportedAsItsStep) {
  struct Case {
    Bytes line;
    std::vector<std::string> events;
  } const cases[] = {
      {{0x00, 0xB1}, {Warning("Receiving flash ID failed."), Log("Receiving flash ID failed.")}},
      {Report(0x80, Count(1, 50)), {Log(kBank0), Warning("Flash Erasing Error !"), Log("Flash Erasing Error !")}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(1, c.line), 0);
    EXPECT_EQ(h.Events(), c.events);
    // The fixed title comes back even when the run fails.
    EXPECT_EQ(h.View().Title(), QString::fromLatin1(kFixedTitle));
  }
}

}  // namespace
