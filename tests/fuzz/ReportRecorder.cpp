/*
 * Turns every engine report into an entry in TheScreen's ordered list, tagged with the number of
 * link operations Line() had begun, so judges can place each report against the line traffic and
 * the moment of STOP. Calls that only change what the window shows record nothing. IsIconic and
 * EnableStart read or count Screen fields instead.
 */
#include "tests/fuzz/ReportRecorder.h"

#include "tests/fuzz/VirtualLine.h"

namespace fuzz {
namespace {

void Record(Channel channel, const QString& text, int value = 0) {
  TheScreen().reports.push_back(Report{channel, text, value, Line().Operations()});
}

}  // namespace

Screen& TheScreen() {
  // A single function-local instance shared by the recorder and the judges; Screen::Reset clears
  // it between runs.
  static Screen screen;
  return screen;
}

void CReportRecorder::LogStatus(const QString& text) { Record(Channel::Log, text); }
void CReportRecorder::ShowWarning(const QString& text) { Record(Channel::Warning, text); }
void CReportRecorder::MessageBox(const QString& text) { Record(Channel::MessageBox, text); }
void CReportRecorder::SetTitle(const QString& title) { Record(Channel::Title, title); }
void CReportRecorder::SetProgressText(const QString& text) { Record(Channel::ProgressText, text); }
void CReportRecorder::SetProgressShowText(bool) {}
void CReportRecorder::SetProgressPos(int pos) { Record(Channel::ProgressPos, QString(), pos); }
void CReportRecorder::ResetProgress() {}
bool CReportRecorder::IsIconic() { return TheScreen().iconic; }
void CReportRecorder::EnableSettings() {}
void CReportRecorder::EnableStart() { ++TheScreen().enableStartCalls; }
void CReportRecorder::ShowIdle() {}
void CReportRecorder::ForgetImage(bool) {}
RunChoices CReportRecorder::ChoicesForRestart(const RunChoices& current) { return current; }
void CReportRecorder::RunEnded(RunOutcome) {}

}  // namespace fuzz
