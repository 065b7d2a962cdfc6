#pragma once
// Helpers over recorded events and images, shared by the engine and dialog harnesses.
// Log() and Warning() come with the recording view.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/RecordingView.h"

// Elapsed times ("( 1.2s)", ": 12.3s") become "#" so runs compare equal.
std::vector<std::string> MaskTimes(std::vector<std::string> events);
// XOR of the little-endian words of data padded with zeros to a multiple of four:
// the checksum a correctly programmed image reads back as.
uint32_t WordXor(const std::vector<uint8_t>& data);
// The last n entries (all when fewer).
std::vector<std::string> Tail(const std::vector<std::string>& events, size_t n);
