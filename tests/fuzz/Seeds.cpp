#include "tests/fuzz/Seeds.h"

#include <algorithm>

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
constexpr int kLoaderFrames = 3;  // the fuzz build's 64-byte loader
constexpr int kWindow = 16;
constexpr int kHeader = 4;
constexpr size_t kBlock = 1024;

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

// A loader that takes everything the host writes at once and credits it.
Bytes FullCredits(int length) {
  Bytes credits;
  int outstanding = kHeader, sent = 0;
  do {
    const int chunk = std::min(kWindow - outstanding, length - sent);
    outstanding += chunk;
    credits.push_back(static_cast<uint8_t>(outstanding));
    outstanding = 0;
    sent += chunk;
  } while (sent < length);
  return credits;
}

void Frame(Script& s, int length) {
  for (uint8_t credit : FullCredits(length)) s.Answer(credit);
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
void Transfer(Script& s, const Bytes& image) {
  for (size_t at = 0; at < image.size(); at += kBlock) {
    const size_t n = std::min(kBlock, image.size() - at);
    Frame(s, static_cast<int>((n + 3) & ~size_t{3}));
  }
  Frame(s, 4);
  const uint32_t sum = Checksum(image);
  for (int shift = 24; shift >= 0; shift -= 8) s.Then(static_cast<uint8_t>(sum >> shift));
}

void IdentifyAndErase(Script& s, bool ogmPass) {
  for (uint8_t b : kFlashId) s.Then(b);
  s.Then(ogmPass ? kBank1 : kBank0);
  const int sectors = ogmPass ? kOgmSectors : kMainSectors;
  for (int k = 1; k <= sectors; ++k) s.Then(static_cast<uint8_t>(k));
}

Bytes MainImage(const HeaderChoice& h) { return ImageBytes(ImageSize(h.mainSize), h.contentSeed, 0); }
Bytes OgmImage(const HeaderChoice& h) { return ImageBytes(ImageSize(h.ogmSize), h.contentSeed, 1); }

// Synchronisation, then one pass per image, the OGM image first.
void FlashSequence(Script& s, const HeaderChoice& h) {
  if (h.openImages & 2) {
    IdentifyAndErase(s, true);
    Transfer(s, OgmImage(h));
  }
  if (h.openImages & 1) {
    IdentifyAndErase(s, false);
    Transfer(s, MainImage(h));
  }
}

}  // namespace

std::vector<Seed> Seeds() {
  std::vector<Seed> seeds;
  auto add = [&seeds](std::string name, Script& s) { seeds.push_back(Seed{std::move(name), s.Take()}); };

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
  for (uint8_t size : {kSize0, kSize5, kSize1024, kSize1025, kSize2049}) {
    for (bool check : {true, false}) {
      const HeaderChoice h{.entry = Entry::SendImage, .checkChecksum = check, .openImages = 1, .mainSize = size};
      Script s(h);
      Transfer(s, MainImage(h));
      add("image-" + std::to_string(ImageSize(size)) + (check ? "-checked" : ""), s);
    }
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
