#pragma once
// A target board played from its side of the line contract, for a run with the main
// image only, that sends a burst of random bytes in place of one of its answers. It
// answers as soon as the host's bytes arrive (a handler for PtyPeer) and otherwise
// behaves: the boot program acknowledges the setup frame and each loader frame; the
// loader answers the synchronisation, reports the flash identification, the bank code
// and every erased sector, credits each batch of frame bytes as it takes it, gives a
// write result per frame and, after the checksum frame, the checksum of what it took.

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/session/harness/PtyPeer.h"

class NoisyTarget {
 public:
  using Bytes = PtyPeer::Bytes;

  enum class Stage {
    kDetection,     // the answer to the setup frame
    kLoaderAck,     // the answer to a loader frame
    kSyncReply,
    kFlashId,       // one of the four identification bytes
    kBankCode,
    kEraseReport,   // one sector's report
    kCredit,
    kWriteResult,
    kChecksumReply, // one of its four bytes
  };
  static const char* Name(Stage stage);

  // The index-th answer (from 0) of that stage goes out as noise instead.
  NoisyTarget(Stage stage, int index, Bytes noise);

  // PtyPeer handler: takes what the host wrote, returns the answer.
  Bytes operator()(const Bytes& arrived);

  bool NoiseSent() const;
  // The data of the image frames the loader took, in order.
  Bytes Image() const;

 private:
  enum class State { kDetect, kLoaderFrames, kSync, kFrames, kDone };

  void Answer(Stage stage, uint8_t byte, Bytes& out);
  void TakeDetection(uint8_t byte, Bytes& out);
  void TakeLoaderFrame(uint8_t byte, Bytes& out);
  void Synchronise(uint8_t byte, Bytes& out);
  void TakeFrameByte(uint8_t byte, Bytes& out);

  const Stage m_noiseStage;
  const int m_noiseIndex;
  const Bytes m_noise;

  mutable std::mutex m_mutex;
  State m_state = State::kDetect;
  int m_answers[static_cast<int>(Stage::kChecksumReply) + 1] = {};
  bool m_noiseSent = false;
  Bytes m_unit;               // the frame (or setup frame) being taken
  bool m_firstLoaderFrame = true;
  uint32_t m_lengthWord = 0;  // main image length + 4, from the run parameters
  uint32_t m_received = 0;    // total of the block frames' lengths
  Bytes m_image;
};
