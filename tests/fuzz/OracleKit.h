#pragma once
// What the rules of a run are stated in: protocol facts written out on their own
// (not taken from the code under test), and small readers of what the host did.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "tests/fuzz/ReportRecorder.h"

namespace fuzz::oracle {

// Protocol facts, stated here on their own rather than taken from the code under test.
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;
inline constexpr uint8_t kProbe = 0x28;
inline constexpr uint8_t kSyncRequest = 0xAA;
inline constexpr uint8_t kSyncReply = 0x99;
inline constexpr uint8_t kWriteOk = 0x99;
inline constexpr uint8_t kSetupFrame[] = {0x06, 0x53, 0x07, 0x50, 0x00, 0x54, 0x01, 0x57};
inline constexpr uint32_t kFlashId = 0x00B100B0;
inline constexpr uint8_t kBank0 = 0x80;
inline constexpr uint8_t kBank1 = 0x81;
inline constexpr int kSectors[2] = {103, 26};  // main image's bank, OGM image's bank
inline constexpr int64_t kAckWait = 700;
inline constexpr int64_t kReportWait = 3500;
inline constexpr int64_t kReplyWait = 7000;
inline constexpr int64_t kQuietWait = 700;  // the one read between an erase and its transfer
inline constexpr int kFrameHeader = 4;
inline constexpr size_t kLoaderPayload = 30;
inline constexpr size_t kRunParamOffset = 4;
inline constexpr uint32_t kOptionAlways = 0x10;
inline constexpr uint32_t kOptionCheck = 0x800;
inline constexpr uint32_t kLineFormat8N = 3;
inline constexpr char kChecksumFrameError[] = "Checksum error during sending file";

// The longest the host may still wait after the target's last byte: a checksum
// frame whose write result never comes (3.5 s), the four reply bytes awaited with
// "Check Checksum" off (4 x 7 s), then the next pass's identification (3.5 s).
inline constexpr int64_t kTailBudgetMs = kReportWait + 4 * kReplyWait + kReportWait;

using Bytes = std::vector<uint8_t>;

std::string Str(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The bytes the host took from the line, in order.
Bytes ReadValues();
// Waits for a byte that the host began after one link operation and before another.
size_t WaitsBetween(int afterOperation, int beforeOperation);
inline constexpr int kRunEnd = std::numeric_limits<int>::max();
std::vector<QString> Texts(Channel channel);
bool Logged(const QString& text);
// The last status line but `back`.
QString LastLog(size_t back = 0);
void ExpectWarned(const char* text);
// The numbers of every status line of the given format, in order.
std::vector<long long> LoggedNumbers(const char* format);
size_t CountLogs(const char* format);

Bytes Padded(Bytes bytes);
uint32_t XorWords(const Bytes& padded);
Bytes Le32(uint32_t v);
uint32_t Be32(const Bytes& b, size_t at);
bool IsPrefix(const Bytes& part, const Bytes& whole);
QString BankText(uint8_t code);

}  // namespace fuzz::oracle
