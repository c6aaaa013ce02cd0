// Finding the card on the PCI bus and mapping its window into a card record.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::board {

// Records that the mailbox may write through the DeviceWindow (end of the standard
// bring-up).
void CacheMailboxBase(CardState& card);

// Finds the `index`-th card (0 = first) on the PCI bus and maps its window into the
// record; leaves the DeviceWindow base null when there is no card or the mapping is
// refused. A mapping the record still held is released first.
void FindAndMapCard(CardState& card, uint32_t index = 0);

// Unloads the record's mapping and forgets the window, if one is set.
void ReleaseCard(CardState& card);

}  // namespace tarsa::board
