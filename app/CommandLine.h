// The window's own command-line options, answered before any display is opened.
#pragma once

#include <optional>
#include <string>

// The text to print for --version or -h/--help, or nothing when the window
// should open. Every other argument is left to Qt (for example -platform).
std::optional<std::string> CommandLineAnswer(int argc, const char* const* argv);
