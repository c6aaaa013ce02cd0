// The state of the one parameter download in progress on a card.
#pragma once

#include <cstdint>

namespace tarsa::download {

struct DownloadSession {
    uint8_t controlShadow;  // last value written to the download control byte (496)
    uint8_t sequence;       // sequence number of the next block; wraps 255 -> 0
    // Input and output bytes of the modules built for this download. Kept wider than
    // the station's 8-bit counts, and saturating, so the commit sees the true total
    // and refuses a download above 240 bytes instead of a wrapped small sum.
    uint16_t inputBytes;
    uint16_t outputBytes;
    // The download bytes of all stations were reset since the last configuration
    // finish; outlives the single downloads (each open clears the fields above).
    bool stationsReset;
};

// Adds one module's byte counts. The download calls it once a module's block is
// built, with the counts the builder handed back; builders themselves keep no state.
inline void AddModuleBytes(DownloadSession& session, uint16_t inputBytes, uint16_t outputBytes) {
    auto add = [](uint16_t& sum, uint16_t n) {
        sum = static_cast<uint16_t>(sum > 0xFFFF - n ? 0xFFFF : sum + n);
    };
    add(session.inputBytes, inputBytes);
    add(session.outputBytes, outputBytes);
}

}  // namespace tarsa::download
