/*
 * Runs one fuzz input end to end. It decodes the input, resets the screen recorder, the virtual
 * line and both in-memory images, then builds a CDownloadSession on virtual parts. It applies the
 * choices START would, runs the chosen entry and passes the outcome to Judge. Line violations and
 * broken rules go through Fail, which prints the case held in g_current and aborts. A STOP from
 * the line reaches the engine through m_onStop only while stopArmed is set.
 */
#include "tests/fuzz/Harness.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "session/DownloadSession.h"
#include "tests/fuzz/FuzzCase.h"
#include "tests/fuzz/MemoryImageFile.h"
#include "tests/fuzz/Oracles.h"
#include "tests/fuzz/ReportRecorder.h"
#include "tests/fuzz/VirtualLine.h"
#include "tests/fuzz/VirtualSerialLink.h"

namespace fuzz {
namespace {

// The detection rate serves the paths run during target detection; the session rate serves the
// rest.
constexpr uint32_t kDetectionRate = 2400;
constexpr uint32_t kSessionRate = 115200;

// Set only while RunOne runs, so that Fail can print the case.
const FuzzCase* g_current = nullptr;

void PrepareImage(int which, const std::vector<uint8_t>& bytes, const FuzzCase& c) {
  ImageData& image = Image(which);
  // The image slots are static, so the position and read log from the previous run are cleared
  // here.
  image = ImageData();
  image.bytes = bytes;
  // A truncated file reports more bytes than it gives.
  image.length = static_cast<uint32_t>(bytes.size() + (c.truncated ? 100 : 0));
  // readFailsAt 2 makes the second Read of the file fail; 0 means no read fails.
  image.readFailsAt = c.readFailure ? 2 : 0;
}

RunChoices Choices(const FuzzCase& c) {
  RunChoices r;
  // Mode 0 means both images, 1 main only and 2 OGM only. The selections follow bits 0 and 1.
  r.mode = c.openImages == 3 ? 0 : c.openImages == 1 ? 1 : 2;
  r.mainSelected = (c.openImages & 1) ? 1 : 0;
  r.ogmSelected = (c.openImages & 2) ? 1 : 0;
  r.mainPath = ImageName(kMainImage);
  r.mainName = QStringLiteral("K47_main.axf");
  r.ogmPath = ImageName(kOgmImage);
  r.ogmName = QStringLiteral("K47_second.ogm");
  r.checkChecksum = c.checkChecksum ? 1 : 0;
  r.continuous = c.continuous ? 1 : 0;
  r.port = 1;
  r.baudRate = static_cast<int>(kSessionRate);
  r.byteSize = 8;
  r.parity = 0;
  r.stopBits = 0;
  return r;
}

// The engine on the virtual line, with in-memory images and the line's clock.
CDownloadSession::Parts VirtualParts() {
  CDownloadSession::Parts parts;
  parts.link = std::make_unique<CVirtualSerialLink>();
  parts.mainFile = std::make_unique<CMemoryImageFile>();
  parts.ogmFile = std::make_unique<CMemoryImageFile>();
  // The engine's timeouts follow the virtual line's clock rather than wall time.
  parts.clock = [] { return Line().Now(); };
  return parts;
}

// The paths that a STOP reaches: those the engine runs within a run (detection
// and session). The bare handshakes are called outside of any run.
bool StopReaches(Entry entry) {
  return entry != Entry::WaitAck && entry != Entry::DetectTarget && entry != Entry::Synchronize;
}

void RunEntry(CDownloadSession& engine, const FuzzCase& c, Outcome& o, bool& stopArmed) {
  o.openImagesAtStart = engine.m_nOpenImages;
  if (c.entry == Entry::WholeSession) {
    // One tick of the polling, then the session, as the engine's run does them.
    stopArmed = true;
    Line().WatchStop(true);
    const bool detected = engine.OnDetectionTick() == CDownloadSession::Tick::Detected;
    Line().WatchStop(false);
    // Without detection the outcome stays at its defaults and no session runs.
    if (!detected) return;
    o.detected = true;
    o.result = static_cast<int>(DownloadThreadProc(&engine));
    return;
  }

  const bool detectionRate = c.entry == Entry::WaitAck || c.entry == Entry::DetectTarget ||
                             c.entry == Entry::DownloadLoader || c.entry == Entry::RunFlashSequence;
  // An entry that fails to open the port leaves stopArmed false and runs nothing.
  o.portOpened = engine.OpenPort(detectionRate ? kDetectionRate : kSessionRate) == 1;
  if (!o.portOpened) return;
  stopArmed = StopReaches(c.entry);

  switch (c.entry) {
    case Entry::WaitAck: o.result = engine.WaitAck(); break;
    case Entry::DetectTarget: o.result = engine.DetectTarget(); break;
    case Entry::Synchronize: o.result = engine.Synchronize(); break;
    case Entry::ReceiveFlashId: o.result = engine.ReceiveFlashId(&o.id); break;
    case Entry::IdentifyAndErase: o.result = engine.IdentifyAndErase(c.pass); break;
    case Entry::SendBlock: o.result = engine.SendBlock(c.block.data(), static_cast<int>(c.block.size())); break;
    case Entry::SendImage: {
      // The pass that carries an image which is open, as the flash sequence would.
      o.pass = c.pass;
      // Falls back to pass 0 when the chosen pass's image is not open.
      if (!PassImageOpen(o.pass, engine.m_nOpenImages)) o.pass = 0;
      o.image = IsOgmPassOf(o.pass, engine.m_nOpenImages) ? kOgmImage : kMainImage;
      CImageFile& file = o.image == kOgmImage ? engine.m_fileOgm : engine.m_fileMain;
      // The checksum is read first, as the flash sequence does. The read count is recorded so the
      // rules can tell checksum reads from the reads made by SendImage.
      o.checksum = engine.ComputeFileChecksum(file, static_cast<int>(file.Length()));
      o.checksumReads = Image(o.image).reads.size();
      o.result = engine.SendImage(o.pass, file, o.checksum);
      break;
    }
    case Entry::DownloadLoader: o.result = engine.DownloadLoader(); break;
    case Entry::RunFlashSequence: o.result = engine.RunFlashSequence(); break;
    case Entry::WholeSession:
    case Entry::Count: break;
  }
}

// Prints the case header, the virtual timing, every byte the host read, each block frame, and
// every shown report except progress positions.
void PrintCase(const FuzzCase& c) {
  std::fprintf(stderr, "  entry %d, check %d, images %d, pass %d, main %zu bytes, ogm %zu bytes, stop at %d%s\n",
               static_cast<int>(c.entry), c.checkChecksum, c.openImages, c.pass, c.mainImage.size(),
               c.ogmImage.size(), c.faults.stopAtOperation, TheScreen().stopPressed ? " (pressed)" : "");
  std::fprintf(stderr, "  virtual time %lld ms, last arrival %lld ms, %d link operations; read:",
               static_cast<long long>(Line().Now()), static_cast<long long>(Line().LastArrival()),
               Line().Operations());
  for (const HostRead& r : Line().Reads()) std::fprintf(stderr, " %02X", r.value);
  std::fprintf(stderr, "\n  block frames (header operation: length, credits):\n");
  for (const VirtualLine::Frame& f : Line().Frames()) {
    std::fprintf(stderr, "    %d: %d,", f.headerOperation, f.length);
    for (uint8_t credit : f.credits) std::fprintf(stderr, " %u", credit);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "  shown (after link operation):\n");
  for (const Report& r : TheScreen().reports) {
    if (r.channel == Channel::ProgressPos) continue;
    std::fprintf(stderr, "    %6d [%d] %s\n", r.operation, static_cast<int>(r.channel), r.text.toUtf8().constData());
  }
}

}  // namespace

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "fuzz: the host broke a rule: %s\n", why.c_str());
  if (g_current != nullptr) PrintCase(*g_current);
  std::abort();
}

int RunOne(const uint8_t* data, size_t size) {
  const FuzzCase c = Decode(data, size);
  g_current = &c;
  TheScreen().Reset(c.iconic);
  // A violation seen by the line aborts the run at once.
  Line().m_onViolation = [](const std::string& what) { Fail(what); };
  Line().Reset(c.schedule, c.faults);
  PrepareImage(kMainImage, c.mainImage, c);
  PrepareImage(kOgmImage, c.ogmImage, c);
  Outcome o;
  {
    CReportRecorder view;
    CDownloadSession engine(view, VirtualParts());
    bool stopArmed = false;
    // Returns whether the STOP was taken, and records the link operation at which it was pressed.
    Line().m_onStop = [&engine, &stopArmed] {
      if (!stopArmed) return false;
      engine.RequestStop();
      TheScreen().stopPressed = true;
      TheScreen().stopOperation = Line().Operations();
      return true;
    };
    // What START does before the polling begins.
    engine.AdoptChoices(Choices(c));
    engine.ResetRunState();
    engine.OpenImageFiles();
    RunEntry(engine, c, o, stopArmed);
    Line().Finish();
    // Cleared before the engine goes out of scope, because the callback holds the engine and
    // stopArmed by reference.
    Line().m_onStop = nullptr;
    // Judged while the engine still exists, so its state can be inspected.
    Judge(c, o, engine);
  }
  // MORVEX_FUZZ_SHOW=1 prints what each run did (for replaying a single input).
  static const bool show = std::getenv("MORVEX_FUZZ_SHOW") != nullptr;
  if (show) PrintCase(c);
  g_current = nullptr;
  return o.result;
}

}  // namespace fuzz
