// START's checks, in their order, and the opening of the image files.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"

namespace {
// 6 MiB is 6291456 bytes; the rows accept a main image of 6291452 bytes and reject 6291453.
constexpr qint64 kMainArea = 6 << 20;
// 0xC0000 is 786432 bytes; an OGM image of 786428 fits and 786429 is rejected.
constexpr qint64 kOgmArea = 0xC0000;

struct Image {
  const char* path;  // relative to the test directory; empty: none chosen
  qint64 size;       // -1: chosen but not on disk; -2: a directory
};

struct Case {
  const char* name;
  int mode;
  bool checkName;
  Image main, ogm;
  // Mode 7 selects neither image and cannot be stored; it is set on the dialog after opening.
  const char* warning;  // empty: START goes on to wait for the target
};

constexpr Image kNone{"", 0};

// Several rows have more than one fault; these pin which warning wins. For example, Both with no
// files shows only the main-file warning.
const Case kCases[] = {
    {"BinaryOnlyWithoutMainFile", 1, false, kNone, kNone, "Select Source <*.axf> File !!"},
    {"BothWithNoFileNamesOnlyTheMainFirst", 0, false, kNone, kNone, "Select Source <*.axf> File !!"},
    {"BothWithoutOgmFile", 0, false, {"a.axf", 16}, kNone, "Select Source <*.ogm> File !!"},
    {"OgmOnlyWithoutOgmFile", 2, false, {"a.axf", 16}, kNone, "Select Source <*.ogm> File !!"},
    {"OgmOnlyIgnoresMissingMain", 2, false, kNone, {"b.ogm", 16}, ""},
    {"NameCheckOffAcceptsAnyName", 0, false, {"a.axf", 16}, {"b.ogm", 16}, ""},
    {"MainTagK47Passes", 1, true, {"boardK47.axf", 16}, kNone, ""},
    {"MainTagk83Passes", 1, true, {"xk83y.axf", 16}, kNone, ""},
    {"MainTagk47IsRejected", 1, true, {"boardk47.axf", 16}, kNone, "Main FileName is wrong!!"},
    {"MainTagOnlyInTheDirectoryIsRejected", 1, true, {"K47/board.axf", 16}, kNone,
     "Main FileName is wrong!!"},
    {"OgmTagk47Passes", 2, true, kNone, {"boardk47.ogm", 16}, ""},
    {"OgmTagK47Passes", 2, true, kNone, {"K47.ogm", 16}, ""},
    {"OgmTagk83IsRejected", 2, true, kNone, {"boardk83.ogm", 16}, "OGM FileName is wrong!!"},
    {"MainNameCheckedBeforeTheOgmPath", 0, true, {"board.axf", 16}, kNone, "Main FileName is wrong!!"},
    {"NoImageSelected", 7, false, {"a.axf", 16}, {"b.ogm", 16}, "Select Main or Second Flash !!"},
    {"DeletedMainFile", 0, false, {"gone.axf", -1}, {"b.ogm", 16}, "Binary File Open Error !!"},
    {"DeletedOgmFile", 0, false, {"a.axf", 16}, {"gone.ogm", -1}, "OGM File Open Error !!"},
    {"DirectoryAsMainImage", 1, false, {"dir.axf", -2}, kNone, "Binary File Open Error !!"},
    {"EmptyMainImageOpens", 1, false, {"a.axf", 0}, kNone, ""},
    {"LargestMainImageThatFits", 1, false, {"a.axf", kMainArea - 4}, kNone, ""},
    {"MainImageTooLarge", 1, false, {"a.axf", kMainArea - 3}, kNone,
     "Main file is too large for the flash."},
    {"LargestOgmImageThatFits", 2, false, kNone, {"b.ogm", kOgmArea - 4}, ""},
    {"OgmImageTooLarge", 2, false, kNone, {"b.ogm", kOgmArea - 3}, "OGM file is too large for the flash."},
};

class ValidationTest : public DialogTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Puts the image where the case says and returns its full path.
  QString Place(const Image& image) {
    // An empty path means nothing is chosen and no file is made.
    if (*image.path == 0) return {};
    // The path is returned, but no file exists, so opening it at START fails.
    if (image.size == -1) return Dir() + "/" + image.path;
    if (image.size == -2) {
      QDir().mkpath(Dir() + "/" + image.path);
      return Dir() + "/" + image.path;
    }
    return MakeFile(image.path, image.size);
  }
};

TEST_P(ValidationTest, StartShowsTheFirstFailingCheck) {
  const Case& c = GetParam();
  const QString main = Place(c.main);
  const QString ogm = Place(c.ogm);
  // The last path segment is the stored name; an empty path gives an empty name.
  const auto name = [](const QString& path) { return path.section('/', -1); };
  WriteIni(QString("SelMode=%1\nCheckFilenameFlg=%2\nMain=%3\nMainPath=%4\nOgm=%5\nOgmPath=%6\n")
               .arg(c.mode == 7 ? 0 : c.mode)
               .arg(c.checkName ? 1 : 0)
               .arg(name(main), main, name(ogm), ogm)
               .toUtf8());
  CWarningWatcher warnings;
  CDownloadDlg& d = Open();
  if (c.mode == 7) d.m_nMode = 7;
  d.m_btnStart->click();
  // The engine opens the images on its own thread: polling, or the run is over.
  QElapsedTimer waited;
  waited.start();
  // The loop ends when detection starts (success), when the run ends (a warning), or after 10
  // seconds, handling events for at most 5 ms per pass.
  while (!d.IsDetectionTimerRunning() && d.IsRunActive() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  const CDownloadSession& s = d.Session();

  const QString expected = QString::fromLatin1(c.warning);
  // A failing row shows exactly one warning and a passing row none.
  EXPECT_EQ(warnings.Messages(), expected.isEmpty() ? QStringList() : QStringList{expected});
  EXPECT_EQ(d.IsDetectionTimerRunning(), expected.isEmpty());
  EXPECT_EQ(d.m_btnStart->isEnabled(), !expected.isEmpty());
  EXPECT_EQ(d.m_btnStop->isEnabled(), expected.isEmpty());
  EXPECT_EQ(d.m_radBoth->isEnabled(), !expected.isEmpty());
  if (expected.isEmpty()) {
    // A main image that is not selected leaves the length at 0, and an empty image gives 0 too.
    EXPECT_EQ(s.m_nMainLength, d.m_bMainSelected ? static_cast<uint32_t>(c.main.size) : 0u);
    EXPECT_EQ(s.m_fileOgm.IsOpen(), d.m_bOgmSelected == 1);
    if (d.m_bOgmSelected) {
      EXPECT_EQ(s.m_nOgmLength, static_cast<uint32_t>(c.ogm.size));
    }
  } else {
    // Any warning leaves both image files closed.
    EXPECT_FALSE(s.m_fileMain.IsOpen());
    EXPECT_FALSE(s.m_fileOgm.IsOpen());
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidationTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DialogTest, DeletedFileIsForgottenAndSavedAsEmpty) {
  const QString ogm = MakeFile("b.ogm");
  const QString main = MakeFile("a.axf");
  WriteIni(("SelMode=0\nMain=a.axf\nMainPath=" + main + "\nOgm=b.ogm\nOgmPath=" + ogm + "\n").toUtf8());
  QFile::remove(main);
  CWarningWatcher warnings;
  CDownloadDlg& d = Open();
  // The deleted path is still displayed, because it comes from the settings file and is checked
  // only at START.
  EXPECT_EQ(d.m_editMainPath->text(), main);
  d.m_btnStart->click();
  QElapsedTimer waited;
  waited.start();
  // Here START must fail, so the loop waits only for the run to end.
  while (d.IsRunActive() && waited.elapsed() < 10000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  EXPECT_EQ(warnings.Messages(), QStringList{"Binary File Open Error !!"});
  // Only the main image is forgotten after its open error; the OGM path stays, and both are saved
  // that way.
  EXPECT_EQ(d.m_editMainPath->text(), "");
  EXPECT_EQ(d.m_strMainPath, "");
  EXPECT_EQ(d.m_strMainName, "");
  EXPECT_EQ(d.m_editOgmPath->text(), ogm);
  Destroy();
  const QByteArray ini = ReadIni();
  EXPECT_TRUE(ini.contains("Main=\n")) << ini.constData();
  EXPECT_TRUE(ini.contains("MainPath=\n")) << ini.constData();
  EXPECT_TRUE(ini.contains(("OgmPath=" + ogm + "\n").toUtf8())) << ini.constData();
}
}  // namespace
