// Station list loader: sets up the stations of the first-generation bus from a
// station list file, through the same calls as a setup by hand.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::config {

enum class StationKind : uint8_t { General, Analog };

// What one station section of the file gives.
struct StationListRecord {
    uint8_t station;
    StationKind kind;
    int16_t inputLength;
    int16_t outputLength;
    uint8_t baudCode;  // 0 = 0.5, 1 = 1, 2 = 1.5, 3 = 2 Mbit/s
};

constexpr uint32_t kMaxListedStations = 16;  // sections station0 .. station15
constexpr uint32_t kMaxListPathLength = 1000;

// Configures the listed stations as a setup by hand does (bus::ConfigureStation).
// False when the file was never read: a null path, or neither the path nor the path
// without its last character opens.
bool LoadStationList(CardState& card, const char* path);

// A whole setup from the file: configuration start, the listed stations, the output
// shadow cleared, the finish. 7 when the file was never read.
int16_t LoadExtConfig(CardState& card, const char* path);

}  // namespace tarsa::config
