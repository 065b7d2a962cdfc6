// The settings file: what a start shows for each stored content, and what the
// window's end writes back.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include <random>

#include "AppTestSupport.h"
#include "app/DownloadDlg.h"
#include "session/PrivateProfile.h"

namespace {
// Each field holds what the dialog displays after start; the defaulted == lets EXPECT_EQ compare a
// whole row at once.
struct Shown {
  int mode;
  QString mainEdit, ogmEdit;
  bool checksum, continuous, checkName;
  bool operator==(const Shown&) const = default;
};

// Found by GoogleTest in this namespace to print a Shown when a comparison fails; the three flags
// print as digits run together, so checksum on, continuous off and name check on reads "boxes
// 101".
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "mode " << s.mode << " main '" << s.mainEdit.toStdString() << "' ogm '"
      << s.ogmEdit.toStdString() << "' boxes " << s.checksum << s.continuous << s.checkName;
}

// The mode is taken from the radio buttons (0 both, 1 main, 2 ogm, -1 none checked) and must agree
// with m_nMode, so a row also fails when the buttons and the stored mode disagree; the returned
// mode is m_nMode itself.
Shown Read(const CDownloadDlg& d) {
  const int radio = d.m_radBoth->isChecked() ? 0 : d.m_radMain->isChecked() ? 1 : d.m_radOgm->isChecked() ? 2 : -1;
  EXPECT_EQ(radio, d.m_nMode);
  return {d.m_nMode, d.m_editMainPath->text(), d.m_editOgmPath->text(), d.m_chkCheckChecksum->isChecked(),
          d.m_chkContinuous->isChecked(), d.m_chkCheckFileName->isChecked()};
}

struct LoadCase {
  const char* name;
  // The first WriteIni argument is empty for every row, so only this content varies between cases.
  QByteArray content;  // the whole file after the Ports section
  Shown shown;
};

// The fixed seed 7 gives the same 4096 bytes on every run, so a failure of the binary-file row
// repeats exactly.
QByteArray Garbage() {
  std::mt19937 random(7);
  QByteArray bytes(4096, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Each name becomes the test's name; for example SelMode=5 shows mode 0 while the main path is
// still restored, and Huge makes the file exceed CPrivateProfile::kMaxBytes by its own header and
// comment marker.
const LoadCase kLoadCases[] = {
    {"FirstRunShowsDefaults", "", {0, "", "", false, false, false}},
    {"StoredModeAndPaths", "[Rodidod]\nSelMode=1\nMain=m.axf\nMainPath=/d/m.axf\nOgm=o.ogm\nOgmPath=/d/o.ogm\n",
     {1, "/d/m.axf", "", false, false, false}},
    {"ModeOutOfRangeStartsInBoth", "[Rodidod]\nSelMode=5\nMain=m.axf\nMainPath=/d/m.axf\n",
     {0, "/d/m.axf", "", false, false, false}},
    {"NegativeModeStartsInBoth", "[Rodidod]\nSelMode=-1\n", {0, "", "", false, false, false}},
    {"NonNumericModeReadsAsZero", "[Rodidod]\nSelMode=two\n", {0, "", "", false, false, false}},
    {"MainWithoutPathShowsTheBareName", "[Rodidod]\nMain=m.axf\n", {0, "m.axf", "", false, false, false}},
    {"PathWithoutNameIsIgnored", "[Rodidod]\nMainPath=/d/m.axf\nOgmPath=/d/o.ogm\n", {0, "", "", false, false, false}},
    {"OgmAloneIsRestored", "[Rodidod]\nSelMode=2\nOgm=o.ogm\nOgmPath=/d/o.ogm\n", {2, "", "/d/o.ogm", false, false, false}},
    {"KeysAndSectionIgnoreCase", "[rodidod]\nselmode=2\nOGM=o.ogm\n", {2, "", "o.ogm", false, false, false}},
    {"StoredBoxesWin", "[Rodidod]\nChecksumFlg=1\nContFlg=1\nCheckFilenameFlg=1\n", {0, "", "", true, true, true}},
    {"GarbledTextGivesDefaults", "[[Rodidod\n=SelMode=2\n\x01\x02]]]\n", {0, "", "", false, false, false}},
    {"BinaryFileGivesDefaults", "[Rodidod]\nSelMode=2\nChecksumFlg=1\n" + Garbage(), {0, "", "", false, false, false}},
    {"InvalidTextEncodingGivesDefaults", "[Rodidod]\nSelMode=1\nMain=\xff\xfe.axf\n", {0, "", "", false, false, false}},
    {"HugeFileGivesDefaults", "[Rodidod]\nSelMode=2\n;" + QByteArray(CPrivateProfile::kMaxBytes, 'x') + "\n",
     {0, "", "", false, false, false}},
};

class SettingsLoadTest : public DialogTest, public ::testing::WithParamInterface<LoadCase> {};

// Whatever the file holds, the port and baud lists start at COM1 and 115200.
TEST_P(SettingsLoadTest, StartShowsWhatTheFileHolds) {
  WriteIni({}, GetParam().content);
  CDownloadDlg& d = Open();
  EXPECT_EQ(Read(d), GetParam().shown);
  EXPECT_EQ(d.m_cmbPort->currentText(), "COM1");
  EXPECT_EQ(d.m_cmbBaud->currentText(), "115200");
  // A restored "Continuous " only checks the box; the settings stay usable.
  EXPECT_TRUE(d.m_radMain->isEnabled());
  EXPECT_TRUE(d.m_cmbPort->isEnabled());
}

// The lambda names each instance after its row, so the names must be distinct identifiers.
INSTANTIATE_TEST_SUITE_P(Files, SettingsLoadTest, ::testing::ValuesIn(kLoadCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The "<missing>" default tells an absent key apart from one written with an empty value, as the
// Main checks below rely on.
QString Value(const QString& iniPath, const char* key) {
  return CPrivateProfile(iniPath).GetString("Rodidod", key, "<missing>");
}

// The file is removed first, so its existence afterwards proves that Escape wrote it.
TEST_F(DialogTest, EscapeWritesTheSettingsFile) {
  QFile::remove(IniPath());
  CDownloadDlg& d = Open();
  d.m_radOgm->click();
  d.m_chkCheckFileName->click();
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers the key press synchronously, so the file is already written when the next
  // line checks it.
  QApplication::sendEvent(&d, &escape);
  ASSERT_TRUE(QFile::exists(IniPath()));
  EXPECT_EQ(Value(IniPath(), "SelMode"), "2");
  EXPECT_EQ(Value(IniPath(), "ChecksumFlg"), "0");
  EXPECT_EQ(Value(IniPath(), "ContFlg"), "0");
  EXPECT_EQ(Value(IniPath(), "CheckFilenameFlg"), "1");
  // Nothing was chosen: no image entries are written.
  EXPECT_EQ(Value(IniPath(), "Main"), "<missing>");
  // Written once: the dialog's destruction does not write again.
  QFile::remove(IniPath());
  Destroy();
  EXPECT_FALSE(QFile::exists(IniPath()));
}

// An out-of-range mode that starts the dialog in Both is also saved as 0, not kept as 5.
TEST_F(DialogTest, ModeOutOfRangeIsWrittenBackAsZero) {
  WriteIni("SelMode=5\n");
  Open();
  Destroy();
  EXPECT_TRUE(ReadIni().contains("SelMode=0\n")) << ReadIni().constData();
}

// Mode 1 shows only the main image, yet the OGM entries read at start and the checksum flag are
// all written back unchanged.
TEST_F(DialogTest, StoredImagesSurviveAModeThatHidesThem) {
  WriteIni("SelMode=1\nMain=m.axf\nMainPath=/d/m.axf\nOgm=o.ogm\nOgmPath=/d/o.ogm\nChecksumFlg=1\n");
  Open();
  Destroy();
  EXPECT_EQ(Value(IniPath(), "OgmPath"), "/d/o.ogm");
  EXPECT_EQ(Value(IniPath(), "MainPath"), "/d/m.axf");
  EXPECT_EQ(Value(IniPath(), "ChecksumFlg"), "1");
}

// The empty Main and MainPath values, not "<missing>", show that the main entries are written even
// when only an OGM file was chosen.
TEST_F(DialogTest, ChoosingOnlyAnOgmFileStoresAnEmptyMainImage) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "Qt's file dialog reads the disk on a thread of its own that synchronises "
                  "inside uninstrumented Qt code; ThreadSanitizer reports every hand-off.";
#endif
  const QString ogm = MakeFile("pick/boardK47.ogm");
  CDownloadDlg& d = Open();
  // Answer the open-file dialog as a user would.
  QString filter;
  // click() blocks inside the modal file dialog, so this zero-delay timer runs from that dialog's
  // own event loop, records the filter it opened with and accepts the file.
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    filter = box->selectedNameFilter();
    box->selectFile(ogm);
    static_cast<QDialog*>(box)->accept();
  });
  d.m_btnOpenOgm->click();
  EXPECT_EQ(filter, "OGM File(*.ogm)");
  EXPECT_EQ(d.m_editOgmPath->text(), ogm);
  EXPECT_EQ(d.m_strOgmName, "boardK47.ogm");
  Destroy();
  EXPECT_EQ(Value(IniPath(), "Main"), "");
  EXPECT_EQ(Value(IniPath(), "MainPath"), "");
  EXPECT_EQ(Value(IniPath(), "Ogm"), "boardK47.ogm");
  EXPECT_EQ(Value(IniPath(), "OgmPath"), ogm);
}

TEST_F(DialogTest, SavingKeepsThePortsAndEveryOtherEntry) {
  WriteIni("SelMode=2\nExtra=kept\n", "; a comment of the user\n[Other]\nKey=1\n");
  {
    // The scope closes the file before the dialog opens, so the appended Ports section is on disk
    // when it is read.
    QFile file(IniPath());
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[Ports]\nCOM3=/dev/ttyTEST3\n");
  }
  CDownloadDlg& d = Open();
  EXPECT_EQ(d.Session().m_serial.PortPath(3), "/dev/ttyTEST3");
  // Index 2 is COM3 because the list starts at COM1; the tooltip names the configured path and
  // reports that the device is not present.
  EXPECT_EQ(d.m_cmbPort->itemData(2, Qt::ToolTipRole).toString(), "/dev/ttyTEST3: not present");
  EXPECT_EQ(d.m_cmbPort->itemData(3, Qt::ToolTipRole).toString(), "/nonexistent/tty4: not present");
  Destroy();
  const CPrivateProfile ini(IniPath());
  EXPECT_EQ(ini.GetString("Ports", "COM3", {}), "/dev/ttyTEST3");
  // COM8 was not written by this test, yet the saved file holds it too.
  EXPECT_EQ(ini.GetString("Ports", "COM8", {}), "/nonexistent/tty8");
  EXPECT_EQ(ini.GetString("Other", "Key", {}), "1");
  EXPECT_EQ(ini.GetString("Rodidod", "Extra", {}), "kept");
  EXPECT_TRUE(ReadIni().contains("; a comment of the user"));
  // The file was replaced in one step: no temporary file is left beside it.
  EXPECT_EQ(QDir(QFileInfo(IniPath()).absolutePath()).entryList(QDir::Files).size(), 1);
}

TEST_F(DialogTest, UnreadableSettingsGiveDefaultsAndAreLeftAlone) {
  QFile::remove(IniPath());
  // With a directory in place of the file, reading fails, the defaults are shown, and saving must
  // not replace the directory.
  ASSERT_TRUE(QDir().mkpath(IniPath()));  // a directory where the file should be
  CDownloadDlg& d = Open();
  EXPECT_EQ(d.m_nMode, 0);
  Destroy();
  EXPECT_TRUE(QFileInfo(IniPath()).isDir());
}
}  // namespace
