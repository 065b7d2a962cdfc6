#pragma once
// A CSerialLink whose COM1 leads to a pseudo-terminal with a scripted far end.

#include <gtest/gtest.h>

#include "serial/SerialLink.h"
#include "tests/support/ScriptedPeer.h"

namespace serial_test {

class LinkOnPty : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(peer.SlavePath().empty()) << peer.Error();
    link.SetPortPath(1, peer.SlavePath());
  }

  ScriptedPeer peer;
  CSerialLink link;
};

}  // namespace serial_test
