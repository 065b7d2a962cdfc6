// CDownloadApp: the program lives exactly as long as its one modal dialog.
#include <QApplication>

#include <cstdio>

#include "app/DownloadDlg.h"
#include "app/CommandLine.h"
#include "app/DemoHook.h"

namespace {
class CDownloadApp : public QApplication {
 public:
  using QApplication::QApplication;

  int InitInstance() {
    CDownloadDlg dlg;
    InstallDemoHook(dlg);
    dlg.exec();
    return 0;  // the dialog's result is not used
  }
};
}  // namespace

int main(int argc, char** argv) {
  if (const auto answer = CommandLineAnswer(argc, argv)) {
    std::fputs(answer->c_str(), stdout);
    return 0;
  }
  CDownloadApp app(argc, argv);
  return app.InitInstance();
}
