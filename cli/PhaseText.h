#pragma once
// The phase of a session as a short word, read off the engine's fixed texts (the
// progress caption and the status lines): "waiting" for a board, "detected",
// "loader", "erase", "main", "ogm", "checksum", "verified".

#include <QString>

namespace cli {

inline constexpr char kPhaseWaiting[] = "waiting";

// The phase a caption or status line starts; empty when the text starts none.
QString PhaseOfText(const QString& text);

// Whether the phase has a running percentage worth showing.
bool PhaseHasPercent(const QString& phase);

}  // namespace cli
