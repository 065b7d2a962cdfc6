// The loader download as the boot program sees it, played from the other end of a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <map>

#include "loader/LoaderTable.h"
#include "session/SessionProtocol.h"
#include "tests/session/harness/EngineHarness.h"
#include "tests/session/harness/PtyPeer.h"

namespace {

using Bytes = PtyPeer::Bytes;
// Single-byte answers of the boot program model; each non-empty frame gets kAckByte unless
// answerOf says otherwise.
constexpr uint8_t kAckByte = 0x06;
constexpr uint8_t kNakByte = 0x15;

// The boot program's side: frames of a length byte, payload and XOR check, each
// answered with ACK unless told otherwise; the frame of length 0 ends the loader.
struct BootProgram {
  // Bytes sent instead of a lone ACK, keyed by the index of the non-empty frame counted from 0; an
  // empty entry sends nothing, so the host meets silence after that frame.
  std::map<int, Bytes> answerOf;
  // When set, this engine's stop flag is raised as the last loader frame arrives, before its ACK
  // goes back, so the engine sees the stop while waiting for that ACK.
  CDownloadSession* stopBeforeLastAck = nullptr;
  size_t frameCount = 0;  // frames of the loader, for stopBeforeLastAck

  // Payload of each non-empty frame in arrival order, without its length and check bytes.
  std::vector<Bytes> payloads;
  // Frames whose check did not match are still stored and answered, so tests check this count on
  // its own.
  int badChecks = 0;
  bool endFrame = false;
  // Holds bytes until a whole frame is in, since the line may split a frame across reads or bring
  // several in one.
  Bytes pending;

  Bytes operator()(const Bytes& arrived) {
    Bytes out;
    pending.insert(pending.end(), arrived.begin(), arrived.end());
    // A frame is complete once its length byte, its payload and its check byte are here: a 30-byte
    // payload needs 32 bytes.
    while (!pending.empty() && pending.size() >= size_t{pending[0]} + 2u) {
      const size_t length = pending[0];
      uint8_t check = 0;
      // The check is the XOR of the length byte and every payload byte, compared with the byte
      // right after the payload.
      for (size_t i = 0; i <= length; ++i) check ^= pending[i];
      if (check != pending[length + 1]) ++badChecks;
      if (length == 0) {
        endFrame = true;
      } else {
        // Taken before the payload is stored, so the first frame has index 0, as in answerOf.
        const int index = static_cast<int>(payloads.size());
        payloads.emplace_back(pending.begin() + 1, pending.begin() + 1 + static_cast<long>(length));
        if (stopBeforeLastAck && payloads.size() == frameCount) stopBeforeLastAck->m_bStopRequest = 1;
        const auto special = answerOf.find(index);
        const Bytes answer = special != answerOf.end() ? special->second : Bytes{kAckByte};
        out.insert(out.end(), answer.begin(), answer.end());
      }
      // Drops the handled frame; the loop goes on with any further complete frame already pending.
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(length) + 2);
    }
    return out;
  }
};

Bytes LoaderBytes() {
  return Bytes(loader::kLoaderImages[0], loader::kLoaderImages[0] + loader::kLoaderLengths[0]);
}

// Ceiling of the loader length over 30-byte payloads, e.g. a 95-byte loader gives (95 + 29) / 30 =
// 4 frames.
size_t LoaderFrames() { return (loader::kLoaderLengths[0] + 29) / 30; }

// Line bytes of the first n loader frames.
size_t FrameBytes(size_t n) {
  size_t total = 0;
  // Each frame is its payload of at most 30 bytes plus the length and check bytes: for 95 bytes
  // and n = 4, 32 + 32 + 32 + 7 = 103.
  for (size_t i = 0; i < n; ++i) total += std::min<size_t>(30, loader::kLoaderLengths[0] - 30 * i) + 2;
  return total;
}

// Waits until the peer has read `bytes`, then up to 100 ms longer so that anything
// the host wrote beyond them (an end frame of two bytes that must not come) shows too.
void WaitForLine(const PtyPeer& peer, size_t bytes) {
  peer.WaitReceived(bytes, 5000);
  // The second wait normally times out; its result is ignored.
  peer.WaitReceived(bytes + 2, 100);
}

// Low byte first: 0x813 at offset 4 becomes 13 08 00 00 in bytes 4 to 7.
void PutLe(Bytes& at, size_t offset, uint32_t word) {
  for (int i = 0; i < 4; ++i) at[offset + i] = static_cast<uint8_t>(word >> (8 * i));
}

class LoaderDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.SlavePath().empty());
    ASSERT_TRUE(h.OpenLine(peer.SlavePath()));
    // Drops what opening the line recorded, so each test sees only the download's own records.
    h.ClearRecords();
    boot.frameCount = LoaderFrames();
  }

  int Run() {
    // The peer answers before the download starts. Stop comes only after all frames and the
    // two-byte end frame, so boot is complete when the test reads it.
    peer.Start([this](const Bytes& arrived) { return boot(arrived); });
    const int result = h.RunOnWorker([this] { return h.Engine().DownloadLoader(); });
    WaitForLine(peer, FrameBytes(LoaderFrames()) + 2);
    peer.Stop();
    return result;
  }

  EngineHarness h;
  PtyPeer peer;
  BootProgram boot;
};

TEST_F(LoaderDownload, FramesCarryTheImageWithTheRunParametersInTheFirstOnly) {
  CDownloadSession& engine = h.Engine();
  engine.m_nOpenImages = 3;
  engine.m_bCheckChecksum = 1;
  engine.m_nMainLength = 1025;
  engine.m_nOgmLength = 700 * 1024;
  // More than 30 bytes means at least two frames, and the words at offsets 4 to 19 all lie in the
  // first one.
  ASSERT_GT(loader::kLoaderLengths[0], 30u);

  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(boot.badChecks, 0);
  EXPECT_TRUE(boot.endFrame);

  Bytes expected = LoaderBytes();
  // The option word the RunParameters table gives for three open images with checkChecksum 1; the
  // next two words are each image length plus 4, e.g. 1025 + 4 = 1029.
  PutLe(expected, 4, 0x813);
  PutLe(expected, 8, 1029);
  PutLe(expected, 12, 700 * 1024 + 4);
  PutLe(expected, 16, 3);
  ASSERT_EQ(boot.payloads.size(), LoaderFrames());
  Bytes received;
  for (size_t i = 0; i < boot.payloads.size(); ++i) {
    const size_t want = std::min<size_t>(30, expected.size() - 30 * i);
    EXPECT_EQ(boot.payloads[i].size(), want) << "frame " << i;
    received.insert(received.end(), boot.payloads[i].begin(), boot.payloads[i].end());
  }
  EXPECT_EQ(received, expected);

  // One percent per acknowledged frame: bytes acknowledged, not bytes sent.
  std::vector<std::string> percents;
  for (const std::string& t : h.Titles())
    if (t.rfind("Loader :", 0) == 0) percents.push_back(t);
  ASSERT_EQ(percents.size(), LoaderFrames());
  char first[32];
  // The first title counts the 30 bytes of the first acknowledged frame, e.g. a 900-byte loader
  // gives 3000 / 900 = 3, "Loader :   3%".
  std::snprintf(first, sizeof first, "Loader : %3u%%", 30u * 100u / loader::kLoaderLengths[0]);
  EXPECT_EQ(percents.front(), first);
  EXPECT_EQ(percents.back(), "Loader : 100%");
  EXPECT_EQ(h.Titles().back(), kFixedTitle);
  EXPECT_EQ(MaskTimes(h.Events()), std::vector<std::string>{Log("Downloading Loader. Done (#)")});
  EXPECT_EQ(h.View().ProgressText(), QStringLiteral("Downloading Loader Done !"));
  EXPECT_EQ(h.View().ProgressPos(), 0);
  EXPECT_EQ(engine.m_nProgress, 0);
}

struct ParamCase {
  int openImages, checkChecksum, byteSize, parity;
  uint32_t option, lineFormat;
};

TEST(RunParameters, OptionAndLineFormatWordsFollowTheRunSettings) {
  // Each row pairs run settings with the two words the session helpers must build; the row for
  // three images with checkChecksum 1 gives the 0x813 patched into the loader above.
  const ParamCase cases[] = {
      {1, 1, 8, 0, 0x811, 3},  {2, 0, 8, 0, 0x012, 3}, {3, 1, 8, 1, 0x813, 0x0B},
      {3, 2, 8, 2, 0x013, 0x1B}, {0, 0, 0, 3, 0x010, 2},
  };
  for (const ParamCase& c : cases) {
    EXPECT_EQ(session::OptionWord(c.openImages, c.checkChecksum), c.option);
    EXPECT_EQ(session::LineFormatWord(c.byteSize, c.parity), c.lineFormat);
  }
}

TEST_F(LoaderDownload, NakBeforeAckLetsTheFramePassWithoutResending) {
  // The sixth frame is answered NAK, NAK, ACK; the payload count staying at LoaderFrames shows no
  // frame was sent twice.
  boot.answerOf[5] = {kNakByte, kNakByte, kAckByte};
  EXPECT_EQ(Run(), 1);
  EXPECT_EQ(boot.payloads.size(), LoaderFrames());
  EXPECT_TRUE(boot.endFrame);
}

struct FailureCase {
  const char* name;
  std::map<int, Bytes> answers;
  bool stopFirst;
  bool stopBeforeLastAck;
  bool hangup;
  size_t frames;  // frames the boot program received
  std::vector<std::string> events;
};

TEST_F(LoaderDownload, FailuresAndStopsEndTheDownloadWithTheirOwnReports) {
  const FailureCase cases[] = {
      {"silence after a frame", {{3, {}}}, false, false, false, 4,
       {Warning("Loader Downloading Error !!")}},
      {"an answer other than ACK or NAK", {{0, {0x55}}}, false, false, false, 1,
       {Warning("Loader Downloading Error !!")}},
      {"stop before the first frame", {}, true, false, false, 0, {}},
      {"stop during the last acknowledgement: no end frame", {}, false, true, false, LoaderFrames(), {}},
      // The write finds the hang-up, and names the device as a read would.
      {"line gone", {}, false, false, true, 0,
       {Log("<device>: the device went away"), Warning("Timeout error during Loader download"),
        Log("Timeout error during Loader download")}},
  };
  // Each case gets its own pseudo-terminal and model; the same engine reopens its line on the new
  // path.
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPeer line;
    BootProgram model;
    model.answerOf = c.answers;
    model.frameCount = LoaderFrames();
    if (c.stopBeforeLastAck) model.stopBeforeLastAck = &h.Engine();
    ASSERT_TRUE(h.OpenLine(line.SlavePath()));
    // Set on every case, since the previous case may have left the flag raised.
    h.Engine().m_bStopRequest = c.stopFirst ? 1 : 0;
    h.ClearRecords();
    if (c.hangup) line.Hangup();
    else line.Start([&model](const Bytes& arrived) { return model(arrived); });

    EXPECT_EQ(h.RunOnWorker([this] { return h.Engine().DownloadLoader(); }), 0);
    // After a hang-up no peer thread reads the line, so there is nothing to wait for.
    if (!c.hangup) WaitForLine(line, FrameBytes(c.frames));
    line.Stop();
    EXPECT_EQ(model.payloads.size(), c.frames);
    EXPECT_FALSE(model.endFrame);
    std::vector<std::string> events = c.events;
    for (std::string& e : events)
      if (const size_t at = e.find("<device>"); at != std::string::npos) e.replace(at, 8, line.SlavePath());
    EXPECT_EQ(h.Events(), events);
    // Only cases that reported something check that the title is back to kFixedTitle.
    if (!c.events.empty()) {
      EXPECT_EQ(h.View().Title(), QString::fromLatin1(kFixedTitle));
    }
  }
}

TEST_F(LoaderDownload, DetectionThatFindsTheLineGoneWhenItWritesNamesTheDevice) {
  PtyPeer line;
  ASSERT_TRUE(h.OpenLine(line.SlavePath()));
  h.ClearRecords();
  line.Hangup();
  // Detection finds the closed line, returns 0 and logs the slave path once.
  EXPECT_EQ(h.RunOnWorker([this] { return h.Engine().DetectTarget(); }), 0);
  EXPECT_EQ(h.Events(), std::vector<std::string>{Log(line.SlavePath() + ": the device went away")});
}

}  // namespace
