#pragma once
// The loader's side of block frames, written from the contract: it takes frame
// bytes, answers credit bytes and a write result per frame, and once the frames
// reach the image's length word it sends the checksum of what it received.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "tests/session/harness/EventText.h"
#include "tests/session/harness/PtyPeer.h"

class CDownloadSession;

struct BlockLoader {
  using Bytes = PtyPeer::Bytes;

  enum class Credit {
    kPerWindow,  // one credit whenever 16 bytes are waiting or the frame is complete
    kZeroFirst,  // the same, each frame's first credit preceded by a credit of 0
    kOnArrival,  // one credit for whatever each batch brought, like the real loader
    // The same, but each frame's first credit waits for a full window and says 0xFF:
    // more than was ever outstanding, as noise on the line can make it.
    kOversizedFirst,
    // Credits for whatever each batch brought, split in two credit bytes that travel
    // in one write: the host finds a second credit queued behind the one it takes.
    kInPairs,
  };

  // ---- behaviour ----
  Credit credit = Credit::kPerWindow;
  uint32_t lengthWord = 0;               // file length + 4; 0: never reply with a checksum
  std::map<int, uint8_t> resultOf;       // write result per frame index instead of the sum check
  std::set<int> noResultFor;             // frames whose write result never comes
  int silentFromFrame = -1;              // from this frame on nothing is taken or answered
  std::optional<uint32_t> replyInstead;  // checksum reply other than the received image's
  // Raises this engine's stop request with the first credit of frame stopInFrame.
  CDownloadSession* stopAtFirstCredit = nullptr;
  int stopInFrame = 0;

  // ---- what it saw ----
  std::vector<Bytes> frames;  // header and data of each complete frame
  int creditsSent = 0;
  int maxUncredited = 0;  // most frame bytes ever held without a credit for them

  Bytes operator()(const Bytes& arrived);

 private:
  void SendCredit(Bytes& out, int count);

  Bytes m_current;
  int m_uncredited = 0;
  bool m_firstCreditOfFrame = true;
  uint32_t m_total = 0;
  uint32_t m_imageXor = 0;
};
