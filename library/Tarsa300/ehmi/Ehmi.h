// The eHMI variant of the first-generation bus: the same bring-up and station setup on
// the card's eHMI window, a second view of the same card record (the StationTable,
// its configuredMask and baud codes, is shared with the DeviceWindow's bus).
#pragma once

#include <cstdint>

#include "bus/BusBringUp.h"
#include "bus/StationSetup.h"

namespace tarsa::ehmi {

// The eHMI bring-up zeroes each station's lengths while it disables it, before the
// handshake; it tests no presence and resets no presence flag, toggle or baud code, and
// records no mailbox window.
constexpr bus::BringUpForm kEhmiBringUp{board::WindowId::Ehmi,
                                        /*zeroLengthsBeforeHandshake=*/true,
                                        /*presenceTest=*/false};

// An eHMI station runs enabled at once: its setup checks no presence, and there is no
// finishing step, so it sets no configured bit and records no output length.
constexpr bus::StationSetupForm kEhmiSetup{board::WindowId::Ehmi,
                                           /*skipsAbsentStations=*/false,
                                           /*recordsConfiguration=*/false};

inline int16_t BusInitialEhmi(CardState& card) {
    return bus::BringUp(card, kEhmiBringUp);
}

inline int16_t ConfigureEhmiStation(CardState& card, int16_t station, int16_t inputLength,
                                    int16_t outputLength, int16_t control) {
    return bus::SetUpStation(card, kEhmiSetup, station, inputLength, outputLength, control);
}

}  // namespace tarsa::ehmi
