#pragma once
// The world of one bad-input row: the user's choices, the image files, the settings
// file the previous run left, the line on COM1 (the board twin, a scripted noisy
// target or a path), the dialog under test and what the settings file held after it.

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/badinput/NoisyTarget.h"
#include "tests/e2e/Twin.h"
#include "tests/session/harness/DialogHarness.h"
#include "tests/soak/StoredChoices.h"

using Bytes = std::vector<uint8_t>;
using Events = std::vector<std::string>;

enum Mode { kBoth = 0, kMainOnly = 1, kOgmOnly = 2 };

Events operator+(Events a, const Events& b);
Events Terminated();
bool StartsWith(const std::string& text, const std::string& prefix);
void WriteAll(const QString& path, const QByteArray& data);

struct World {
  static constexpr int kRestBoundMs = 30000;

  World();
  ~World();

  QTemporaryDir dir;
  // What the user chooses in the dialog (a main image of 4099 bytes and an OGM
  // image of 1502, both with tagged names, "Binary Only", the checksum checked).
  Mode mode = kMainOnly;
  QString mainPath, ogmPath;
  bool checksum = true;
  Bytes image;  // the main image as chosen, which a programmed board must hold
  // The settings file as the previous run left it; empty: the usual one, naming the line.
  QString settingsText;
  bool startsFromDefaults = false;  // the settings file cannot be used at all
  // COM1: the twin's line unless a row puts something else there.
  QString line;
  std::unique_ptr<Twin> twin;
  std::unique_ptr<NoisyTarget> target;  // outlives the peer that calls it
  std::unique_ptr<PtyPeer> peer;
  std::unique_ptr<DialogHarness> h;
  int heldPort = -1;  // another program's hold on the line
  // From the twin's death to the first warning on screen: wall and processor time.
  int64_t killToWarningMs = -1;
  int64_t killToWarningCpuMs = -1;
  std::shared_ptr<QObject> stopwatch;
  // What the settings file must keep: a path that failed to open is forgotten.
  bool mainForgotten = false, ogmForgotten = false, portsKept = true, stored = true;
  std::string stderrNote;  // a line the program must print on its error output
  // The settings file when the dialog had gone.
  std::unique_ptr<StoredChoices> saved;
  bool savedFileExists = false;

  QString Path(const char* name) const;
  CDownloadDlg& Dlg() { return h->Dlg(); }

  void StartTwin(const QStringList& extra = {});
  // A twin that checks, after the one board it serves, that it holds the main image.
  void StartVerifyingTwin();
  void UseNoisyTarget(NoisyTarget::Stage stage, int index, Bytes noise);
  // Sends SIGKILL to the twin, by its process id, and waits until it has died.
  void KillTwin();

  // Opens the dialog on the settings file (starting a twin if no line is set yet).
  void OpenDialog();
  // The user's choices, made with the dialog's controls; the OPEN buttons' file
  // dialog is stood in for by what it hands back.
  void Choose();
  // Serves the dialog until no session, no polling and no warning is left.
  bool WaitRest();

  // What the settings file must hold at the end.
  StoredChoices Expected() const;
  // The status list of a whole session of the main image, and of its start up to the size line.
  Events Success() const;
  Events UntilTransfer(size_t size) const;
};
