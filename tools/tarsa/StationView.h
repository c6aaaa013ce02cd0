// A station's bytes as the card shows them, decoded to words: whether it answers,
// whether it is enabled, its baud rate and lengths, and the state of its download.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "StationPresence.h"
#include "TracedCard.h"
#include "WindowMap.h"

namespace tarsa::tool {

struct StationBytes {
    int station = 0;
    uint8_t response[16] = {};  // bytes 240..255 (from window::kResponse)
    uint8_t host[16] = {};      // bytes 496..511 (from window::kDownloadBytes)
    uint8_t flag() const { return response[window::kStationFlag - window::kResponse]; }
    uint8_t control() const { return host[window::kControl - window::kDownloadBytes]; }
    uint8_t outputLength() const { return host[window::kOutputLength - window::kDownloadBytes]; }
    uint8_t inputLength() const { return host[window::kInputLength - window::kDownloadBytes]; }
    uint8_t downloadHandshake() const {
        return host[window::kDownloadHandshake - window::kDownloadBytes];
    }
    // What the flag byte says; StationPresence() tells whether the station answers.
    bool answers() const { return FlagSaysAnswers(flag()); }
    bool enabled() const { return (control() & window::kEnable) != 0; }
    int baudCode() const { return (control() >> 1) & 3; }
    // 238 in both count bytes: a download (or a module-list scan) left open.
    bool downloadOpen() const {
        return inputLength() == window::kDownloadOpenCount &&
               outputLength() == window::kDownloadOpenCount;
    }
    // "configured" (enabled with its lengths: set up and running), "disabled", or
    // "download open". The library's configured-station mask is its own; the window
    // shows what the card runs with.
    std::string State() const;
};

// Two reads of the station's area; RunError when the window cannot be read.
StationBytes ReadStation(TracedCard& card, int station);
// The baud code's name from the library, as a station list writes it.
std::string BaudName(int code);
// Every baud code with its name ("0 = ..., 1 = ..."), for help texts.
std::string BaudCodeList();
nlohmann::json StationJson(const StationBytes& s);
std::vector<std::string> StationHeader();
std::vector<std::string> StationRow(const StationBytes& s);

}  // namespace tarsa::tool
