/*
 * Judge checks one fuzz run in two stages. First come rules for every entry: the result is 0 or 1,
 * the host stops waiting soon after the target's last byte, it uses only the time-outs its entry
 * allows, it shows no report CheckReport rejects, and each warning that must be logged is logged.
 * Then it dispatches on the entry to a judge that works out, from the bytes the host read, what
 * the result must be. All judges read the same shared state, the VirtualLine from Line() and the
 * reports in TheScreen(). Each broken rule ends the run through Fail.
 */
#include "tests/fuzz/Oracles.h"

#include <algorithm>
#include <vector>

#include "session/DownloadSession.h"
#include "tests/fuzz/Catalogue.h"
#include "tests/fuzz/OracleKit.h"
#include "tests/fuzz/TransferOracles.h"
#include "tests/fuzz/ReportRecorder.h"
#include "tests/fuzz/VirtualLine.h"

namespace fuzz {

using namespace oracle;

namespace {

// ---- rules for every run ----

std::vector<int64_t> AllowedTimeouts(Entry entry) {
  // Each entry may give up only after the waits its own reads use; RunFlashSequence, WholeSession
  // and any other entry may use all three.
  switch (entry) {
    case Entry::WaitAck:
    case Entry::DetectTarget:
    case Entry::Synchronize:
    case Entry::DownloadLoader: return {kAckWait};
    case Entry::ReceiveFlashId:
    case Entry::IdentifyAndErase:
    case Entry::SendBlock: return {kReportWait};
    case Entry::SendImage: return {kReportWait, kReplyWait};
    default: return {kAckWait, kReportWait, kReplyWait};
  }
}

void JudgeEveryRun(const FuzzCase& c, const Outcome& o) {
  if (o.result != 0 && o.result != 1) Fail(Str("returned %d", o.result));
  const VirtualLine& line = Line();
  // Virtual time may run at most kTailBudgetMs past the last byte the target sent; a host still
  // waiting longer fails.
  if (line.Now() > line.LastArrival() + kTailBudgetMs)
    Fail(Str("still waited %lld ms after the target's last byte",
             static_cast<long long>(line.Now() - line.LastArrival())));
  const auto allowed = AllowedTimeouts(c.entry);
  for (int64_t t : line.Timeouts())
    if (std::find(allowed.begin(), allowed.end(), t) == allowed.end())
      Fail(Str("gave up on a byte after %lld ms", static_cast<long long>(t)));

  const auto& reports = TheScreen().reports;
  // A stopped run reports only its termination: STOP inside the checksum frame is no checksum error.
  const int stop = TheScreen().stopPressed ? TheScreen().stopOperation : 0;
  for (const Report& r : reports)
    if (stop != 0 && r.operation >= stop && (r.channel == Channel::Warning || r.channel == Channel::Log) &&
        r.text == QLatin1String(kChecksumFrameError))
      Fail("reported a checksum error for a checksum frame that STOP ended");
  for (size_t i = 0; i < reports.size(); ++i) {
    const std::string problem = CheckReport(reports[i]);
    if (!problem.empty()) Fail("showed " + problem);
    // Only warnings for which WarningIsLoggedToo holds need the echo; other channels and other
    // warnings are skipped.
    if (reports[i].channel != Channel::Warning || !WarningIsLoggedToo(reports[i].text)) continue;
    // The status log repeats the warning before anything else is logged or warned.
    auto next = std::find_if(reports.begin() + static_cast<std::ptrdiff_t>(i) + 1, reports.end(),
                             [](const Report& r) { return r.channel == Channel::Log || r.channel == Channel::Warning; });
    // Titles and progress reports between the two are ignored; the run fails if nothing follows,
    // if a warning comes first, or if the log text differs.
    if (next == reports.end() || next->channel != Channel::Log || next->text != reports[i].text)
      Fail("did not log the warning \"" + reports[i].text.toStdString() + "\" right after it");
  }
}

// ---- acknowledgement, detection, synchronisation ----

// NAKs, then the byte that decides: ACK accepts, anything else refuses; silence refuses.
void JudgeAck(const Outcome& o, const Bytes& reads) {
  // decided equal to reads.size() means no deciding byte was read; the default expectation is a
  // refusal.
  size_t decided = reads.size();
  int expected = 0;
  // For example NAK, NAK, ACK gives decided 2 and expected 1, and then the host must have read
  // exactly three bytes.
  for (size_t i = 0; i < reads.size(); ++i) {
    if (reads[i] == kNak) continue;
    decided = i;
    expected = reads[i] == kAck ? 1 : 0;
    break;
  }
  const bool silence = decided == reads.size();
  if (!silence && decided + 1 != reads.size()) Fail("read on after the byte that decided the acknowledgement");
  // Silence must end in exactly one time-out; a decided answer must end with none.
  if (Line().Timeouts().size() != (silence ? 1u : 0u)) Fail("waited for an acknowledgement it already had");
  if (o.result != expected) Fail(Str("returned %d where the answer bytes say %d", o.result, expected));
}

void JudgeDetect(const Outcome& o, const Bytes& reads) {
  const auto& writes = Line().Writes();
  // At most two writes are allowed; sent holds only for exactly the probe byte followed by the
  // whole setup frame.
  if (writes.size() > 2) Fail("wrote more than the probe and the setup frame");
  const bool sent = writes.size() == 2 && writes[0].bytes == Bytes{kProbe} &&
                    writes[1].bytes == Bytes(std::begin(kSetupFrame), std::end(kSetupFrame));
  if (!sent) {
    if (o.result != 0) Fail("detected a target without sending the probe and the whole setup frame");
    if (!reads.empty()) Fail("waited for an answer to a setup frame it did not send");
    return;
  }
  // Once the frame is out, the answer is judged like any acknowledgement.
  JudgeAck(o, reads);
}

void JudgeSync(const Outcome& o, const Bytes& reads) {
  const auto& writes = Line().Writes();
  // Without the request as its first write, the host may neither succeed nor read.
  if (writes.empty() || writes[0].bytes != Bytes{kSyncRequest}) {
    if (o.result != 0 || !reads.empty()) Fail("synchronised without sending its request");
    return;
  }
  if (writes.size() > 2) Fail("wrote more than a request and a reply");
  // The first reply byte heard settles it: it must be the last byte read, the host must not write
  // again, and the result must be 1.
  const auto reply = std::find(reads.begin(), reads.end(), kSyncReply);
  if (reply != reads.end()) {
    if (reply + 1 != reads.end()) Fail("read on after the sync reply");
    if (writes.size() != 1) Fail("answered although the loader had replied");
    if (o.result != 1) Fail("refused a sync reply");
    return;
  }
  if (Line().Timeouts().size() != 1) Fail("ended the synchronisation without a 700 ms silence");
  // With no reply, success needs the loader's own request as the last byte heard and the host's
  // reply as the second write. For example reads AA give a reply and result 1, while AA then NAK
  // give no answer and 0.
  const bool requestLast = !reads.empty() && reads.back() == kSyncRequest;
  if (!requestLast && writes.size() != 1) Fail("answered a request that was not the last byte heard");
  const bool answered = writes.size() == 2 && writes[1].bytes == Bytes{kSyncReply};
  if (o.result != (requestLast && answered ? 1 : 0))
    Fail(Str("returned %d after %s", o.result, requestLast ? "the loader's request" : "no reply"));
}

// ---- identification and erase ----

void JudgeFlashId(const Outcome& o, const Bytes& reads) {
  // The report is five bytes: a big-endian 32-bit identification, then a bank code.
  if (reads.size() > 5) Fail("read past the identification report");
  const bool complete = reads.size() == 5;
  if (o.result != (complete ? 1 : 0)) Fail(Str("returned %d after %zu report bytes", o.result, reads.size()));
  const auto logs = Texts(Channel::Log);
  if (!complete) {
    if (!logs.empty()) Fail("logged a flash it did not identify");
    return;
  }
  if (o.id != Be32(reads, 0)) Fail(Str("took the identification for 0x%08X", o.id));
  // A complete report gives exactly one log line, the text BankText gives for its bank code.
  if (logs.size() != 1 || logs[0] != BankText(reads[4])) Fail("named the wrong flash for its bank code");
}

void JudgeErase(const FuzzCase& c, const Outcome& o, const Bytes& reads) {
  // With fewer than five bytes the erase fails with the flash-ID warning.
  if (reads.size() < 5) {
    if (o.result != 0) Fail("erased without an identification");
    ExpectWarned("Receiving flash ID failed.");
    return;
  }
  if (Be32(reads, 0) != kFlashId) {
    if (o.result != 0) Fail("accepted a foreign flash identification");
    if (reads.size() != 5) Fail("read erase reports of a flash it refused");
    ExpectWarned("Mismatched Target Flash.");
    if (!Logged(QStringLiteral("This Program is available for SHARP LRS1806"))) Fail("did not name the flash it serves");
    return;
  }
  // A new dialog: both bank indexes 0 until a known bank code sets them.
  const bool knownBank = reads[4] == kBank0 || reads[4] == kBank1;
  // Bank index 1 only for the OGM pass with a known bank code; otherwise bank 0.
  const int bank = IsOgmPassOf(c.pass, o.openImagesAtStart) && knownBank ? 1 : 0;
  const int sectors = kSectors[bank];
  int position = 0;
  size_t i = 5;
  // A report below the sector count moves the position to it, and every report advances one. For
  // example, with 26 sectors the reports 1 to 25 leave position 26, and report 26 makes it 27,
  // which is past the count, so the erase is complete.
  while (position <= sectors && i < reads.size()) {
    const int report = reads[i++];
    if (report < sectors) position = report;
    ++position;
  }
  // Any byte still unread here was read after the erase had completed.
  if (i != reads.size()) Fail("read erase reports after the erase was complete");
  const bool complete = position > sectors;
  // Under STOP the only rule is that the erase did not succeed.
  if (TheScreen().stopPressed) {
    if (o.result != 0) Fail("went on after STOP");
    return;
  }
  if (o.result != (complete ? 1 : 0)) Fail(Str("returned %d for an erase that %s", o.result, complete ? "completed" : "did not"));
  if (!complete) ExpectWarned("Flash Erasing Error !");
  std::vector<long long> none;
  // A completed erase must end with the timed done line as the last log.
  if (complete && !ParseFormatted("Erasing Flash. Done (%5.1fs)", LastLog(), &none))
    Fail("did not log the end of the erase");
}

}  // namespace

void Judge(const FuzzCase& c, const Outcome& o, CDownloadSession& engine) {
  // The every-run rules apply even when the port did not open.
  JudgeEveryRun(c, o);
  const Bytes reads = ReadValues();
  // A port that failed to open allows neither success nor reads.
  if (!o.portOpened) {
    if (o.result != 0 || !reads.empty()) Fail("used a port that did not open");
    return;
  }
  switch (c.entry) {
    case Entry::WaitAck: JudgeAck(o, reads); break;
    case Entry::DetectTarget: JudgeDetect(o, reads); break;
    case Entry::Synchronize: JudgeSync(o, reads); break;
    case Entry::ReceiveFlashId: JudgeFlashId(o, reads); break;
    case Entry::IdentifyAndErase: JudgeErase(c, o, reads); break;
    case Entry::SendBlock: JudgeBlock(c, o, reads); break;
    case Entry::SendImage: JudgeSendImage(c, o, reads); break;
    case Entry::DownloadLoader: JudgeDownloadLoader(c, o); break;
    case Entry::RunFlashSequence:
    case Entry::WholeSession: JudgeSession(c, o, engine); break;
    // Count is no path, so it has nothing to judge.
    case Entry::Count: break;
  }
}

}  // namespace fuzz
