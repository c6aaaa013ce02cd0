// The eHMI variant of the first-generation bus, on the card's eHMI window.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::ehmi {

int16_t BusInitialEhmi(CardState& card);
int16_t ConfigureEhmiStation(CardState& card, int16_t station, int16_t inputLength,
                             int16_t outputLength, int16_t control);

}  // namespace tarsa::ehmi
