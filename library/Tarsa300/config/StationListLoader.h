// Station list loader: sets up the stations of the first-generation bus from a
// station list file, through the same calls as a setup by hand. Two steps: reading the
// list (no card involved; the C++ interface's check_station_list runs this step alone)
// and applying what was read to a card.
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

// The bus baud rates by baud code (the control byte's bits 1-2): the names the
// "baudrate" key takes, and the rates in bit/s.
constexpr uint32_t kBaudCodes = 4;
constexpr const char* kBaudNames[kBaudCodes] = {"0.5M", "1M", "1.5M", "2M"};
constexpr int32_t kBaudRates[kBaudCodes] = {500000, 1000000, 1500000, 2000000};

constexpr uint32_t kMaxListedStations = 16;  // sections station0 .. station15
constexpr uint32_t kMaxListPathLength = 1000;
constexpr uint32_t kPathCopySize = 1024;

// How one value of a section read.
enum class ValueRead : uint8_t {
    Missing,   // no such key in the section (or no such section)
    Unusable,  // the key is there, its value is no number / not one of the names
    Read,
};

// What the reader found in the section of one index ("station%d").
struct ListedSection {
    ValueRead number;       // stationNum
    ValueRead kind;         // stationType
    ValueRead baud;         // baudrate; read only for a known kind
    ValueRead input;        // inputLength; read only for a known kind
    ValueRead output;       // outputLength
    int32_t stationNumber;  // stationNum as read, before the loader takes its low byte
    // The values the section gives; the lengths with their defaults (the carried ones).
    StationListRecord record;
    bool configured;  // passed to the station setup: numbered, known kind and baud rate
};

// Everything the loader reads from one file, in the order it reads it.
struct StationListContents {
    // The path was read: it opened, or the path without its last character did.
    bool read;
    char path[kPathCopySize];  // the path read
    int16_t total;             // [TotalStations] TotalNumbers as read (0 when missing)
    ValueRead totalRead;
    uint32_t sectionCount;  // the sections looked at: min(total, 16), 0 when negative
    ListedSection sections[kMaxListedStations];
};

// Reads the list at `path` with the INI reader of `card` (its line buffer only; no
// window is touched). False, and `contents.read` false, when the file was never read: a
// null path, or neither the path nor the path without its last character opens.
bool ReadStationList(CardState& card, const char* path, StationListContents& contents);

// Configures the sections read as a setup by hand does (bus::ConfigureStation), in
// the order read; their results are not reported.
void ApplyStationList(CardState& card, const StationListContents& contents);

// A whole setup from the file: configuration start, the listed stations, the output
// shadow cleared, the finish. TARSA_ERR_NO_WINDOW (nothing done) without a window,
// TARSA_ERR_ARGUMENT when the file was never read. `contents`, when given, receives what was read.
int16_t LoadExtConfig(CardState& card, const char* path, StationListContents* contents = nullptr);

}  // namespace tarsa::config
