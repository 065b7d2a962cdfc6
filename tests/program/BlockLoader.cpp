/*
 * Plays the loader's end of block frames. operator() takes each batch of bytes from the line and
 * rebuilds frames from their four-byte header. It answers with credit bytes in the mode Credit
 * selects, a write result per frame and, once the length word is reached, a checksum reply sent
 * high byte first. SendCredit and operator() share the count of uncredited bytes and the flag for
 * a frame's first credit.
 */
#include "tests/program/BlockLoader.h"

#include <algorithm>

#include "session/DownloadSession.h"

namespace {

constexpr int kWindow = 16;
constexpr int kHeader = 4;
constexpr uint8_t kOversizedCredit = 0xFF;

int FrameLength(const std::vector<uint8_t>& frame) {
  // The length is bytes 1 and 2, low byte first, and is -1 until the header is in: AA 00 04 gives
  // 1024.
  return frame.size() < kHeader ? -1 : frame[1] | frame[2] << 8;
}

}  // namespace

void BlockLoader::SendCredit(Bytes& out, int count) {
  if (credit == Credit::kZeroFirst && m_firstCreditOfFrame) {
    out.push_back(0);
    ++creditsSent;
  }
  // However large the credit byte, it frees only the bytes the FIFO holds.
  const bool oversized = credit == Credit::kOversizedFirst && m_firstCreditOfFrame;
  m_firstCreditOfFrame = false;
  out.push_back(oversized ? kOversizedCredit : static_cast<uint8_t>(count));
  ++creditsSent;
  m_uncredited -= count;
  // Raised only once, with the first credit of frame stopInFrame; clearing the pointer keeps later
  // credits from raising it again.
  if (stopAtFirstCredit && static_cast<int>(frames.size()) == stopInFrame) {
    stopAtFirstCredit->m_bStopRequest = 1;
    stopAtFirstCredit = nullptr;
  }
}

BlockLoader::Bytes BlockLoader::operator()(const Bytes& arrived) {
  Bytes out;
  if (silentFromFrame >= 0 && static_cast<int>(frames.size()) >= silentFromFrame) return out;
  for (uint8_t byte : arrived) {
    m_current.push_back(byte);
    ++m_uncredited;
    maxUncredited = std::max(maxUncredited, m_uncredited);
    const int length = FrameLength(m_current);
    const bool complete = length >= 0 && static_cast<int>(m_current.size()) == kHeader + length;
    if (credit == Credit::kPerWindow || credit == Credit::kZeroFirst) {
      if (m_uncredited >= kWindow || (complete && m_uncredited > 0)) SendCredit(out, m_uncredited);
    }
    if (!complete) continue;
    if (credit == Credit::kOnArrival || credit == Credit::kOversizedFirst || credit == Credit::kInPairs)
      SendCredit(out, m_uncredited);

    const Bytes data(m_current.begin() + kHeader, m_current.end());
    uint8_t sum = 0;
    for (uint8_t d : data) sum = static_cast<uint8_t>(sum + d);
    const int index = static_cast<int>(frames.size());
    if (!noResultFor.count(index))
      out.push_back(resultOf.count(index) ? resultOf[index] : (sum == m_current[3] ? 0x99 : 0x66));
    frames.push_back(m_current);
    m_current.clear();
    m_firstCreditOfFrame = true;

    // With lengthWord 10 (a 6-byte image), an 8-byte frame leaves m_total at 8 without crossing
    // it, and the 4-byte checksum frame that follows reaches 12 and triggers the reply.
    const bool imageEnd = lengthWord != 0 && m_total < lengthWord && m_total + length >= lengthWord;
    // The checksum frame is the one that reaches the length word; it is not image data.
    if (!imageEnd) m_imageXor ^= WordXor(data);
    m_total += static_cast<uint32_t>(length);
    if (imageEnd) {
      const uint32_t reply = replyInstead.value_or(m_imageXor);
      for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(reply >> shift));
    }
  }
  if (credit == Credit::kOnArrival && m_uncredited > 0) SendCredit(out, m_uncredited);
  if (credit == Credit::kInPairs && m_uncredited > 0) {
    // A batch that leaves 5 uncredited is answered with credits 2 and 3 in one write.
    const int first = m_uncredited / 2;
    if (first > 0) SendCredit(out, first);
    SendCredit(out, m_uncredited);
  }
  // The oversized credit comes when the host has a whole window out and waits.
  if (credit == Credit::kOversizedFirst && m_uncredited > 0 &&
      (!m_firstCreditOfFrame || m_uncredited >= kWindow))
    SendCredit(out, m_uncredited);
  return out;
}
