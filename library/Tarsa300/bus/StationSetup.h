// Station setup of the first-generation bus on a card: byte counts, baud rate and
// enable bit of each station, framed by a configuration start and finish.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::bus {

// How one station's setup is kept, beyond the lengths and control byte it writes.
struct StationSetupForm {
    board::WindowId window;
    // A station that did not answer at the bring-up (but station 7) is skipped.
    bool skipsAbsentStations;
    // The station is marked configured for the finishing step, with its output length.
    bool recordsConfiguration;
};

constexpr StationSetupForm kStandardSetup{board::WindowId::Device, true, true};

int16_t ConfigStart(CardState& card);
// One station's lengths and control byte (its enable bit set), after the probe read of
// the station; its baud code recorded, and what the form adds.
int16_t SetUpStation(CardState& card, const StationSetupForm& form, int16_t station,
                     int16_t inputLength, int16_t outputLength, int16_t control);
// The standard setup; a station that did not answer at the bring-up is skipped (TARSA_OK).
inline int16_t ConfigureStation(CardState& card, int16_t station, int16_t inputLength,
                                int16_t outputLength, int16_t control) {
    return SetUpStation(card, kStandardSetup, station, inputLength, outputLength, control);
}
int16_t ConfigureBaudrate(CardState& card, int16_t station, int16_t baudBits);
int16_t EnableStation(CardState& card, int16_t station, int16_t enable);
// The station flag byte, 0 for a station outside 0..15 or a failed read.
uint16_t ReadStationFlag(CardState& card, int16_t station);
int16_t AllOutputReset(CardState& card);
// The finishing step: a non-zero `abortCode` resets every station and is returned.
// `downloadStations` (the extended finish) also sets or resets the stations' download
// handshake bytes.
int16_t FinishConfiguration(CardState& card, int16_t abortCode, bool downloadStations);

}  // namespace tarsa::bus
