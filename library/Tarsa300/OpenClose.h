// Opening and closing a card into a record: discovery, bring-up and the settling wait.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa {

// Mode 1 (TARSA_OPEN_DISCOVER): finds and maps the `index`-th card, brings the
// first-generation bus up unless `busType` is 301, and lets it settle: TARSA_OK,
// TARSA_ERR_NO_WINDOW or TARSA_ERR_BRINGUP. Mode 0: takes `windowBase` as the DeviceWindow
// and does nothing else. Any other mode: TARSA_OK, nothing done.
int16_t OpenCard(CardState& card, int16_t mode, int16_t busType, uintptr_t windowBase,
                 uint32_t index = 0);

// What an open does once the card is mapped.
enum class AfterMapping : uint8_t {
    Nothing,
    Settle,            // the settling wait only (the second-generation bus)
    BringUpAndSettle,  // the first-generation bring-up, then the settling wait
};
// The card an open looks for, and how it maps it.
struct CardChoice {
    bool byLocation = false;  // the card at `location`, else the `index`-th card
    uint32_t location = 0;    // PackPciLocation
    uint32_t index = 0;       // which card, in the order the C open looks at them (0 = first)
    platform::MapAccess access = platform::MapAccess::Exclusive;
    AfterMapping afterMapping = AfterMapping::BringUpAndSettle;
};
// Finds and maps the chosen card and does what `afterMapping` says: TARSA_OK,
// TARSA_ERR_NO_WINDOW (no such card, or for an Exclusive access one that another open
// holds: `claim` tells) or TARSA_ERR_BRINGUP. `location` receives the bus location of the
// card found.
int16_t OpenChosenCard(CardState& card, const CardChoice& choice,
                       platform::MapClaim* claim = nullptr, uint32_t* location = nullptr);
// Releases the card's window, and ends its session (its recording and replay).
int16_t CloseCard(CardState& card);
// The eHMI window of the card at `location` (board::MapEhmiWindowAt), or a replayed
// card's.
int16_t MapEhmiWindow(CardState& card, uint32_t location, platform::MapAccess access,
                      bool& noSecondWindow);
// The eHMI window: mode 0 takes the caller's address (releasing an eHMI window the
// loader mapped); mode 1 brings the eHMI bus up, after a discovery of the card when no
// eHMI window was given.
int16_t OpenEhmi(CardState& card, int16_t mode, uintptr_t windowBase);

}  // namespace tarsa
