/*
 * Checks each recorded report against the texts the engine may show on its channel. These are
 * fixed strings, printf formats turned into anchored regular expressions, and counted formats
 * whose numbers must not exceed a maximum. CheckReport dispatches on the report's channel.
 * ParseFormatted compiles each format once through a static cache and returns the values of its
 * %d, %u and %X fields. The oracles use ParseFormatted too, to read numbers back out of logged
 * lines.
 */
#include "tests/fuzz/Catalogue.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <regex>

#include "session/DownloadSession.h"

namespace fuzz {
namespace {

// The port's own reason, which OpenPort logs after its fixed line.
constexpr char kVirtualOpenError[] = "virtual:1: the virtual line refused to open";

// Status lines that are never warnings.
const char* const kLogOnly[] = {
    "Port Initialization Faild.",
    "Target Detected !!!",
    "This Program is available for SHARP LRS1806",
    "SHARP(LRS1806-Bank0) Flash memory Detected",
    "SHARP(LRS1806-Bank1) Flash memory Detected",
    "Unkown Flash memory Detected",
    "Downloading Terminated",
    "=========================================",
    "*****************************************",
    kVirtualOpenError,
};

// Formatted status lines; their numbers are matched but not range-checked.
const char* const kLogFormats[] = {
    "Downloading Loader. Done (%5.1fs)",
    "Erasing Flash. Done (%5.1fs)",
    "Ogm File Name : %s (Size %4u KB)",
    "Main File Name : %s (Size %4u KB)",
    "Downloading File finished (%5.1fs)",
    "Sent checksum : 0x%08X",
    "Received checksum : 0x%08X",
    "Final Checksum Comparison finished (%5.1fs)",
    "Total Elapsed Time : %5.1fs",
};

// Every warning; all but the warning-only ones are logged too.
const char* const kWarnings[] = {
    "Serial Port Setting Failed.",
    "Timeout error during Loader download",
    "Loader Downloading Error !!",
    "Can't send the end frame",
    "Fail setting serial link to 115200 baud.",
    "Synchronization Failed",
    "Receiving flash ID failed.",
    "Mismatched Target Flash.",
    "Flash Erasing Error !",
    "Flash Writting Error !!",
    "Checksum error during sending file",
    "Timeout receiving final checksum",
    "Final checksum error",
    "Image File Read Error !!",
    "Downloading operation finished.",
};

// Shown in the warning box only.
const char* const kWarningOnly[] = {"Loader Downloading Error !!", "Can't send the end frame"};

struct Counted {
  const char* format;
  long long max;  // the largest value its number may take
};

// For example, "Erased  50 sect" matches the second format with the number 50, which is within
// 103.
const Counted kTitleFormats[] = {
    {"Loader : %3d%%", 100},
    {"Erased %3d sect", 103},
    {"Ogm : %3d%%", 100},
    {"Main : %3d%%", 100},
};

const char* const kFixedProgressTexts[] = {
    "Downloading Loader  ",
    "Downloading Loader Done !",
    " Receiving Flash ID ",
    "SHARP(LRS1806-Bank0) Flash memory Detected",
    "SHARP(LRS1806-Bank1) Flash memory Detected",
    "Unkown Flash memory Detected",
    "Erasing FLASH Done !",
    " Programming Ogm ",
    " Programming Main ",
    "Programming Main Done !",
};

const Counted kProgressFormats[] = {
    {"Downloading Loader : %3d%%", 100},
    {"Erased Flash :%3d sectors", 103},
    {"Programming Ogm : %3d%%", 100},
    {"Programming Main : %3d%%", 100},
};

// A printf format as a regular expression with one group per number field.
struct CompiledFormat {
  std::regex re;
  std::vector<int> bases;  // 10 or 16, one per group
};

// Builds the regex as follows. Literal characters are escaped. For each field, width, precision
// and 'l' are skipped and the conversion letter picks a pattern. Only %d, %u and %X add a capture
// group. For example, "Sent checksum : 0x%08X" becomes ^Sent checksum : 0x([0-9A-F]{8})$ with
// bases {16}.
CompiledFormat Compile(const char* format) {
  std::string re = "^";
  std::vector<int> bases;
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      if (std::string_view("\\^$.|?*+()[]{}").find(*p) != std::string_view::npos) re += '\\';
      re += *p;
      continue;
    }
    ++p;
    while (*p != '\0' && std::string_view("0123456789.l").find(*p) != std::string_view::npos) ++p;
    switch (*p) {
      // Leading spaces absorb the field width. %f has no group, so times are matched but not
      // returned.
      case 'f': re += " *-?[0-9]+\\.[0-9]"; break;
      case 'd':
      case 'u':
        re += " *(-?[0-9]+)";
        bases.push_back(10);
        break;
      case 'X':
        re += "([0-9A-F]{8})";
        bases.push_back(16);
        break;
      case 's': re += ".*"; break;
      // After "%3d" the next '%' steps to the second '%', which falls here and adds a literal
      // percent sign.
      default: re += '%'; break;  // "%%"
    }
  }
  return CompiledFormat{std::regex(re + "$"), std::move(bases)};
}

const CompiledFormat& CompiledFor(const char* format) {
  // Each format text is compiled once. References returned stay valid because std::map nodes do
  // not move.
  static std::map<std::string, CompiledFormat> cache;
  auto it = cache.find(format);
  if (it == cache.end()) it = cache.emplace(format, Compile(format)).first;
  return it->second;
}

template <class List>
bool IsFixed(const List& list, const QString& text) {
  return std::any_of(std::begin(list), std::end(list),
                     [&text](const char* fixed) { return text == QLatin1String(fixed); });
}

// Empty when text has one of the formats and its numbers are in range.
template <class List>
std::string CheckCounted(const List& formats, const QString& text) {
  for (const Counted& f : formats) {
    std::vector<long long> numbers;
    // The first format that matches decides the result; later formats are not tried.
    if (!ParseFormatted(f.format, text, &numbers)) continue;
    for (long long n : numbers)
      if (n < 0 || n > f.max) return "a number out of range in \"" + text.toStdString() + "\"";
    return {};
  }
  return "an unknown text \"" + text.toStdString() + "\"";
}

}  // namespace

bool ParseFormatted(const char* format, const QString& text, std::vector<long long>* numbers) {
  const CompiledFormat& compiled = CompiledFor(format);
  const std::string s = text.toStdString();
  std::smatch m;
  if (!std::regex_match(s, m, compiled.re)) return false;
  numbers->clear();
  // Group i is parsed in bases[i - 1]; for example, "0000ABCD" in base 16 gives 43981.
  for (size_t i = 1; i < m.size(); ++i) numbers->push_back(std::stoll(m[i].str(), nullptr, compiled.bases[i - 1]));
  return true;
}

bool WarningIsLoggedToo(const QString& text) { return !IsFixed(kWarningOnly, text); }

std::string CheckReport(const Report& report) {
  const QString& text = report.text;
  switch (report.channel) {
    case Channel::Log: {
      // A warning's text is accepted as a log line unless it appears only in the warning box.
      if (IsFixed(kLogOnly, text) || (IsFixed(kWarnings, text) && WarningIsLoggedToo(text))) return {};
      std::vector<long long> numbers;
      for (const char* format : kLogFormats)
        if (ParseFormatted(format, text, &numbers)) return {};
      return "an unknown status line \"" + text.toStdString() + "\"";
    }
    case Channel::Warning:
      return IsFixed(kWarnings, text) ? std::string() : "an unknown warning \"" + text.toStdString() + "\"";
    case Channel::Title:
      if (text == QLatin1String(kFixedTitle)) return {};
      return CheckCounted(kTitleFormats, text);
    case Channel::ProgressText:
      if (IsFixed(kFixedProgressTexts, text)) return {};
      return CheckCounted(kProgressFormats, text);
    case Channel::ProgressPos:
      return report.value >= 0 && report.value <= 100 ? std::string()
                                                      : "a progress position of " + std::to_string(report.value);
    case Channel::MessageBox:
      // A message box on this channel is never one of the system's texts, so it is always
      // reported.
      return "a message box \"" + text.toStdString() + "\"";
  }
  // Reached only for a channel value outside the enumerators handled above.
  return "a report on no channel";
}

}  // namespace fuzz
