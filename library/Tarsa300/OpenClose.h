// Opening and closing a card into a record: discovery, bring-up and the settling wait.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa {

// Mode 1 (TARSA_OPEN_DISCOVER): finds and maps the `index`-th card, brings the
// first-generation bus up unless `busType` is 301, and lets it settle: 0, -6 or 32.
// Mode 0: takes `windowBase` as the DeviceWindow and does nothing else. Any other
// mode: 0, nothing done.
int16_t OpenCard(CardState& card, int16_t mode, int16_t busType, uintptr_t windowBase,
                 uint32_t index = 0);
// The card a C++ Card opens, and how it maps it.
struct CardChoice {
    bool byLocation = false;  // the card at `location`, else the one the C open chooses
    uint32_t location = 0;    // PackPciLocation
    platform::MapAccess access = platform::MapAccess::Exclusive;
    bool bringUp = true;  // the first-generation bring-up, then the settling wait
};
// Finds and maps the chosen card, brings it up and lets it settle as mode 1 does: 0,
// -6 (no such card, or for an Exclusive access one that another open holds: `claim`
// tells) or 32. `location` receives the bus location of the card found.
int16_t OpenChosenCard(CardState& card, const CardChoice& choice, platform::MapClaim& claim,
                       uint32_t& location);
// Releases the card's window.
int16_t CloseCard(CardState& card);
// The eHMI window: mode 0 takes the caller's address; mode 1 brings the eHMI bus up,
// after a discovery of the card when no eHMI window was given.
int16_t OpenEhmi(CardState& card, int16_t mode, uintptr_t windowBase);

}  // namespace tarsa
