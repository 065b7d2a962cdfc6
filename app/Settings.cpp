// The settings file: read once while the dialog starts, written once when its
// window goes away.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <cstdio>

#include "app/DownloadDlg.h"
#include "session/PortMap.h"
#include "session/PrivateProfile.h"

namespace {
constexpr char kSection[] = "Rodidod";
}  // namespace

void CDownloadDlg::LoadSettings() {
  const CPrivateProfile ini(SettingsFilePath());
  if (!ini.Problem().isEmpty())
    std::fprintf(stderr, "morvex: settings file %s %s; starting from the defaults\n",
                 qPrintable(SettingsFilePath()), qPrintable(ini.Problem()));

  LoadPortMap(ini, m_session->m_serial);
  UpdatePortTooltips();

  m_nMode = ini.GetInt(kSection, "SelMode", 0);
  m_strMainName = ini.GetString(kSection, "Main", {});
  m_strOgmName = ini.GetString(kSection, "Ogm", {});
  // A stored path is read only beside a stored name; whether the file still
  // exists is found at START.
  const auto loadOgm = [&] {
    m_strOgmPath = ini.GetString(kSection, "OgmPath", m_strOgmName);
    m_editOgmPath->setText(m_strOgmPath);
    m_bOgmSelected = 1;
  };
  if (!m_strMainName.isEmpty()) {
    m_strMainPath = ini.GetString(kSection, "MainPath", m_strMainName);
    m_editMainPath->setText(m_strMainPath);
    m_bMainSelected = 1;
    if (!m_strOgmName.isEmpty()) loadOgm();
  } else if (!m_strOgmName.isEmpty()) {
    loadOgm();
  }
  switch (m_nMode) {
    case 0: OnSelectBoth(); break;
    case 1: OnSelectMain(); break;
    case 2: OnSelectOgm(); break;
    default:
      m_nMode = 0;
      SelectMode(m_nMode);
      OnSelectBoth();
      break;
  }

  // The stored values win over the initial check marks.
  m_chkCheckChecksum->setChecked(true);
  m_chkContinuous->setChecked(false);
  m_bCheckChecksum = ini.GetInt(kSection, "ChecksumFlg", m_bCheckChecksum);
  m_chkCheckChecksum->setChecked(m_bCheckChecksum != 0);
  m_bContinuous = ini.GetInt(kSection, "ContFlg", 0);
  m_chkContinuous->setChecked(m_bContinuous != 0);
  m_bCheckFileName = ini.GetInt(kSection, "CheckFilenameFlg", 0);
  m_chkCheckFileName->setChecked(m_bCheckFileName != 0);
}

void CDownloadDlg::SaveSettings() {
  m_session->ReleaseResources();

  // Read again: whatever else the file holds (the Ports section, comments) stays.
  CPrivateProfile ini(SettingsFilePath());
  const bool main = !m_strMainName.isEmpty() || m_bMainSelected == 1;
  const bool ogm = !m_strOgmName.isEmpty() || m_bOgmSelected == 1;
  if (main || ogm) {
    ini.WriteString(kSection, "Main", main ? m_strMainName : QString());
    ini.WriteString(kSection, "MainPath", main ? m_strMainPath : QString());
    ini.WriteString(kSection, "Ogm", ogm ? m_strOgmName : QString());
    ini.WriteString(kSection, "OgmPath", ogm ? m_strOgmPath : QString());
  }
  ini.WriteInt(kSection, "SelMode", m_nMode);
  ini.WriteInt(kSection, "ChecksumFlg", m_bCheckChecksum);
  ini.WriteInt(kSection, "ContFlg", m_bContinuous);
  ini.WriteInt(kSection, "CheckFilenameFlg", m_bCheckFileName);
  // Nothing on screen says so (the window is gone); the error output does.
  QString reason;
  if (!ini.Save(&reason))
    std::fprintf(stderr, "morvex: settings not saved to %s: %s\n", qPrintable(SettingsFilePath()),
                 qPrintable(reason));
}
