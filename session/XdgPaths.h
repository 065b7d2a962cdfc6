#pragma once
#include <QString>

// $<variable> when it holds an absolute path, else $HOME/<fallback>.
QString XdgDirectory(const char* variable, const char* fallback);
