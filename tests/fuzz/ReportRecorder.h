#pragma once
// The fuzz build's view of the engine: nothing is shown, every report is recorded
// in order across all channels, each with the link operation it followed, for
// the harness to judge.

#include <QString>

#include <vector>

#include "session/DownloadView.h"

namespace fuzz {

enum class Channel { Log, Warning, Title, ProgressText, ProgressPos, MessageBox };

struct Report {
  Channel channel;
  QString text;  // empty for ProgressPos
  int value = 0;  // ProgressPos only
  int operation = 0;  // link operations begun before it was reported
};

// What the engine showed and asked for during one run.
struct Screen {
  bool iconic = false;
  bool stopPressed = false;
  int stopOperation = 0;  // the link operation STOP came just before
  int enableStartCalls = 0;
  std::vector<Report> reports;

  void Reset(bool iconicWindow) {
    *this = Screen();
    iconic = iconicWindow;
  }
};

Screen& TheScreen();

class CReportRecorder : public IDownloadView {
 public:
  void LogStatus(const QString& text) override;
  void ShowWarning(const QString& text) override;
  void MessageBox(const QString& text) override;
  void SetTitle(const QString& title) override;
  void SetProgressText(const QString& text) override;
  void SetProgressShowText(bool on) override;
  void SetProgressPos(int pos) override;
  void ResetProgress() override;
  bool IsIconic() override;
  void EnableSettings() override;
  void EnableStart() override;
  void ShowIdle() override;
  void ForgetImage(bool ogm) override;
  // The next board gets the same choices.
  RunChoices ChoicesForRestart(const RunChoices& current) override;
  void RunEnded(RunOutcome outcome) override;
};

}  // namespace fuzz
