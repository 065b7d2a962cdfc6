// Bad input, one row per test: images that cannot be opened, change under a session
// or do not fit; settings files that cannot be used or stored; ports that cannot be
// had; a device that goes away; a target that answers noise at each stage. Every row
// runs the real dialog the way a user does (choices, START, whatever follows, EXIT)
// and must give a clear message, come to rest with idle controls, leave the settings
// file holding what the user chose and never crash. BADINPUT_SEED=<n> replays the noise.
#include <QDir>
#include <QFile>
#include <QPushButton>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include "session/PrivateProfile.h"
#include "loader/LoaderTable.h"
#include "tests/badinput/World.h"

namespace {

using Stage = NoisyTarget::Stage;

// Everything a session may say through the warning box.
const char* const kSessionWarnings[] = {
    "Loader Downloading Error !!",      "Timeout error during Loader download",
    "Can't send the end frame",         "Serial Port Setting Failed.",
    "Fail setting serial link to 115200 baud.", "Synchronization Failed",
    "Receiving flash ID failed.",       "Mismatched Target Flash.",
    "Flash Erasing Error !",            "Flash Writting Error !!",
    "Checksum error during sending file", "Timeout receiving final checksum",
    "Final checksum error",             "Image File Read Error !!",
    "Downloading operation finished.",
};

uint64_t Seed() {
  static const uint64_t seed = [] {
    const char* text = std::getenv("BADINPUT_SEED");
    const uint64_t s = text != nullptr && *text != '\0'
                           ? std::strtoull(text, nullptr, 0)
                           : std::random_device{}() * 0x100000001ull + std::random_device{}();
    std::printf("bad input: noise seed %llu (replay with BADINPUT_SEED=%llu)\n", static_cast<unsigned long long>(s),
                static_cast<unsigned long long>(s));
    return s;
  }();
  return seed;
}

struct Row {
  const char* name;
  // Sets up the files, the settings file, the line and the choices; the dialog is not open yet.
  std::function<void(World&)> arrange;
  // Right before START, with the dialog open (hooks into the session go here).
  std::function<void(World&)> act;
  // The outcome, once the dialog has come to rest (and STOP has ended any waiting).
  std::function<void(World&)> judge;
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// ---- rows that share their judgement ----

void ExpectEvents(World& w, const Events& expected) { EXPECT_EQ(MaskTimes(w.h->Events()), expected); }

std::function<void(World&)> Shows(Events expected) {
  return [expected](World& w) { ExpectEvents(w, expected); };
}

// Does something to the world, on the UI thread, when the session first sets a title
// starting with prefix; the session waits meanwhile.
std::function<void(World&)> AtFirstTitle(std::string prefix, std::function<void(World&)> action) {
  return [prefix, action](World& w) {
    w.h->OnTitle([&w, prefix, action, done = false](const std::string& title) mutable {
      if (done || !StartsWith(title, prefix)) return;
      done = true;
      action(w);
    });
  };
}

// A session whose image file no longer holds what was announced for it.
void ReadErrorAfterSizeLine(World& w) {
  ExpectEvents(w, w.UntilTransfer(w.image.size()) +
                      Events{Warning("Image File Read Error !!"), Log("Image File Read Error !!")} + Terminated());
}

void ProgramsTheImage(World& w) {
  ExpectEvents(w, w.Success());
  ASSERT_TRUE(w.twin);
  EXPECT_EQ(w.twin->Finish(20000), 0) << w.twin->Output().toStdString();
}

// A row of noise: any outcome the session can give, honestly reported.
void JudgeNoise(World& w) {
  EXPECT_TRUE(w.target->NoiseSent()) << "the session never came to the noisy answer";
  const Events events = MaskTimes(w.h->Events());
  std::string outcome = "terminated without a warning";
  for (const std::string& e : events) {
    if (!StartsWith(e, "warning: ")) continue;
    outcome = e.substr(9);
    EXPECT_NE(std::find(std::begin(kSessionWarnings), std::end(kSessionWarnings), outcome),
              std::end(kSessionWarnings))
        << "unknown warning " << outcome;
  }
  const bool finished = !events.empty() && events.back() == Log("Downloading operation finished.");
  if (!finished) {
    EXPECT_EQ(Tail(events, 2), Terminated()) << "a failed session ends with the terminated report";
  } else {
    // A session that says it programmed the board did: the loader took exactly the image.
    Bytes image = w.image;
    image.resize((image.size() + 3) & ~size_t{3}, 0);
    EXPECT_EQ(w.target->Image(), image) << "success reported for a board that holds something else";
  }
  std::printf("  noise outcome: %s\n", outcome.c_str());
}

// Noise in place of the index-th answer of a stage; index drawn below count.
std::function<void(World&)> NoiseAt(Stage stage, int count) {
  return [stage, count](World& w) {
    std::mt19937_64 rng(Seed() + static_cast<uint64_t>(stage) * 0x9E3779B97F4A7C15ull);
    const int index = static_cast<int>(rng() % static_cast<uint64_t>(count));
    Bytes noise(1 + rng() % 4);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    std::string shown;
    for (uint8_t b : noise) shown += " " + std::to_string(b);
    std::printf("  noise at %s %d:%s\n", NoisyTarget::Name(stage), index, shown.c_str());
    w.UseNoisyTarget(stage, index, noise);
  };
}

// Loader frames of 30 bytes each.
int LoaderFrames() { return static_cast<int>((loader::kLoaderLengths[0] + 29) / 30); }

std::string NoDevice(const World& w, const char* reason) {
  return Log(w.line.toStdString() + ": " + reason);
}

// What a settings file looks like that the program cannot use: its Ports go too.
void UnusableSettings(World& w, const QString& text, const char* note) {
  w.settingsText = text;
  w.startsFromDefaults = true;
  w.portsKept = false;
  w.stderrNote = note;
}

const Row kRows[] = {
    // ---- images ----
    {"ZeroByteImageIsProgrammedAsAValidImage",
     [](World& w) {
       WriteAll(w.mainPath, {});
       w.image.clear();
       w.StartVerifyingTwin();
     },
     nullptr, ProgramsTheImage},
    {"ImagePathInsideARegularFileIsRefused",
     [](World& w) {
       WriteAll(w.Path("plain"), "not a folder");
       w.mainPath = w.Path("plain") + QStringLiteral("/imgK47.axf");
       w.mainForgotten = true;
     },
     nullptr, Shows({Warning("Binary File Open Error !!")})},
    {"DroppedOgmImageIsRefusedAfterTheMainImageOpened",
     [](World& w) {
       w.mode = kBoth;
       QFile::remove(w.ogmPath);
       w.ogmForgotten = true;
     },
     nullptr, Shows({Warning("OGM File Open Error !!")})},
    {"DirectoryChosenAsImageIsRefused",
     [](World& w) {
       w.mainPath = w.Path("dirK47.axf");
       QDir().mkpath(w.mainPath);
       w.mainForgotten = true;
     },
     nullptr, Shows({Warning("Binary File Open Error !!")})},
    {"ImageDeletedAfterStartIsProgrammedAsItWasOpened", [](World& w) { w.StartVerifyingTwin(); },
     AtFirstTitle("Loader :", [](World& w) { QFile::remove(w.mainPath); }), ProgramsTheImage},
    {"ImageTruncatedAfterStartIsAReadError", nullptr,
     AtFirstTitle("Loader :", [](World& w) { QFile::resize(w.mainPath, 1000); }), ReadErrorAfterSizeLine},
    {"ImageTruncatedAfterStartIsAReadErrorWithoutTheChecksumCheckToo", [](World& w) { w.checksum = false; },
     AtFirstTitle("Loader :", [](World& w) { QFile::resize(w.mainPath, 1000); }), ReadErrorAfterSizeLine},
    {"ImageTruncatedDuringTheTransferIsAReadError", nullptr,
     AtFirstTitle("Main :", [](World& w) { QFile::resize(w.mainPath, 1000); }), ReadErrorAfterSizeLine},
    {"MainImageTooLargeForItsAreaIsRefusedAtStart",
     [](World& w) { QFile::resize(w.mainPath, 6 << 20); },
     nullptr, Shows({Warning("Main file is too large for the flash.")})},
    {"OgmImageTooLargeForItsAreaIsRefusedAtStart",
     [](World& w) {
       w.mode = kBoth;
       QFile::resize(w.ogmPath, 0xC0000);
     },
     nullptr, Shows({Warning("OGM file is too large for the flash.")})},

    // ---- settings file ----
    {"GarbledSettingsAreReadForWhatTheyHold",
     [](World& w) {
       w.StartVerifyingTwin();
       w.settingsText = QStringLiteral("[Ports]\nCOM1=%1\n[Rodidod\nSelMode=two\n]]]==[[\n[Rodidod]\nSelMode=7\n"
                                       "ChecksumFlg=yes\n\x1b[0m=\n;;\nMain\nContFlg=-\n")
                            .arg(w.line);
       w.startsFromDefaults = true;
     },
     nullptr, ProgramsTheImage},
    {"BinarySettingsAreIgnoredWithAMessage",
     [](World& w) {
       w.StartVerifyingTwin();
       QString text = QStringLiteral("[Rodidod]\nSelMode=2\n");
       std::mt19937 rng(7);
       for (int i = 0; i < 4096; ++i) text += QChar(static_cast<char16_t>(rng() % 256));
       UnusableSettings(w, text, "is not a text file; starting from the defaults");
     },
     nullptr, ProgramsTheImage},
    {"HugeSettingsAreIgnoredWithAMessage",
     [](World& w) {
       w.StartVerifyingTwin();
       UnusableSettings(w, QStringLiteral("[Rodidod]\nSelMode=2\n;") + QString(300 * 1024, QLatin1Char('x')),
                        "is larger than 256 KiB; starting from the defaults");
     },
     nullptr, ProgramsTheImage},
    {"SettingsThatCannotBeStoredAreReported",
     [](World& w) { w.StartVerifyingTwin(); },
     [](World& w) {
       // The settings folder becomes a regular file: nothing can be created in it.
       const QString config = w.h->Dir() + QStringLiteral("/config");
       ASSERT_TRUE(QDir(config).removeRecursively());
       WriteAll(config, "a file, not a folder");
       w.stored = false;
       w.stderrNote = "settings not saved to " + SettingsFilePath().toStdString() + ": Not a directory";
     },
     ProgramsTheImage},

    // ---- the port ----
    {"PortThatDoesNotExistIsReportedAndPollingEnds",
     [](World& w) { w.line = w.Path("no-such-tty"); },
     nullptr,
     [](World& w) {
       ExpectEvents(w, {Log("Port Initialization Faild."), NoDevice(w, "No such file or directory")});
     }},
    {"PortHeldByAnotherProgramIsReportedUntilItLetsGo",
     nullptr,
     [](World& w) {
       w.heldPort = open(w.line.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
       ASSERT_GE(w.heldPort, 0);
       ASSERT_EQ(flock(w.heldPort, LOCK_EX | LOCK_NB), 0);
     },
     [](World& w) {
       ExpectEvents(w, {Log("Port Initialization Faild."), NoDevice(w, "Device or resource busy")});
       // Once the other program lets go, the same START works.
       close(w.heldPort);
       w.heldPort = -1;
       w.h->ClearRecords();
       w.Dlg().m_btnStart->click();
       ASSERT_TRUE(w.WaitRest());
       ExpectEvents(w, w.Success());
     }},
    {"DeviceGoneMidTransferEndsTheSessionAndALaterOneWorks", nullptr,
     AtFirstTitle("Main :", [](World& w) { w.KillTwin(); }),
     [](World& w) {
       ExpectEvents(w, w.UntilTransfer(w.image.size()) +
                           Events{Warning("Flash Writting Error !!"), Log("Flash Writting Error !!"),
                                  NoDevice(w, "the device went away")} +
                           Terminated());
       // The hang-up ends the credit wait at once, without spinning meanwhile.
       EXPECT_GE(w.killToWarningMs, 0);
       EXPECT_LT(w.killToWarningMs, 200);
       EXPECT_LE(w.killToWarningCpuMs, w.killToWarningMs / 20 + 10) << "processor time while the wait ended";
       w.stopwatch.reset();
       // The device comes back: the next session reopens the port and programs the board.
       w.h->OnTitle(nullptr);
       w.StartTwin();
       w.h->ClearRecords();
       w.Dlg().m_btnStart->click();
       ASSERT_TRUE(w.WaitRest());
       ExpectEvents(w, w.Success());
     }},

    // ---- noise from the target, at each stage ----
    {"NoiseForTheDetectionAnswer", NoiseAt(Stage::kDetection, 1), nullptr, JudgeNoise},
    {"NoiseForALoaderFrameAcknowledgement", NoiseAt(Stage::kLoaderAck, LoaderFrames()), nullptr, JudgeNoise},
    {"NoiseForTheSynchronisationReply", NoiseAt(Stage::kSyncReply, 1), nullptr, JudgeNoise},
    {"NoiseInTheFlashIdentification", NoiseAt(Stage::kFlashId, 4), nullptr, JudgeNoise},
    {"NoiseForTheBankCode", NoiseAt(Stage::kBankCode, 1), nullptr, JudgeNoise},
    {"NoiseInTheEraseReport", NoiseAt(Stage::kEraseReport, 103), nullptr, JudgeNoise},
    {"NoiseForACreditByte", NoiseAt(Stage::kCredit, 8), nullptr, JudgeNoise},
    {"NoiseForAWriteResult", NoiseAt(Stage::kWriteResult, 6), nullptr, JudgeNoise},
    {"NoiseInTheChecksumReply", NoiseAt(Stage::kChecksumReply, 4), nullptr, JudgeNoise},
};

class BadInput : public ::testing::TestWithParam<Row> {
 protected:
  void SetUp() override {
    Seed();
    testing::internal::CaptureStderr();
  }
  void TearDown() override { Errors(); }

  // What the program printed on its error output during the row.
  const std::string& Errors() {
    if (!m_bErrorsTaken) m_errors = testing::internal::GetCapturedStderr();
    m_bErrorsTaken = true;
    return m_errors;
  }

  World w;
  std::string m_errors;
  bool m_bErrorsTaken = false;
};

TEST_P(BadInput, GivesAClearMessageEndsIdleAndKeepsTheChoices) {
  const Row& row = GetParam();
  if (row.arrange) row.arrange(w);
  ASSERT_FALSE(HasFailure());
  w.OpenDialog();
  w.Choose();
  if (row.act) row.act(w);
  ASSERT_FALSE(HasFailure());
  CDownloadDlg& d = w.Dlg();
  d.m_btnStart->click();
  ASSERT_TRUE(w.WaitRest()) << "no rest within " << World::kRestBoundMs << " ms";
  // Waiting whose polling ended, or a finished session: the user presses STOP.
  if (d.m_btnStop->isEnabled()) d.m_btnStop->click();

  EXPECT_TRUE(w.h->ControlsIdle());
  EXPECT_EQ(d.windowTitle(), QString::fromLatin1(kFixedTitle));
  bool warned = false;
  for (const std::string& e : w.h->Events()) warned |= StartsWith(e, "warning: ");
  if (warned) {
    EXPECT_FALSE(d.Session().m_fileMain.IsOpen() || d.Session().m_fileOgm.IsOpen()) << "a warning closes the image files";
  }
  row.judge(w);
  EXPECT_FALSE(d.IsRunActive());

  d.m_btnExit->click();
  ASSERT_TRUE(w.h->WaitUntil([&] { return !d.IsRunActive(); }, World::kRestBoundMs));
  w.h.reset();
  if (w.peer) w.peer->Stop();
  const std::string& errors = Errors();
  ASSERT_TRUE(w.saved);
  EXPECT_EQ(w.savedFileExists, w.stored);
  if (w.stored) {
    EXPECT_EQ(*w.saved, w.Expected());
  }
  if (!w.stderrNote.empty()) {
    EXPECT_NE(errors.find(w.stderrNote), std::string::npos) << errors;
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, BadInput, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
