#pragma once
// What one run programs and how: handed to the engine at START and again at each
// Continuous restart, so that the engine never reads a control from its thread.

#include <QString>

struct RunChoices {
  int mode = 0;  // 0 "Binary + Ogm", 1 "Binary Only", 2 "Ogm Only"
  int mainSelected = 0;
  int ogmSelected = 0;
  QString mainPath;
  QString mainName;  // file name without the folder
  QString ogmPath;
  QString ogmName;
  int checkChecksum = 1;
  int continuous = 0;
  int checkFileName = 0;
  // The session line: port number ("COM<n>") and the line values START fixes.
  int port = 1;
  // How the user named the port, for the production record; empty: "COM<n>".
  QString portName;
  int baudRate = 115200;
  int byteSize = 8;
  int parity = 0;
  int stopBits = 0;
};
