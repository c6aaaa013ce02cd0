// Finding the card on the PCI bus and mapping its windows: each function is given the
// window bases it sets and the loader's mapping it makes or releases.
#pragma once

#include <cstdint>

#include "board/WindowBases.h"
#include "platform/Platform.h"

namespace tarsa::board {

// Records that the mailbox may write through the DeviceWindow (end of the standard
// bring-up).
void CacheMailboxBase(WindowBases& windows);

// The card a discovery found.
struct FoundCard {
    uint32_t location = 0;  // PackPciLocation
    uint16_t deviceId = 0;
    bool ehmiWindow = false;  // it offers a second window (an eHMI BAR)
};

// Finds the `index`-th card (0 = first) on the PCI bus and maps its window into
// `mapping` as `access` says, setting the DeviceWindow base; leaves the base null when
// there is no card or the mapping is refused. A mapping `mapping` still held is
// released first, and the mailbox's copy of the base forgotten. `claim`, when given,
// receives what the mapping found about the card's claim, and `found` the card found.
void FindAndMapCard(WindowBases& windows, platform::PciMapping& mapping, uint32_t index = 0,
                    platform::MapAccess access = platform::MapAccess::Shared,
                    platform::MapClaim* claim = nullptr, FoundCard* found = nullptr);
// The same for the card at the bus location `location` (PackPciLocation).
void FindAndMapCardAt(WindowBases& windows, platform::PciMapping& mapping, uint32_t location,
                      platform::MapAccess access, platform::MapClaim* claim,
                      FoundCard* found = nullptr);

// Unloads `mapping` and forgets the DeviceWindow, if one is set.
void ReleaseCard(WindowBases& windows, platform::PciMapping& mapping);

// Maps the eHMI window of the card at `location` into `ehmiMapping`: its second memory
// BAR of 16 KB or more, after the window's, as `access` says (ReadOnly or Unclaimed:
// the card's claim covers it). An eHMI mapping held is released first. TARSA_OK;
// TARSA_ERR_NO_WINDOW when there is no such card or the mapping is refused,
// `noSecondWindow` set when the card has no such BAR.
int16_t MapEhmiWindowAt(WindowBases& windows, platform::PciMapping& ehmiMapping, uint32_t location,
                        platform::MapAccess access, bool& noSecondWindow);
// Unloads the eHMI mapping and forgets the eHMI window, if the loader mapped it; a window
// the caller gave stays.
void ReleaseEhmiWindow(WindowBases& windows, platform::PciMapping& ehmiMapping);

}  // namespace tarsa::board
