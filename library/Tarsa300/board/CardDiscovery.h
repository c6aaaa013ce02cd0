// Finding the card on the PCI bus and mapping its window into a card record.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::board {

// Records that the mailbox may write through the DeviceWindow (end of the standard
// bring-up).
void CacheMailboxBase(CardState& card);

// Finds the `index`-th card (0 = first) on the PCI bus and maps its window into the
// record as `access` says; leaves the DeviceWindow base null when there is no card or
// the mapping is refused. A mapping the record still held is released first. `claim`,
// when given, receives what the mapping found about the card's claim, and `found` the
// bus location of the card found.
void FindAndMapCard(CardState& card, uint32_t index = 0,
                    platform::MapAccess access = platform::MapAccess::Shared,
                    platform::MapClaim* claim = nullptr, uint32_t* found = nullptr);
// The same for the card at the bus location `location` (PackPciLocation).
void FindAndMapCardAt(CardState& card, uint32_t location, platform::MapAccess access,
                      platform::MapClaim* claim);

// Unloads the record's mapping and forgets the window, if one is set.
void ReleaseCard(CardState& card);

}  // namespace tarsa::board
