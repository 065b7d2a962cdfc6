#pragma once
// Translation of the line values the dialog keeps (baud rate, data bits and the
// platform's parity and stop-bits codes) into termios.

#include <termios.h>

#include <cstdint>
#include <optional>

// The control-mode bits that the line values decide.
inline constexpr tcflag_t kLineControlMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;

// termios speed constant for a rate in bits per second; none for a rate the
// kernel's table lacks.
std::optional<speed_t> SpeedForBaudRate(uint32_t baudRate);

// Control-mode bits for data bits 5..8, parity 0 none, 1 odd, 2 even, 3 mark,
// 4 space and stop bits 0 one, 1 one and a half (sent as two), 2 two. Only the
// low byte of each code counts; none for a code outside these.
std::optional<tcflag_t> ControlFlagsForCodes(int byteSize, int parity, int stopBits);
