#include "tests/fuzz/Seeds.h"

#include <algorithm>
#include <functional>

#include "loader/LoaderTable.h"
#include "tests/fuzz/FuzzCase.h"

namespace fuzz {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kAck = 0x06;
constexpr uint8_t kNak = 0x15;
constexpr uint8_t kSyncRequest = 0xAA;
constexpr uint8_t kSyncReply = 0x99;
constexpr uint8_t kWriteOk = 0x99;
constexpr uint8_t kFlashId[] = {0x00, 0xB1, 0x00, 0xB0};
constexpr uint8_t kBank0 = 0x80;
constexpr uint8_t kBank1 = 0x81;
constexpr int kMainSectors = 103;
constexpr int kOgmSectors = 26;
constexpr uint32_t kLoaderPayload = 30;
// The build's own loader, framed 30 bytes at a time.
const int kLoaderFrames = static_cast<int>((loader::kLoaderLengths[0] + kLoaderPayload - 1) / kLoaderPayload);
constexpr int kWindow = 16;
constexpr int kHeader = 4;
constexpr size_t kBlock = 1024;

// The link operation that writes the start byte of the checksum frame when a 5-byte
// image goes out with full credits: the harness opens the port (2), then the data
// frame takes its header (4), one data write, its credit and the write result one
// millisecond later (an empty read, a sleep, a read).
constexpr int kImage5ChecksumHeader = 2 + 4 + 1 + 1 + 3 + 1;

// Size codes (see ImageSize).
constexpr uint8_t kSize0 = 0, kSize5 = 5, kSize6 = 6, kSize1024 = 19, kSize1025 = 20, kSize2049 = 24;

class Script {
 public:
  explicit Script(const HeaderChoice& header) : m_bytes(EncodeHeader(header)) {}
  // The byte arrives gap milliseconds (a gap code) after the previous one.
  Script& After(uint8_t gap, uint8_t value) {
    m_bytes.push_back(gap);
    m_bytes.push_back(value);
    return *this;
  }
  Script& Then(uint8_t value) { return After(1, value); }
  // The byte arrives as soon as the host writes something.
  Script& Answer(uint8_t value) { return After(kReactiveGap, value); }
  Bytes Take() { return std::move(m_bytes); }

 private:
  Bytes m_bytes;
};

// How a loader credits what it has taken: the credit byte it sends when
// `outstanding` frame bytes are uncredited, at the n-th credit of the frame.
using CreditRule = std::function<int(int outstanding, int n)>;

// It takes everything the host writes at once and credits it.
int Full(int outstanding, int) { return outstanding; }
// A noisy line: every credit is larger than what is outstanding.
int Oversized(int outstanding, int) { return std::min(255, outstanding + 40); }
// A slow loader: nothing, then half, then the rest, so that the host both writes
// empty and waits for outstanding credit once its data is out.
int InPieces(int outstanding, int n) { return n % 3 == 0 ? 0 : n % 3 == 1 ? outstanding / 2 : outstanding; }

// The credit bytes of one frame, one for each write of the host (empty ones too):
// a credit for a write answers it, one for an empty write comes a millisecond later.
void Credit(Script& s, int length, const CreditRule& rule) {
  int outstanding = kHeader, sent = 0, n = 0;
  do {
    const int chunk = std::min(kWindow - outstanding, length - sent);
    outstanding += chunk;
    sent += chunk;
    const int credit = rule(outstanding, n++);
    if (chunk > 0) s.Answer(static_cast<uint8_t>(credit));
    else s.Then(static_cast<uint8_t>(credit));
    outstanding = std::max(0, outstanding - credit);
  } while (sent < length || outstanding > 0);
}

void Frame(Script& s, int length, const CreditRule& rule = Full) {
  Credit(s, length, rule);
  s.Then(kWriteOk);
}

uint32_t Checksum(const Bytes& image) {
  Bytes padded = image;
  padded.resize((padded.size() + 3) & ~size_t{3}, 0);
  uint32_t x = 0;
  for (size_t i = 0; i < padded.size(); i += 4)
    x ^= uint32_t{padded[i]} | uint32_t{padded[i + 1]} << 8 | uint32_t{padded[i + 2]} << 16 |
         uint32_t{padded[i + 3]} << 24;
  return x;
}

// Blocks of the image, the checksum frame, and the loader's checksum reply.
void Transfer(Script& s, const Bytes& image, const CreditRule& rule = Full) {
  for (size_t at = 0; at < image.size(); at += kBlock) {
    const size_t n = std::min(kBlock, image.size() - at);
    Frame(s, static_cast<int>((n + 3) & ~size_t{3}), rule);
  }
  Frame(s, 4, rule);
  const uint32_t sum = Checksum(image);
  for (int shift = 24; shift >= 0; shift -= 8) s.Then(static_cast<uint8_t>(sum >> shift));
}

// The erase report ends with the sector count; a stray byte may follow it inside
// the host's 700 ms read.
void IdentifyAndErase(Script& s, bool ogmPass, bool strayByte = false) {
  for (uint8_t b : kFlashId) s.Then(b);
  s.Then(ogmPass ? kBank1 : kBank0);
  const int sectors = ogmPass ? kOgmSectors : kMainSectors;
  for (int k = 1; k <= sectors; ++k) s.Then(static_cast<uint8_t>(k));
  if (strayByte) s.After(50, 0x5A);
}

Bytes MainImage(const HeaderChoice& h) { return ImageBytes(ImageSize(h.mainSize), h.contentSeed, 0); }
Bytes OgmImage(const HeaderChoice& h) { return ImageBytes(ImageSize(h.ogmSize), h.contentSeed, 1); }

// One pass per image, the OGM image first.
void FlashSequence(Script& s, const HeaderChoice& h, bool strayBytes = false) {
  if (h.openImages & 2) {
    IdentifyAndErase(s, true, strayBytes);
    Transfer(s, OgmImage(h));
  }
  if (h.openImages & 1) {
    IdentifyAndErase(s, false, strayBytes);
    Transfer(s, MainImage(h));
  }
}

}  // namespace

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  auto add = [&seeds](std::string name, Script& s, int expected = 1) {
    seeds.push_back(Seed{std::move(name), s.Take(), expected});
  };

  {
    Script s({Entry::WaitAck});
    s.After(5, kNak).After(5, kAck);
    add("wait-ack-nak-ack", s);
  }
  {
    Script s({Entry::DetectTarget});
    s.Then(kNak).Then(kNak).Then(kAck);
    add("detect-naks-then-ack", s);
  }
  for (uint8_t last : {kSyncReply, kSyncRequest}) {
    Script s({Entry::Synchronize});
    s.Answer(kSyncRequest).Then(last);
    add(last == kSyncReply ? "sync-request-then-reply" : "sync-loader-request", s);
  }
  {
    Script s({Entry::ReceiveFlashId});
    for (uint8_t b : kFlashId) s.Then(b);
    s.Then(kBank0);
    add("flash-id-bank0", s);
  }
  for (int pass : {0, 1}) {
    const HeaderChoice h{.entry = Entry::IdentifyAndErase, .openImages = 3, .pass = pass};
    Script s(h);
    IdentifyAndErase(s, pass == 0);
    add(pass == 0 ? "erase-ogm-bank" : "erase-main-bank", s);
  }
  for (uint8_t code : {uint8_t{0}, uint8_t{2}, uint8_t{3}, uint8_t{255}}) {
    const HeaderChoice h{.entry = Entry::SendBlock, .mainSize = code};
    Script s(h);
    Frame(s, 4 * (code + 1));
    add("block-" + std::to_string(4 * (code + 1)), s);
  }
  for (uint8_t code : {uint8_t{15}, uint8_t{255}}) {
    const std::string size = std::to_string(4 * (code + 1));
    const HeaderChoice h{.entry = Entry::SendBlock, .mainSize = code};
    Script oversized(h);
    Frame(oversized, 4 * (code + 1), Oversized);
    add("block-" + size + "-oversized-credits", oversized);
    Script pieces(h);
    Frame(pieces, 4 * (code + 1), InPieces);
    add("block-" + size + "-credits-in-pieces", pieces);
  }
  for (uint8_t size : {kSize0, kSize5, kSize1024, kSize1025, kSize2049}) {
    for (bool check : {true, false}) {
      const HeaderChoice h{.entry = Entry::SendImage, .checkChecksum = check, .openImages = 1, .mainSize = size};
      Script s(h);
      Transfer(s, MainImage(h));
      add("image-" + std::to_string(ImageSize(size)) + (check ? "-checked" : ""), s);
    }
  }
  {
    const HeaderChoice h{.entry = Entry::SendImage, .openImages = 1, .mainSize = kSize2049};
    Script s(h);
    Transfer(s, MainImage(h), Oversized);
    add("image-2049-oversized-credits-checked", s);
  }
  // STOP before the checksum frame's header, and at its data write: the frame's data
  // still goes out and is credited, then the image ends without its write result.
  for (int stop : {kImage5ChecksumHeader, kImage5ChecksumHeader + kHeader}) {
    const HeaderChoice h{.entry = Entry::SendImage, .openImages = 1, .mainSize = kSize5, .stopAtOperation = stop};
    Script s(h);
    Transfer(s, MainImage(h));
    add("image-5-stop-at-" + std::to_string(stop), s, 0);
  }
  {
    Script s({Entry::DownloadLoader});
    for (int k = 0; k < kLoaderFrames; ++k) s.Answer(kAck);
    add("loader", s);
  }
  for (int images : {1, 2, 3}) {
    const HeaderChoice h{.entry = Entry::RunFlashSequence, .openImages = images, .mainSize = kSize1025, .ogmSize = kSize6};
    Script s(h);
    s.Answer(kSyncReply);
    FlashSequence(s, h);
    add("flash-sequence-images-" + std::to_string(images), s);
  }
  {
    const HeaderChoice h{.entry = Entry::RunFlashSequence, .openImages = 3, .mainSize = kSize5, .ogmSize = kSize6};
    Script s(h);
    s.Answer(kSyncReply);
    FlashSequence(s, h, true);
    add("flash-sequence-stray-bytes-after-erase", s);
  }
  for (bool continuous : {false, true}) {
    const HeaderChoice h{.entry = Entry::WholeSession, .openImages = 3, .mainSize = kSize5,
                         .ogmSize = kSize1024, .continuous = continuous};
    Script s(h);
    s.Then(kAck);  // the boot program accepts the setup frame
    for (int k = 0; k < kLoaderFrames; ++k) s.Answer(kAck);
    s.Then(kSyncReply);  // after the port has been reopened
    FlashSequence(s, h);
    add(continuous ? "session-continuous" : "session", s);
  }
  return seeds;
}

}  // namespace fuzz
