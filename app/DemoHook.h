#pragma once
// Lets scripts/demo run the real window with nobody at it. Only the demo sets
// these variables:
//   MORVEX_DEMO_START=1          START is pressed as soon as the window is up;
//   MORVEX_DEMO_SCREENSHOT=FILE  once the session has ended, the window is saved
//                                to FILE (PNG) and the program closes.
// Without MORVEX_DEMO_START nothing changes.

class CDownloadDlg;

void InstallDemoHook(CDownloadDlg& dlg);
