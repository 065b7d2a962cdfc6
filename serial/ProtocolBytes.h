#pragma once
// One-byte values and fixed timings of the exchange with the target's boot
// program and with the loader.

#include <cstdint>

// Answers to a frame: accepted, or not yet accepted (a further answer follows;
// the frame is never resent).
inline constexpr uint8_t kAck = 0x06;
inline constexpr uint8_t kNak = 0x15;

// Wakes the boot program before the setup frame.
inline constexpr uint8_t kProbe = 0x28;

// Synchronisation with the loader: whichever side hears the other's request
// answers it with the reply.
inline constexpr uint8_t kSyncRequest = 0xAA;
inline constexpr uint8_t kSyncReply = 0x99;

// Setup frame: start byte and the tags before its speed, parity and stop-bits fields.
inline constexpr uint8_t kSetupFrameStart = 0x06;
inline constexpr uint8_t kSpeedTag = 'S';
inline constexpr uint8_t kParityTag = 'P';
inline constexpr uint8_t kStopBitsTag = 'T';
inline constexpr int kSetupFrameSize = 8;

// The boot program listens at this rate until the setup frame names another.
inline constexpr uint32_t kDetectionBaudRate = 2400;
inline constexpr int kProbeWriteAttempts = 10;

// Per answer byte of an acknowledgement and of the synchronisation.
inline constexpr int kAckTimeoutMs = 700;
inline constexpr int kSyncTimeoutMs = 700;
