// The names a trace gives to the window's bytes and words: one signal per byte or word
// that the protocols use, named by station and meaning (st02.dl_control, card.ready),
// taken from the window layout constants. Bytes that no protocol uses are left out
// unless the whole window is asked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarsa::trace {

struct TraceSignal {
    std::string scope;  // dotted path: "st02", "st02.mailbox", "card"
    std::string name;   // "dl_control"
    uint32_t offset;    // window offset of the low byte
    uint8_t width;      // 1 or 2 bytes; words are little-endian

    std::string FullName() const { return scope + "." + name; }
};

// Which of the card's two layouts the window is traced in.
enum class TraceLayout : uint8_t { FirstGeneration, WordRegisterBus };

struct TraceSignalOptions {
    TraceLayout layout = TraceLayout::FirstGeneration;
    bool all = false;  // also every byte (or word) that no protocol names
};

// In scope order: card registers first, then station by station (first generation),
// or the word-register bus registers. A byte may carry several names (the mailbox
// shares the download bytes); such signals share one offset and width.
std::vector<TraceSignal> BuildTraceSignals(const TraceSignalOptions& options);

}  // namespace tarsa::trace
