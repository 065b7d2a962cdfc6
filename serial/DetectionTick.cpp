// Placeholder until the detection handshake lands: a tick never reports a target.
#include "app/DownloadDlg.h"

void CDownloadDlg::OnDetectionTick() { SetTitle(QString::fromLatin1(kFixedTitle)); }
