/*
 * Helpers the rules use to read a finished run. They cover the bytes the host took from the
 * virtual line, waits begun between link operations, reports by channel, numbers read back from
 * logged formats, and the little-endian word XOR used for checksums. Each reader recomputes from
 * the shared Line() and TheScreen() state, so its result reflects the run at the moment of the
 * call.
 */
#include "tests/fuzz/OracleKit.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "tests/fuzz/Catalogue.h"
#include "tests/fuzz/Oracles.h"
#include "tests/fuzz/VirtualLine.h"

namespace fuzz::oracle {

std::string Str(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  // Results longer than 511 characters are cut off.
  std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return buffer;
}

Bytes ReadValues() {
  Bytes values;
  for (const HostRead& r : Line().Reads()) values.push_back(r.value);
  return values;
}

size_t WaitsBetween(int afterOperation, int beforeOperation) {
  const auto& waits = Line().Waits();
  return static_cast<size_t>(std::count_if(waits.begin(), waits.end(), [=](const HostWait& w) {
    // Both bounds are exclusive. With kRunEnd as the upper bound, waits up to the end of the run
    // count.
    return w.firstOperation > afterOperation && w.firstOperation < beforeOperation;
  }));
}

std::vector<QString> Texts(Channel channel) {
  std::vector<QString> texts;
  for (const Report& r : TheScreen().reports)
    if (r.channel == channel) texts.push_back(r.text);
  return texts;
}

bool Logged(const QString& text) {
  const auto logs = Texts(Channel::Log);
  return std::find(logs.begin(), logs.end(), text) != logs.end();
}

QString LastLog(size_t back) {
  const auto logs = Texts(Channel::Log);
  // With back 0 this gives the last line; when there are too few lines it gives an empty string.
  return logs.size() > back ? logs[logs.size() - 1 - back] : QString();
}

void ExpectWarned(const char* text) {
  const auto warnings = Texts(Channel::Warning);
  if (std::find(warnings.begin(), warnings.end(), QLatin1String(text)) == warnings.end())
    Fail(Str("failed without the warning \"%s\"", text));
}

std::vector<long long> LoggedNumbers(const char* format) {
  std::vector<long long> all;
  for (const QString& text : Texts(Channel::Log)) {
    std::vector<long long> numbers;
    if (ParseFormatted(format, text, &numbers)) all.insert(all.end(), numbers.begin(), numbers.end());
  }
  return all;
}

size_t CountLogs(const char* format) {
  const auto logs = Texts(Channel::Log);
  return static_cast<size_t>(std::count_if(logs.begin(), logs.end(), [format](const QString& t) {
    std::vector<long long> numbers;
    return ParseFormatted(format, t, &numbers);
  }));
}

Bytes Padded(Bytes bytes) {
  // Rounds up to a multiple of four with zero bytes; for example, 5 bytes become 8.
  bytes.resize((bytes.size() + 3) & ~size_t{3}, 0);
  return bytes;
}

uint32_t XorWords(const Bytes& padded) {
  uint32_t x = 0;
  // Each word is little-endian: bytes 01 02 03 04 give 0x04030201. Any trailing partial word is
  // skipped.
  for (size_t i = 0; i + 3 < padded.size(); i += 4)
    x ^= uint32_t{padded[i]} | uint32_t{padded[i + 1]} << 8 | uint32_t{padded[i + 2]} << 16 |
         uint32_t{padded[i + 3]} << 24;
  return x;
}

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

uint32_t Be32(const Bytes& b, size_t at) {
  // Reads a big-endian word, so b must hold at least at + 4 bytes.
  return uint32_t{b[at]} << 24 | uint32_t{b[at + 1]} << 16 | uint32_t{b[at + 2]} << 8 | b[at + 3];
}

bool IsPrefix(const Bytes& part, const Bytes& whole) {
  // An empty part is a prefix of any whole.
  return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

QString BankText(uint8_t code) {
  if (code == kBank0) return QStringLiteral("SHARP(LRS1806-Bank0) Flash memory Detected");
  if (code == kBank1) return QStringLiteral("SHARP(LRS1806-Bank1) Flash memory Detected");
  // Any code other than the two bank codes gives the unknown-flash text, spelled as the system
  // shows it.
  return QStringLiteral("Unkown Flash memory Detected");
}

}  // namespace fuzz::oracle
