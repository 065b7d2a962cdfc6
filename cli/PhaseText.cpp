#include "cli/PhaseText.h"

namespace cli {

namespace {
struct PhaseMark {
  const char* text;  // the caption or status line begins with it (blanks around ignored)
  const char* phase;
};

// Order matters where one text begins with another.
constexpr PhaseMark kMarks[] = {
    {"Target Detected", "detected"},
    {"Downloading Loader", "loader"},
    {"Receiving Flash ID", "erase"},
    {"SHARP(LRS1806-Bank", "erase"},
    {"Unkown Flash memory", "erase"},
    {"Erased Flash", "erase"},
    {"Erasing FLASH", "erase"},
    {"Programming Main Done", "verified"},
    {"Programming Main", "main"},
    {"Programming Ogm", "ogm"},
    {"Downloading File finished", "checksum"},
};
}  // namespace

QString PhaseOfText(const QString& text) {
  const QString trimmed = text.trimmed();
  for (const PhaseMark& mark : kMarks)
    if (trimmed.startsWith(QLatin1String(mark.text))) return QString::fromLatin1(mark.phase);
  return {};
}

bool PhaseHasPercent(const QString& phase) {
  return phase == QLatin1String("loader") || phase == QLatin1String("erase") ||
         phase == QLatin1String("main") || phase == QLatin1String("ogm");
}

}  // namespace cli
