// Finding the card on the PCI bus and mapping its window into g_windowBases.
#pragma once

#include "board/WindowBases.h"

namespace tarsa::board {

// Copies the DeviceWindow base into the mailbox base (end of CFG_BusInitial).
void CacheMailboxBase();

// Finds the card on the PCI bus and maps its window; leaves the base null when
// there is no card or the mapping is refused.
void FindAndMapCard();

// Unloads the PCI driver and forgets the window, if one is set.
void ReleaseCard();

}  // namespace tarsa::board
