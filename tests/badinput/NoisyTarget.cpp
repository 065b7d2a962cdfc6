/*
 * Plays a target board on a serial line by feeding each batch of host bytes through a small state
 * machine that runs detection, then loader frames, then synchronisation, then image frames, then
 * done. Every byte the board sends goes through Answer, which counts answers per stage and puts
 * the noise burst in place of the one chosen answer. The mutex guards the parsing state together
 * with the noise flag and the collected image, which NoiseSent and Image read.
 */
#include "tests/badinput/NoisyTarget.h"

#include <algorithm>

#include "tests/session/harness/DialogHarness.h"

namespace {

constexpr uint8_t kProbe = 0x28;
constexpr size_t kDetectionSize = 9;  // probe and the eight-byte setup frame
constexpr uint8_t kAck = 0x06;
constexpr uint8_t kSyncRequest = 0xAA;
constexpr uint8_t kSyncReply = 0x99;
constexpr uint8_t kFlashId[] = {0x00, 0xB1, 0x00, 0xB0};  // most significant byte first
constexpr uint8_t kMainBankCode = 0x80;
constexpr int kMainSectors = 103;
constexpr size_t kHeaderSize = 4;  // start byte, length low, length high, data sum
constexpr uint8_t kFrameStart = 0xAA;
constexpr uint8_t kWriteOk = 0x99;
constexpr uint8_t kBadFrame = 0x66;
constexpr size_t kMainLengthAt = 1 + 8;  // run parameters: payload bytes 8-11 of the first frame

// p[0] is the least significant byte, so {0x07, 0x10, 0, 0} gives 0x1007 = 4103; p[3] is widened
// first so that shifting it by 24 stays in unsigned range.
uint32_t LittleEndian(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }

}  // namespace

const char* NoisyTarget::Name(Stage stage) {
  switch (stage) {
    case Stage::kDetection: return "detection answer";
    case Stage::kLoaderAck: return "loader frame acknowledgement";
    case Stage::kSyncReply: return "synchronisation reply";
    case Stage::kFlashId: return "flash identification";
    case Stage::kBankCode: return "bank code";
    case Stage::kEraseReport: return "erase report";
    case Stage::kCredit: return "credit byte";
    case Stage::kWriteResult: return "write result";
    case Stage::kChecksumReply: return "checksum reply";
  }
  return "?";
}

NoisyTarget::NoisyTarget(Stage stage, int index, Bytes noise)
    : m_noiseStage(stage), m_noiseIndex(index), m_noise(std::move(noise)) {}

bool NoisyTarget::NoiseSent() const {
  std::lock_guard lock(m_mutex);
  return m_noiseSent;
}

NoisyTarget::Bytes NoisyTarget::Image() const {
  std::lock_guard lock(m_mutex);
  return m_image;
}

void NoisyTarget::Answer(Stage stage, uint8_t byte, Bytes& out) {
  // The per-stage count advances for every answer, the noisy one included, so index counts from 0
  // within its stage only.
  const int index = m_answers[static_cast<int>(stage)]++;
  if (stage == m_noiseStage && index == m_noiseIndex) {
    out.insert(out.end(), m_noise.begin(), m_noise.end());
    m_noiseSent = true;
  } else {
    out.push_back(byte);
  }
}

NoisyTarget::Bytes NoisyTarget::operator()(const Bytes& arrived) {
  std::lock_guard lock(m_mutex);
  Bytes out;
  size_t i = 0;
  // The loop stops as soon as the frame state is reached, so the rest of the same batch is
  // credited and parsed below.
  for (; i < arrived.size() && m_state != State::kFrames && m_state != State::kDone; ++i) {
    switch (m_state) {
      case State::kDetect: TakeDetection(arrived[i], out); break;
      case State::kLoaderFrames: TakeLoaderFrame(arrived[i], out); break;
      case State::kSync: Synchronise(arrived[i], out); break;
      default: break;
    }
  }
  if (m_state != State::kFrames || i == arrived.size()) return out;
  // Each batch is credited as the loader takes it, before any of it is written.
  for (size_t left = arrived.size() - i; left > 0;) {
    const size_t credit = std::min<size_t>(left, 255);
    Answer(Stage::kCredit, static_cast<uint8_t>(credit), out);
    left -= credit;
  }
  for (; i < arrived.size() && m_state == State::kFrames; ++i) TakeFrameByte(arrived[i], out);
  return out;
}

void NoisyTarget::TakeDetection(uint8_t byte, Bytes& out) {
  // Bytes before the probe are dropped; from the probe on, nine bytes make one setup frame.
  if (m_unit.empty() && byte != kProbe) return;
  m_unit.push_back(byte);
  if (m_unit.size() < kDetectionSize) return;
  m_unit.clear();
  // If this answer was the noise, the state stays in detection, so a new probe and setup frame are
  // needed.
  const bool wasNoise = m_noiseSent;
  Answer(Stage::kDetection, kAck, out);
  // A boot program that answered something else still waits for a setup frame.
  if (m_noiseSent == wasNoise) m_state = State::kLoaderFrames;
}

void NoisyTarget::TakeLoaderFrame(uint8_t byte, Bytes& out) {
  m_unit.push_back(byte);
  const size_t length = m_unit[0];
  // A frame is its length byte, length payload bytes and a check byte, so a length of 3 needs 5
  // bytes.
  if (m_unit.size() < length + 2) return;  // length byte, payload, check byte
  if (length == 0) {
    m_state = State::kSync;  // the end frame: the loader starts
  } else {
    // Only the first loader frame is read, and only when it holds at least 13 bytes, so bytes 9 to
    // 12 exist.
    if (m_firstLoaderFrame && m_unit.size() >= kMainLengthAt + 4)
      m_lengthWord = LittleEndian(m_unit.data() + kMainLengthAt);
    m_firstLoaderFrame = false;
    Answer(Stage::kLoaderAck, kAck, out);
  }
  m_unit.clear();
}

void NoisyTarget::Synchronise(uint8_t byte, Bytes& out) {
  // Anything other than the synchronisation request is ignored.
  if (byte != kSyncRequest) return;
  Answer(Stage::kSyncReply, kSyncReply, out);
  for (uint8_t b : kFlashId) Answer(Stage::kFlashId, b, out);
  Answer(Stage::kBankCode, kMainBankCode, out);
  // The erase reports are the sector numbers 1 to 103, one byte each.
  for (int sector = 1; sector <= kMainSectors; ++sector) Answer(Stage::kEraseReport, static_cast<uint8_t>(sector), out);
  m_state = State::kFrames;
}

void NoisyTarget::TakeFrameByte(uint8_t byte, Bytes& out) {
  m_unit.push_back(byte);
  if (m_unit.size() < kHeaderSize) return;
  // The data length is little-endian in header bytes 1 and 2, so 0x00 then 0x01 means 256.
  const size_t length = m_unit[1] | m_unit[2] << 8;
  if (m_unit.size() < kHeaderSize + length) return;

  uint8_t sum = 0;
  // The sum covers only the data bytes and wraps modulo 256.
  for (size_t k = kHeaderSize; k < m_unit.size(); ++k) sum = static_cast<uint8_t>(sum + m_unit[k]);
  const bool good = m_unit[0] == kFrameStart && sum == m_unit[3];
  Answer(Stage::kWriteResult, good ? kWriteOk : kBadFrame, out);
  // The checksum frame is the one that brings the total to m_lengthWord or beyond: with 4103,
  // image frames totalling 4099 bytes are followed by a 4-byte frame, since 4099 + 4 >= 4103.
  const bool checksumFrame = m_received + length >= m_lengthWord;
  m_received += static_cast<uint32_t>(length);
  if (!checksumFrame) {
    m_image.insert(m_image.end(), m_unit.begin() + kHeaderSize, m_unit.end());
  } else {
    // What the loader reads back: the XOR of the image's little-endian words.
    const uint32_t checksum = WordXor(m_image);
    // The checksum goes out most significant byte first.
    for (int shift = 24; shift >= 0; shift -= 8)
      Answer(Stage::kChecksumReply, static_cast<uint8_t>(checksum >> shift), out);
    m_state = State::kDone;
  }
  m_unit.clear();
}
