// A card's session of a recording (TARSA300_RECORD, a replay's report) as the Value
// Change Dump that tarsa-sim --trace writes: each host write as the host's change, and a
// read that shows another value than the dump had as the card's change at that read (a
// recording sees the card's side only through the host's reads). Events in scope
// "access" mark each read (host_read), each operation (operation) and, when asked, the
// access at which a replay diverged (divergence). The eHMI window is left out.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "Recording.h"
#include "TraceSignals.h"

namespace tarsa::trace {

constexpr uint64_t kNoDivergence = ~uint64_t{0};

// The layout the session's accesses use: the word-register bus when most are words.
TraceLayout LayoutOf(const recording::Session& session);

// Writes session `session` of `contents`; `divergence` is the index of the access to mark
// (an index past the last marks the end).
void WriteRecordingVcd(const recording::Contents& contents, size_t session, std::ostream& out,
                       const std::string& version, bool allBytes = false,
                       uint64_t divergence = kNoDivergence);

}  // namespace tarsa::trace
