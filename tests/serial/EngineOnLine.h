#pragma once
// A download engine whose ports lead to scripted pseudo-terminals, with a
// recording view, for the tests of the engine's serial operations.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "session/DownloadSession.h"
#include "tests/support/RecordingView.h"
#include "tests/support/ScriptedPeer.h"

namespace serial_test {

// Probe, then the setup frame for the session line: 115200 baud, no parity, one stop bit.
inline const ScriptedPeer::Bytes kProbeAndSetupFrame = {0x28, 0x06, 0x53, 0x07, 0x50,
                                                        0x00, 0x54, 0x01, 0x57};

// Answer bytes, each with the ms to wait after the previous step of the script.
using Answers = std::vector<std::pair<uint8_t, int>>;

inline void AddAnswers(ScriptedPeer& peer, const Answers& answers) {
  for (const auto& [byte, delayMs] : answers) peer.Send({byte}, delayMs);
}

class EngineOnLine : public ::testing::Test {
 protected:
  static constexpr int kTestPort = 2;

  void SetUp() override {
    // The session line START fixes.
    engine.m_nPort = kTestPort;
    engine.m_nBaudRate = 115200;
    engine.m_nByteSize = 8;
    engine.m_nParity = 0;
    engine.m_nStopBits = 0;
  }

  // Points the test port at peer's line and opens it at rate.
  void OpenOn(ScriptedPeer& peer, uint32_t rate) {
    ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
    engine.m_serial.SetPortPath(kTestPort, peer.SlavePath());
    ASSERT_EQ(engine.OpenPort(rate), 1) << engine.m_serial.m_strLastError;
  }

  CRecordingView view;
  CDownloadSession engine{view};  // after the view it reports to
};

}  // namespace serial_test
