// Station setup of the first-generation bus on a card: byte counts, baud rate and
// enable bit of each station, framed by a configuration start and finish.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::bus {

int16_t ConfigStart(CardState& card);
// One station's lengths and control byte (its enable bit set); a station that did not
// answer at the bring-up is skipped (0).
int16_t ConfigureStation(CardState& card, int16_t station, int16_t inputLength,
                         int16_t outputLength, int16_t control);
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
