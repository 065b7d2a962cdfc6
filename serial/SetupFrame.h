#pragma once
// The setup frame that tells the boot program at which rate, parity and stop
// bits the download continues.

#include <array>
#include <cstdint>

#include "serial/ProtocolBytes.h"

// Number of doublings of 1200 that reach or exceed rate, at most 8.
int BaudIndex(uint32_t rate);

// 06 'S' index 'P' parity 'T' stop+1 xor; parity and stop bits are the
// platform's codes (0 = none, 0 = one stop bit), their low bytes sent.
std::array<uint8_t, kSetupFrameSize> BuildSetupFrame(uint32_t baudRate, int parity, int stopBits);
