// Block frames under the credit window, the image transfer and the checksum phase,
// against a loader played from the other end of a pseudo-terminal.
#include <QFile>

#include <gtest/gtest.h>

#include "tests/program/BlockLoader.h"
#include "tests/session/harness/EngineHarness.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Bytes 3, 10, 17 and so on, wrapping modulo 256, so neighbouring words differ and a misplaced
// byte shows.
Bytes Pattern(size_t size) {
  Bytes data(size);
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// Builds the frame the host must send: start byte 0xAA, then the length low and high, then the
// 8-bit sum of the data, then the data. A 1024-byte block gets the length bytes 00 04.
Bytes Frame(const Bytes& data) {
  uint8_t sum = 0;
  for (uint8_t d : data) sum = static_cast<uint8_t>(sum + d);
  Bytes frame = {0xAA, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(data.size() >> 8), sum};
  frame.reserve(4 + data.size());
  for (uint8_t d : data) frame.push_back(d);
  return frame;
}

// Rounds up to whole words with zero bytes: 6 becomes 8, 1 becomes 4, and 0 stays 0.
Bytes Padded(Bytes data) {
  data.resize((data.size() + 3) / 4 * 4, 0);
  return data;
}

// Eight upper-case hex digits with the 0x prefix, as the engine's checksum log lines show them.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

class Transfer : public ::testing::Test {
 protected:
  // Each test starts on a pseudo-terminal that the engine has opened. Records from the opening are
  // cleared, so the expected events begin with the test's own.
  void SetUp() override {
    ASSERT_FALSE(peer.SlavePath().empty());
    ASSERT_TRUE(h.OpenLine(peer.SlavePath()));
    h.ClearRecords();
  }

  void StartLoader() {
    // The peer's thread hands each batch it reads to the fixture's loader and writes back whatever
    // it answers.
    peer.Start([this](const Bytes& arrived) { return loader(arrived); });
  }

  // Opens an image file with these bytes in the engine's main image object.
  CImageFile& Image(const Bytes& bytes) {
    // Each call rewrites the same file and reopens it in m_fileMain, so every call returns a
    // reference to the same object.
    const QString path = h.Dir() + QStringLiteral("/image.axf");
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    file.close();
    EXPECT_TRUE(h.Engine().m_fileMain.Open(path));
    return h.Engine().m_fileMain;
  }

  // Bytes still waiting in the host's input queue.
  int LeftInLine() {
    int count = 0;
    uint8_t byte = 0;
    while (h.Engine().ReadByteTimeout(50, &byte)) ++count;
    return count;
  }

  // Declared first, so it is destroyed last, after the peer's thread has stopped calling into the
  // engine.
  EngineHarness h;
  // Declared before the peer: the peer's thread calls it until the peer is destroyed.
  BlockLoader loader;
  PtyPeer peer;
};

// ---- checksums ----

struct ChecksumCase {
  const char* name;
  Bytes file;
  uint32_t checksum;
};

Bytes Repeat(Bytes word, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), word.begin(), word.end());
  return out;
}

TEST_F(Transfer, ImageChecksumIsTheXorOfZeroPaddedLittleEndianWords) {
  // Five bytes 01 to 05 give the words 0x04030201 and a padded 0x00000005, whose XOR is
  // 0x04030204. 1025 bytes of 01 give 256 words 0x01010101 that cancel, leaving the padded
  // 0x00000001.
  const ChecksumCase cases[] = {
      {"five bytes give two words", {1, 2, 3, 4, 5}, 0x04030204},
      {"an even count of equal words cancels", Repeat({0xA5, 0x5A, 0x0F, 0xF0}, 256), 0},
      {"an empty file", {}, 0},
      {"the odd byte of a second piece is padded", Bytes(1025, 0x01), 0x00000001},
      {"words in several pieces", Repeat({0x11, 0x22, 0x33, 0x44}, 769), 0x44332211},
  };
  for (const ChecksumCase& c : cases) {
    CImageFile& file = Image(c.file);
    EXPECT_EQ(h.Engine().ComputeFileChecksum(file, static_cast<int>(file.Length())), c.checksum)
        << c.name;
  }
}

TEST_F(Transfer, ChecksumLeavesTheFileAtItsStart) {
  CImageFile& file = Image({9, 8, 7, 6, 5});
  // The 8-byte request on a 5-byte file reads 5 and leaves the position at the end, which the
  // checksum must move back to the start.
  uint8_t skip[8];
  ASSERT_EQ(file.Read(skip, sizeof skip), 5);
  h.Engine().ComputeFileChecksum(file, 5);
  uint8_t first = 0;
  ASSERT_EQ(file.Read(&first, 1), 1);
  EXPECT_EQ(first, 9);
}

// ---- SendBlock ----

struct BlockCase {
  const char* name;
  int length;
  BlockLoader::Credit credit;
  int credits;  // credit bytes the host must read; -1 when the batching decides
  std::optional<uint8_t> result;  // std::nullopt: the data sum decides
  bool noResult;
  int sent;
};

TEST_F(Transfer, SendBlockKeepsSixteenBytesInFlightAndReadsOneCreditPerWrite) {
  using C = BlockLoader::Credit;
  // With kPerWindow, 1024 data bytes plus the 4-byte header make 1028 bytes: 64 full windows and a
  // last credit of 4, so 65 credits. A 64-byte block gives 68 bytes and 5 credits. kZeroFirst adds
  // one credit of 0 per frame.
  const BlockCase cases[] = {
      {"1024 bytes credited in full: 4 header writes, 65 data writes", 1024, C::kPerWindow, 65, {}, false, 1},
      {"the shortest frame completes with one credit of 8", 4, C::kPerWindow, 1, {}, false, 1},
      {"a credit of 0 changes nothing: one empty write more", 1024, C::kZeroFirst, 66, {}, false, 1},
      {"credits for whatever arrived", 1024, C::kOnArrival, -1, {}, false, 1},
      {"a write result other than 0x99 fails without a message", 64, C::kPerWindow, 5, 0x66, false, 0},
      {"a missing write result fails without a message", 64, C::kPerWindow, 5, {}, true, 0},
      // A credit byte beyond the bytes outstanding must not let a burst past the FIFO.
      {"an oversized credit opens the window no wider", 1024, C::kOversizedFirst, -1, {}, false, 1},
  };
  // One loader serves every case, so frames keep a running index, and resultOf and noResultFor are
  // keyed by it.
  int frame = 0;
  for (const BlockCase& c : cases) {
    loader.credit = c.credit;
    if (c.result) loader.resultOf[frame] = *c.result;
    if (c.noResult) loader.noResultFor.insert(frame);
    const int before = loader.creditsSent;
    StartLoader();
    const Bytes data = Pattern(static_cast<size_t>(c.length));
    // sent is 1 only when the write result comes back as 0x99; a wrong or missing result gives 0.
    EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendBlock(data.data(), c.length); }), c.sent)
        << c.name;
    EXPECT_EQ(LeftInLine(), 0) << c.name << ": every credit and the result were read";
    peer.Stop();
    ASSERT_EQ(loader.frames.size(), static_cast<size_t>(frame + 1)) << c.name;
    EXPECT_EQ(loader.frames.back(), Frame(data)) << c.name;
    // The loader records the most bytes it ever held without credit; more than 16 would mean the
    // host wrote past the window.
    EXPECT_LE(loader.maxUncredited, 16) << c.name;
    if (c.credits >= 0) {
      EXPECT_EQ(loader.creditsSent - before, c.credits) << c.name;
    }
    EXPECT_TRUE(h.Events().empty()) << c.name;
    ++frame;
  }
}

TEST_F(Transfer, MissingCreditIsAFlashWritingErrorWarnedThenLogged) {
  // From frame 0 on the loader takes nothing and answers nothing, so no credit ever reaches the
  // host.
  loader.silentFromFrame = 0;
  StartLoader();
  const Bytes data = Pattern(32);
  EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendBlock(data.data(), 32); }), 0);
  EXPECT_EQ(h.Events(), (std::vector<std::string>{Warning("Flash Writting Error !!"),
                                                  Log("Flash Writting Error !!")}));
  EXPECT_EQ(h.View().Title(), QString::fromLatin1(kFixedTitle));
}

TEST_F(Transfer, StopDuringFrameDataWritesTheRestAndSkipsTheWriteResult) {
  // The stop comes with frame 0's first credit. Reading 0x99 afterwards shows that SendBlock
  // returned without reading its write result.
  loader.stopAtFirstCredit = &h.Engine();
  StartLoader();
  const Bytes data = Pattern(1024);
  EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendBlock(data.data(), 1024); }), 0);
  uint8_t result = 0;
  EXPECT_TRUE(h.Engine().ReadByteTimeout(1000, &result));
  EXPECT_EQ(result, 0x99) << "the write result stays unread in the line";
  peer.Stop();
  ASSERT_EQ(loader.frames.size(), 1u);
  EXPECT_EQ(loader.frames[0], Frame(data));
  EXPECT_TRUE(h.Events().empty());
}

TEST_F(Transfer, AfterAStopInAFrameNoByteOfItIsLeftForTheLine) {
  // Whether the last data write comes while a second credit waits behind the one
  // taken depends on where the pairs fall: several lengths, each on a fresh line.
  for (const int length : {1024, 1020, 1016, 1012, 508, 100, 64, 36}) {
    SCOPED_TRACE(length);
    // A fresh model and pseudo-terminal for each length keep the frames and credits of one length
    // out of the next.
    BlockLoader model;
    model.credit = BlockLoader::Credit::kInPairs;
    model.stopAtFirstCredit = &h.Engine();
    PtyPeer line;
    ASSERT_TRUE(h.OpenLine(line.SlavePath()));
    line.Start([&model](const Bytes& arrived) { return model(arrived); });
    // Cleared before each length, since the previous length's stop left it raised.
    h.Engine().m_bStopRequest = 0;
    const Bytes data = Pattern(static_cast<size_t>(length));
    EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendBlock(data.data(), length); }), 0);
    // Nothing more is asked of the link: the whole frame must be on the line already.
    EXPECT_TRUE(line.WaitReceived(4 + static_cast<size_t>(length), 2000)) << "bytes of the frame were held back";
    // Closing the port, as the next START does, sends nothing of it.
    h.Engine().ReleaseResources();
    line.Stop();
    // Received holds every byte the pseudo-terminal delivered; equality with Frame(data) means
    // nothing was held back after the stop and nothing was added on release.
    EXPECT_EQ(line.Received(), Frame(data));
  }
  EXPECT_TRUE(h.Events().empty());
}

// ---- SendImage ----

// Titles carrying a percent, each with the bar as it was when the title was set.
std::vector<std::string> PercentTitles(const EngineHarness& h) {
  std::vector<std::string> out;
  const auto titles = h.Titles();
  const auto bars = h.BarAtTitles();
  // Titles and bar snapshots are paired by index, each bar taken when its title was set.
  for (size_t i = 0; i < titles.size(); ++i)
    if (titles[i].find('%') != std::string::npos) out.push_back(titles[i] + " / " + bars[i]);
  return out;
}

struct ImageCase {
  size_t size;
  std::vector<size_t> frameLengths;  // data frames, then the checksum frame
  std::vector<std::string> titles;
};

TEST_F(Transfer, ImageTravelsInPaddedBlocksThenItsChecksumIsCompared) {
  // 0 bytes send only the checksum frame and set no percent title. 1025 bytes go as 1024 and a
  // padded 4-byte block, so after the first block 1024 of 1025 shows as 99%.
  const ImageCase cases[] = {
      {0, {4}, {}},
      {1, {4, 4}, {"Main : 100%"}},
      {6, {8, 4}, {"Main : 100%"}},
      {1025, {1024, 4, 4}, {"Main :  99%", "Main : 100%"}},
      {2048, {1024, 1024, 4}, {"Main :  50%", "Main : 100%"}},
  };
  // With m_bCheckChecksum set, the engine logs the received checksum and the comparison after the
  // transfer.
  h.Engine().m_bCheckChecksum = 1;
  h.Engine().m_nOpenImages = 1;
  for (const ImageCase& c : cases) {
    SCOPED_TRACE(c.size);
    BlockLoader model;
    // The file length plus 4, so the model replies once the checksum frame crosses it.
    model.lengthWord = static_cast<uint32_t>(c.size) + 4;
    PtyPeer line;
    ASSERT_TRUE(h.OpenLine(line.SlavePath()));
    line.Start([&model](const Bytes& arrived) { return model(arrived); });
    h.ClearRecords();

    const Bytes image = Pattern(c.size);
    CImageFile& file = Image(image);
    const uint32_t checksum = h.Engine().ComputeFileChecksum(file, static_cast<int>(c.size));
    ASSERT_EQ(checksum, WordXor(image));
    EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendImage(1, file, checksum); }), 1);
    line.Stop();

    // Checked first, since the loop below indexes frameLengths by frame.
    ASSERT_EQ(model.frames.size(), c.frameLengths.size());
    Bytes sent;
    // Every frame but the last is image data; the last carries the checksum word, low byte first.
    for (size_t i = 0; i + 1 < model.frames.size(); ++i) {
      EXPECT_EQ(model.frames[i].size(), 4 + c.frameLengths[i]);
      sent.insert(sent.end(), model.frames[i].begin() + 4, model.frames[i].end());
    }
    EXPECT_EQ(sent, Padded(image));
    const Bytes sums = {static_cast<uint8_t>(checksum), static_cast<uint8_t>(checksum >> 8),
                        static_cast<uint8_t>(checksum >> 16), static_cast<uint8_t>(checksum >> 24)};
    EXPECT_EQ(model.frames.back(), Frame(sums));

    std::vector<std::string> percentTitles;
    for (const std::string& t : h.Titles())
      if (t.rfind("Main :", 0) == 0) percentTitles.push_back(t);
    EXPECT_EQ(percentTitles, c.titles);
    EXPECT_EQ(MaskTimes(h.Events()),
              (std::vector<std::string>{Log("Downloading File finished (#)"),
                                        Log("Sent checksum : " + Hex(checksum)),
                                        Log("Received checksum : " + Hex(checksum)),
                                        Log("Final Checksum Comparison finished (#)")}));
    EXPECT_EQ(h.View().ProgressText(), QStringLiteral("Programming Main Done !"));
    EXPECT_EQ(h.View().ProgressPos(), 0);
  }
}

TEST_F(Transfer, OgmPassUsesOgmTexts) {
  // With open images 3, pass 0 is the OGM image, so the title and bar text say Ogm.
  loader.lengthWord = 2048 + 4;
  StartLoader();
  h.Engine().m_nOpenImages = 3;
  CImageFile& file = Image(Pattern(2048));
  const uint32_t checksum = h.Engine().ComputeFileChecksum(file, 2048);
  EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendImage(0, file, checksum); }), 1);
  EXPECT_EQ(PercentTitles(h), (std::vector<std::string>{"Ogm :  50% / 50|Programming Ogm :  50%",
                                                         "Ogm : 100% / 100|Programming Ogm : 100%"}));
}

TEST_F(Transfer, BlockProgressGoesToBarAndTitleOrToTheTitleAloneWhenMinimised) {
  h.Engine().m_nOpenImages = 1;
  // When minimised, the bar stays at 0 and the title holds no percent of its own, yet m_nProgress
  // still reaches 100.
  for (const bool minimised : {false, true}) {
    SCOPED_TRACE(minimised);
    BlockLoader model;
    model.lengthWord = 2048 + 4;
    PtyPeer line;
    ASSERT_TRUE(h.OpenLine(line.SlavePath()));
    line.Start([&model](const Bytes& arrived) { return model(arrived); });
    h.View().SetIconic(minimised);
    ASSERT_EQ(h.Engine().IsIconic(), minimised);
    CImageFile& file = Image(Pattern(2048));
    const uint32_t checksum = h.Engine().ComputeFileChecksum(file, 2048);
    h.ClearRecords();
    EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendImage(1, file, checksum); }), 1);
    const std::vector<std::string> expected =
        minimised ? std::vector<std::string>{"Main :  50% / 0| Programming Main ",
                                             "Main : 100% / 0| Programming Main "}
                  : std::vector<std::string>{"Main :  50% / 50|Programming Main :  50%",
                                             "Main : 100% / 100|Programming Main : 100%"};
    EXPECT_EQ(PercentTitles(h), expected);
    EXPECT_EQ(h.Engine().m_nProgress, 100);
    line.Stop();
  }
}

struct PhaseCase {
  const char* name;
  bool check;
  int pass;  // 0 with both images open: the OGM image
  std::optional<uint32_t> replyXor;  // the loader's reply differs by this
  std::optional<uint8_t> checksumFrameResult;
  bool checksumFrameSilent;
  bool stopInChecksumFrame;  // STOP comes with the checksum frame's credit
  int result;
  std::vector<std::string> events;  // after "Downloading File finished"
};

TEST_F(Transfer, ChecksumPhaseFailsOrPassesAsCheckChecksumSays) {
  const Bytes image = Pattern(6);
  const uint32_t good = WordXor(image);
  const std::string sent = Log("Sent checksum : " + Hex(good));
  const std::string received = Log("Received checksum : " + Hex(good));
  const std::string wrong = Log("Received checksum : " + Hex(good ^ 0xFF));
  const std::string compared = Log("Final Checksum Comparison finished (#)");
  const PhaseCase cases[] = {
      {"matching main image", true, 1, {}, {}, false, false, 1, {sent, received, compared}},
      {"differing main image", true, 1, 0xFF, {}, false, false, 0,
       {sent, wrong, Warning("Final checksum error"), Log("Final checksum error")}},
      {"differing OGM image fails like the main image", true, 0, 0xFF, {}, false, false, 0,
       {sent, wrong, Warning("Final checksum error"), Log("Final checksum error")}},
      {"differing image with the option off", false, 1, 0xFF, {}, false, false, 1, {}},
      {"checksum frame refused", true, 1, {}, 0x66, false, false, 0,
       {Warning("Checksum error during sending file"), Log("Checksum error during sending file")}},
      {"checksum frame refused with the option off", false, 1, {}, 0x66, false, false, 1, {}},
      {"checksum frame uncredited with the option off ends the run", false, 1, {}, {}, true, false,
       0, {Warning("Flash Writting Error !!"), Log("Flash Writting Error !!")}},
      // A stopped run reports nothing but its termination, which the session adds.
      {"STOP in the checksum frame is no checksum error", true, 1, {}, {}, false, true, 0, {}},
      {"STOP in the checksum frame ends the image with the option off", false, 1, {}, {}, false,
       true, 0, {}},
  };
  // Both images open: pass 0 is the OGM image and pass 1 the main image.
  h.Engine().m_nOpenImages = 3;
  for (const PhaseCase& c : cases) {
    SCOPED_TRACE(c.name);
    BlockLoader model;
    // The 6-byte image goes as an 8-byte frame (index 0), then the 4-byte checksum frame (index
    // 1), which resultOf, silentFromFrame and stopInFrame target.
    model.lengthWord = 6 + 4;
    if (c.replyXor) model.replyInstead = good ^ *c.replyXor;
    if (c.checksumFrameResult) model.resultOf[1] = *c.checksumFrameResult;
    if (c.checksumFrameSilent) model.silentFromFrame = 1;
    if (c.stopInChecksumFrame) {
      model.stopAtFirstCredit = &h.Engine();
      model.stopInFrame = 1;
    }
    // Cleared for each case, since a stop case leaves the flag raised.
    h.Engine().m_bStopRequest = 0;
    PtyPeer line;
    ASSERT_TRUE(h.OpenLine(line.SlavePath()));
    line.Start([&model](const Bytes& arrived) { return model(arrived); });
    h.Engine().m_bCheckChecksum = c.check ? 1 : 0;
    CImageFile& file = Image(image);
    h.ClearRecords();

    EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendImage(c.pass, file, good); }), c.result);
    // Every case first logs the end of the download, because the data frame is always accepted
    // before the checksum frame is sent.
    std::vector<std::string> expected = {Log("Downloading File finished (#)")};
    expected.insert(expected.end(), c.events.begin(), c.events.end());
    EXPECT_EQ(MaskTimes(h.Events()), expected);
    line.Stop();
  }
}

TEST_F(Transfer, FailedImageReadEndsTheImageWithAWarning) {
  StartLoader();
  h.Engine().m_nOpenImages = 1;
  // Reading this process's memory at offset 0 fails with an I/O error.
  ASSERT_TRUE(h.Engine().m_fileMain.Open(QStringLiteral("/proc/self/mem")));
  EXPECT_EQ(h.RunOnWorker([&] { return h.Engine().SendImage(1, h.Engine().m_fileMain, 0); }), 0);
  EXPECT_EQ(h.Events(), (std::vector<std::string>{Warning("Image File Read Error !!"),
                                                  Log("Image File Read Error !!")}));
  EXPECT_FALSE(h.Engine().m_fileMain.IsOpen());
}

}  // namespace
