#pragma once
// The images are checked before anything touches a port: a run that could only
// fail at START on every port is refused at once (exit status 2).

#include <QString>

namespace cli {

// Why the image at path cannot be programmed; empty when it can. ogm: the OGM
// image (bank 1), else the main image. checkFileName: the window's tag rule.
QString ImageProblem(const QString& path, bool ogm, bool checkFileName);

}  // namespace cli
