#pragma once
// Rules for what the host sends in frames: block frames of one block, of an image
// and its checksum, loader frames, and whole sessions (with the quiet read before
// each transfer).

#include <cstdint>

#include "tests/fuzz/OracleKit.h"
#include "tests/fuzz/Oracles.h"

namespace fuzz::oracle {

void JudgeBlock(const FuzzCase& c, const Outcome& o, const Bytes& reads);
void JudgeSendImage(const FuzzCase& c, const Outcome& o, const Bytes& reads);
void JudgeDownloadLoader(const FuzzCase& c, const Outcome& o);
void JudgeSession(const FuzzCase& c, const Outcome& o, CDownloadSession& engine);

}  // namespace fuzz::oracle
