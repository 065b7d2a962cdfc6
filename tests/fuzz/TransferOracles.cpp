/*
 * Judges for block, image, loader and session transfers. Each rebuilds what the host should have
 * put on the line from the scripted reads of the memory image files (PlanImage) or from the
 * build's loader table (LoaderFrames). It then compares that with the frames, writes, reads and
 * waits the VirtualLine recorded and with the logs in TheScreen. When writes came out short,
 * frames are checked only as prefixes. JudgeSession combines the loader, each image's frames and
 * checksum lines, and the quiet read after every erase.
 */
#include "tests/fuzz/TransferOracles.h"

#include <algorithm>
#include <vector>

#include "loader/LoaderTable.h"
#include "session/DownloadSession.h"
#include "tests/fuzz/Catalogue.h"
#include "tests/fuzz/MemoryImageFile.h"
#include "tests/fuzz/ReportRecorder.h"
#include "tests/fuzz/VirtualLine.h"

namespace fuzz::oracle {
namespace {

// What one image's transfer must put on the line: each piece its file gave
// SendImage, padded to words, then the checksum frame.
struct ImagePlan {
  std::vector<Bytes> frames;
  bool readFailed = false;
  uint32_t checksum = 0;
};

// Reads ComputeFileChecksum makes: pieces until the length is covered or a read gives nothing.

size_t ChecksumReads(const ImageData& image) {
  // k is incremented before the break, so a failed or empty read that ends the loop is still
  // counted. For example, length 10 with reads of 8 and 4 bytes gives 8, then 12, so two reads.
  size_t counted = 0, k = 0;
  while (counted < image.length && k < image.reads.size()) {
    const ImageRead& r = image.reads[k++];
    if (r.failed || r.bytes.empty()) break;
    counted += Padded(r.bytes).size();
  }
  return k;
}

ImagePlan PlanImage(const ImageData& image, size_t checksumReads) {
  ImagePlan plan;
  // The checksum XORs the padded words of the checksum reads, skipping failed ones.
  for (size_t k = 0; k < checksumReads && k < image.reads.size(); ++k)
    if (!image.reads[k].failed) plan.checksum ^= XorWords(Padded(image.reads[k].bytes));
  // Reads after the checksum reads are SendImage's pieces: a failed read marks the plan and stops
  // it, and an empty read ends the image.
  for (size_t k = checksumReads; k < image.reads.size(); ++k) {
    if (image.reads[k].failed) {
      plan.readFailed = true;
      break;
    }
    if (image.reads[k].bytes.empty()) break;
    plan.frames.push_back(Padded(image.reads[k].bytes));
  }
  // The checksum frame, four little-endian bytes, is planned only when every piece could be read.
  if (!plan.readFailed) plan.frames.push_back(Le32(plan.checksum));
  return plan;
}

// The frames the host sent must be those of the plans, in order; a frame that a
// failure cut short is a prefix of its plan. After the write result of a data
// frame the host reads nothing before it opens the next frame.
void JudgeFrames(const std::vector<ImagePlan>& plans, bool complete) {
  // Short writes leave the recorded frames unreliable, so none is judged.
  if (Line().WritesCameOutShort()) return;
  std::vector<Bytes> expected;
  std::vector<bool> checksumFrame;
  for (const ImagePlan& p : plans) {
    expected.insert(expected.end(), p.frames.begin(), p.frames.end());
    // Only the last frame of a plan without a read failure is its checksum frame; the loader's
    // reply follows it, so the no-read rule below skips it.
    for (size_t k = 0; k < p.frames.size(); ++k) checksumFrame.push_back(!p.readFailed && k + 1 == p.frames.size());
  }
  const auto& frames = Line().Frames();
  if (frames.size() > expected.size()) Fail(Str("sent %zu block frames for %zu", frames.size(), expected.size()));
  for (size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].length != static_cast<int>(expected[i].size()) || !IsPrefix(frames[i].data, expected[i]))
      Fail(Str("block frame %zu does not carry the image as its file gave it", i));
    if (frames[i].resultOperation == 0 || checksumFrame[i]) continue;
    // The window runs to the next frame's header, or to the run's end after the last frame.
    const int next = i + 1 < frames.size() ? frames[i + 1].headerOperation : kRunEnd;
    if (WaitsBetween(frames[i].resultOperation, next) != 0)
      Fail(Str("read on after the write result of block frame %zu", i));
  }
  // A failed run needs only the prefixes above; success needs every frame whole.
  if (!complete) return;
  if (frames.size() != expected.size()) Fail("succeeded without sending every block and the checksum");
  for (size_t i = 0; i < frames.size(); ++i)
    if (frames[i].data.size() != expected[i].size()) Fail("succeeded with a block frame cut short");
}

void JudgeChecksumLines(const FuzzCase& c, const std::vector<ImagePlan>& plans, bool complete) {
  // LoggedNumbers gives the values parsed from each matching log line, in order.
  const auto sent = LoggedNumbers("Sent checksum : 0x%08X");
  const auto received = LoggedNumbers("Received checksum : 0x%08X");
  if (!c.checkChecksum) {
    if (!sent.empty() || !received.empty()) Fail("logged checksums with \"Check Checksum\" off");
    return;
  }
  // Even a failed run may log only checksums matching its plans, in image order.
  for (size_t i = 0; i < sent.size(); ++i)
    if (i >= plans.size() || sent[i] != plans[i].checksum) Fail("logged a checksum it did not compute");
  if (!complete) return;
  // Success needs one sent line and one received line per image, and each received value must
  // match.
  if (sent.size() != plans.size() || received.size() != plans.size()) Fail("succeeded without comparing every checksum");
  for (size_t i = 0; i < plans.size(); ++i)
    if (received[i] != plans[i].checksum) Fail("succeeded with a checksum that differs");
}

// The loader of the build's table, as the host must frame it.
std::vector<Bytes> LoaderFrames(const FuzzCase& c, const Outcome& o) {
  Bytes image(loader::kLoaderImages[0], loader::kLoaderImages[0] + loader::kLoaderLengths[0]);
  // The option word combines kOptionAlways, the low two bits of the images open at the start, and
  // kOptionCheck when checksums are checked.
  const uint32_t option = kOptionAlways | (o.openImagesAtStart & 3) | (c.checkChecksum ? kOptionCheck : 0);
  const uint32_t mainLength = (o.openImagesAtStart & 1) ? Image(kMainImage).length : 0;
  const uint32_t ogmLength = (o.openImagesAtStart & 2) ? Image(kOgmImage).length : 0;
  // Each length gets four more bytes; the four words overwrite the image little-endian from
  // kRunParamOffset.
  const uint32_t words[] = {option, mainLength + 4, ogmLength + 4, kLineFormat8N};
  for (size_t w = 0; w < 4; ++w) {
    const Bytes le = Le32(words[w]);
    std::copy(le.begin(), le.end(), image.begin() + static_cast<std::ptrdiff_t>(kRunParamOffset + 4 * w));
  }
  std::vector<Bytes> frames;
  // Each frame is a length byte, up to kLoaderPayload bytes of loader, and an XOR of the length
  // and payload bytes; a 30-byte piece gives a 32-byte frame.
  for (size_t at = 0; at < image.size(); at += kLoaderPayload) {
    const size_t n = std::min(kLoaderPayload, image.size() - at);
    Bytes frame{static_cast<uint8_t>(n)};
    frame.insert(frame.end(), image.begin() + static_cast<std::ptrdiff_t>(at),
                 image.begin() + static_cast<std::ptrdiff_t>(at + n));
    uint8_t check = 0;
    for (uint8_t b : frame) check ^= b;
    frame.push_back(check);
    frames.push_back(frame);
  }
  frames.push_back(Bytes{0x00, 0x00});  // end frame
  return frames;
}

// Loader frames from write `first` on, each acknowledged before the next.
// Returns whether the whole loader and the end frame went out.
bool JudgeLoader(const FuzzCase& c, const Outcome& o, size_t first) {
  const auto expected = LoaderFrames(c, o);
  const auto& writes = Line().Writes();
  const auto& reads = Line().Reads();
  size_t k = 0;
  for (; k < expected.size() && first + k < writes.size(); ++k) {
    const HostWrite& w = writes[first + k];
    // A differing write is allowed only as a prefix of its frame when writes came out short, and
    // then judging ends there.
    if (w.bytes != expected[k]) {
      if (!Line().WritesCameOutShort() || !IsPrefix(w.bytes, expected[k]))
        Fail(Str("loader frame %zu is not the loader as framed with its run parameters", k));
      return false;
    }
    // The first frame needs no acknowledgement before it.
    if (k == 0) continue;
    // The bytes between the previous frame and this one: NAKs, then the ACK.
    Bytes between;
    // Only reads strictly between the previous frame's write and this write count.
    for (const HostRead& r : reads)
      if (r.operation > writes[first + k - 1].operation && r.operation < w.operation) between.push_back(r.value);
    if (between.empty() || between.back() != kAck ||
        std::any_of(between.begin(), between.end() - 1, [](uint8_t b) { return b != kNak; }))
      Fail(Str("sent loader frame %zu without an acknowledgement of the one before", k));
  }
  // True only when every frame, the end frame included, was written.
  return k == expected.size();
}

}  // namespace

void JudgeBlock(const FuzzCase& c, const Outcome& o, const Bytes& reads) {
  // The last byte read must be the write result for the frame to count as accepted.
  const bool accepted = !reads.empty() && reads.back() == kWriteOk;
  if (o.result == 1 && !accepted) Fail("accepted a frame without the write result 0x99");
  if (Line().WritesCameOutShort()) return;
  const auto& frames = Line().Frames();
  if (frames.size() != 1) Fail(Str("sent %zu frame headers for one block", frames.size()));
  const VirtualLine::Frame& f = frames[0];
  if (f.length != static_cast<int>(c.block.size()) || !IsPrefix(f.data, c.block)) Fail("sent other data than the block");
  if (f.resultOperation != 0 && WaitsBetween(f.resultOperation, kRunEnd) != 0) Fail("read on after the write result");
  const bool allSent = f.data.size() == c.block.size();
  long credited = 0;
  // Every read except the last is a credit. For a 16-byte block, the credits must reach
  // kFrameHeader + 16 before the write result is read.
  for (size_t i = 0; i + 1 < reads.size(); ++i) credited += reads[i];
  const bool allCredited = credited >= kFrameHeader + static_cast<long>(c.block.size());
  if (o.result == 1) {
    if (!allSent) Fail("accepted a frame it did not finish sending");
    if (!allCredited) Fail("read the write result before the loader had credited the whole frame");
    if (!Line().Timeouts().empty()) Fail("accepted a frame after a time-out");
  } else if (!TheScreen().stopPressed && Line().Timeouts().empty() && accepted && allSent && allCredited) {
    Fail("refused a frame the loader credited and accepted");
  }
}

void JudgeSendImage(const FuzzCase& c, const Outcome& o, const Bytes& reads) {
  // The harness reports how many file reads ComputeFileChecksum made, and that splits the scripted
  // reads between the checksum and the pieces.
  const ImagePlan plan = PlanImage(Image(o.image), o.checksumReads);
  if (o.checksum != plan.checksum) Fail("the image checksum is not the XOR of the file's words");
  const bool complete = o.result == 1;
  if (plan.readFailed) {
    if (complete) Fail("succeeded although its file could not be read");
    ExpectWarned("Image File Read Error !!");
  }
  JudgeFrames({plan}, complete);
  JudgeChecksumLines(c, {plan}, complete);
  const auto& frames = Line().Frames();
  // Once every planned frame is out, only the four-byte checksum reply may be read after the
  // checksum frame's write result.
  if (!Line().WritesCameOutShort() && frames.size() == plan.frames.size() && !plan.readFailed &&
      frames.back().resultOperation != 0 && WaitsBetween(frames.back().resultOperation, kRunEnd) > 4)
    Fail("read more than the four checksum reply bytes after the checksum frame");
  if (complete) {
    if (!Texts(Channel::Warning).empty()) Fail("succeeded after a warning");
    // With the check on, the last four bytes read, big-endian, must equal the planned checksum.
    if (c.checkChecksum && (reads.size() < 4 || Be32(reads, reads.size() - 4) != plan.checksum))
      Fail("succeeded although the loader's checksum reply differs");
  }
}

void JudgeDownloadLoader(const FuzzCase& c, const Outcome& o) {
  // The loader alone starts at the first write.
  const bool allOut = JudgeLoader(c, o, 0);
  if (o.result == 1 && !allOut) Fail("finished the loader without sending all of it");
  std::vector<long long> none;
  if (o.result == 1 && !ParseFormatted("Downloading Loader. Done (%5.1fs)", LastLog(), &none))
    Fail("finished the loader without saying so");
  // Failing after the whole loader went out is allowed only under STOP.
  if (o.result == 0 && allOut && !TheScreen().stopPressed) Fail("failed after sending the whole loader");
}

// After each completed erase the host reads once for up to 700 ms (the loader is
// quiet then; a byte that comes anyway is swallowed), then opens the first block frame.
void JudgeQuietReads() {
  const auto& waits = Line().Waits();
  const auto& writes = Line().Writes();
  for (const Report& r : TheScreen().reports) {
    std::vector<long long> none;
    // Each timed erase-done log marks an erase; its operation number anchors the search.
    if (r.channel != Channel::Log || !ParseFormatted("Erasing Flash. Done (%5.1fs)", r.text, &none)) continue;
    const int erased = r.operation;
    // The first wait begun after the erase is the quiet read, and the first write after it opens
    // the transfer.
    const auto quiet = std::find_if(waits.begin(), waits.end(),
                                    [erased](const HostWait& w) { return w.firstOperation > erased; });
    const auto transfer = std::find_if(writes.begin(), writes.end(),
                                       [erased](const HostWrite& w) { return w.operation > erased; });
    if (quiet == waits.end() || (transfer != writes.end() && transfer->operation < quiet->firstOperation))
      Fail("went on from the erase without the 700 ms read");
    // The quiet read gives up after exactly kQuietWait, or is ended by a byte within it.
    const bool quietRead = quiet->how == HostWait::End::GaveUp ? quiet->Length() == kQuietWait
                                                              : quiet->how == HostWait::End::Byte && quiet->Length() <= kQuietWait;
    if (!quietRead)
      Fail(Str("read after the erase for %lld ms where the loader is quiet for 700 ms",
               static_cast<long long>(quiet->Length())));
    if (transfer == writes.end()) continue;  // the run ended before the transfer
    // A second wait that begins before the transfer write is a read too many.
    if (quiet + 1 != waits.end() && (quiet + 1)->firstOperation < transfer->operation)
      Fail("read more than once between the erase and the transfer");
    const auto& frames = Line().Frames();
    // The first write after the erase must be the header of a recorded block frame.
    if (!Line().WritesCameOutShort() &&
        std::none_of(frames.begin(), frames.end(),
                     [&transfer](const VirtualLine::Frame& f) { return f.headerOperation == transfer->operation; }))
      Fail("wrote something other than a block frame after the erase");
  }
}

void JudgeSession(const FuzzCase& c, const Outcome& o, CDownloadSession& engine) {
  const bool whole = c.entry == Entry::WholeSession;
  if (whole) {
    // The detected flag and the detection log must agree.
    if (o.detected != Logged(QStringLiteral("Target Detected !!!"))) Fail("started a session without detecting the target, or the reverse");
    if (!o.detected) {
      if (o.result != 0) Fail("succeeded without detecting the target");
      return;
    }
    // In a whole session the loader follows the probe and the setup frame, so it starts at write
    // 2.
    const bool loaderOut = JudgeLoader(c, o, 2);
    if (o.result == 1 && !loaderOut) Fail("succeeded without sending the whole loader");
  }

  // The images in pass order: the OGM image first.
  std::vector<ImagePlan> plans;
  for (int which : {kOgmImage, kMainImage}) {
    if (!(o.openImagesAtStart & (which == kOgmImage ? 2 : 1))) continue;
    const ImageData& image = Image(which);
    // Here the number of checksum reads comes from the file's scripted reads, not from the
    // outcome.
    plans.push_back(PlanImage(image, ChecksumReads(image)));
  }
  const bool complete = o.result == 1;
  JudgeFrames(plans, complete);
  JudgeChecksumLines(c, plans, complete);
  JudgeQuietReads();

  const QString finished = QStringLiteral("Downloading operation finished.");
  if (!complete) {
    if (Logged(finished)) Fail("reported a finished operation and failed");
    // A failed whole session must log "Downloading Terminated" and then a line of 41 asterisks,
    // last of all.
    if (whole && (LastLog() != QString(41, QLatin1Char('*')) || LastLog(1) != QStringLiteral("Downloading Terminated")))
      Fail("ended a failed session without the terminated report");
    return;
  }
  const auto warnings = Texts(Channel::Warning);
  // The only warning allowed is the finished text itself, which is then logged after a line of 41
  // equals signs.
  if (warnings.size() != 1 || warnings[0] != finished) Fail("succeeded with a warning on the way");
  if (LastLog() != finished || LastLog(1) != QString(41, QLatin1Char('='))) Fail("did not close the session with its final lines");
  // The erase-done line must appear once per image open at the start.
  if (CountLogs("Erasing Flash. Done (%5.1fs)") != plans.size())
    Fail("did not erase once per image");
  if (c.continuous) {
    // A continuous session must be polling with the same images open again, and must not have
    // enabled START.
    if (!engine.IsPolling() || engine.m_nOpenImages != o.openImagesAtStart || TheScreen().enableStartCalls != 0)
      Fail("did not wait for the next board with the images open again");
  } else if (TheScreen().enableStartCalls != 1) {
    Fail("did not enable START after the session");
  }
}

}  // namespace fuzz::oracle
