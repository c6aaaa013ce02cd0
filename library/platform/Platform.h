// The platform contract: the few operating-system services the library calls.
// Exactly one implementation is linked into each build: linux/ for the shared
// library, test/ for the unit tests (virtual clock and a simulated PCI bus, on which
// the tests plug the simulated card of sim/).
#pragma once

#include <cstdint>

#include "platform/PciCardInfo.h"

namespace platform {

// Sleeps at least `ms` milliseconds. 0 gives up the rest of the time slice.
void SleepMs(uint32_t ms);

// One line of debug output (standard error on Linux).
void DebugPrint(const char* text);

// The monotonic clock in nanoseconds (the tests' platform: its virtual clock). Time
// stamps of a recording, and the replay's clock.
uint64_t MonotonicNs();

// A setting of the environment the library runs in (TARSA300_RECORD ...), or null when
// it is not set. Linux reads the environment with secure_getenv, so that a set-user-id
// program ignores it; the tests' platform has a table of its own.
const char* Setting(const char* name);

// ---- PCI driver loader ----
// Several cards may be mapped at once: each mapping is handed out as a PciMapping,
// which its holder keeps and gives back to UnloadPCISysDrv. The loader keeps no
// mapping of its own.

// What the loader needs to release one mapping. Its holder never looks inside.
struct PciMapping {
    uintptr_t address = 0;  // 0 = no mapping held
    uint32_t length = 0;
    int32_t token = -1;  // the loader's own (the Linux loader's file descriptor)
};

// How a mapping may be used. A writing mapping goes with the card's claim: an exclusive
// lock held for as long as the mapping lives, so that a second program cannot write the
// card unawares. A read-only mapping takes no claim and never stands in a writer's way.
enum class MapAccess : uint8_t {
    Shared,     // read and write; claimed when the claim is free, else mapped unclaimed
    Exclusive,  // read and write, claimed; nothing mapped when another open holds the claim
    ReadOnly,   // read only, no claim
    // read and write, no claim taken or looked at: a further window of a card whose
    // claim its holder settled when it mapped the card's window
    Unclaimed,
};

// What a mapping call found about the card's claim.
struct MapClaim {
    bool held = false;         // another open holds the claim
    int32_t holder = 0;        // its process id, 0 when it cannot be known
    char holderName[32] = {};  // its command name, empty when not known
};

// Prepares the loader. It releases nothing.
int32_t LoadPCISysDrv();

// The card-information record of the `index`-th card (0 = first) with this vendor and
// device id, or null when there is none. The record stays valid until the calling
// thread's next query.
const PciCardInfo* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index);

// The record of the card with this vendor and device id at the bus location
// `location` (PackPciLocation), or null when there is none there. Valid as
// SysPciGetCardInfo's record.
const PciCardInfo* SysPciGetCardInfoAt(uint32_t vendorId, uint32_t deviceId, uint32_t location);

// Maps `length` bytes of the bus address given by the record's location and BAR
// number into the process, as `access` says. `*mapped` receives the address (0 when the
// system refuses the mapping, or when `access` is Exclusive and the card is held);
// `*translated` receives the translated bus address; `*mapping` receives the handle
// that releases it, and the claim with it (empty when nothing was mapped); `*claim`,
// when given, what the call found about the claim. A Shared mapping of a held card
// says on the debug line which process holds it.
int32_t SysPciTranslateAndMapBusAddress(uint32_t interfaceType, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length, PciMapping* mapping,
                                        MapAccess access = MapAccess::Shared,
                                        MapClaim* claim = nullptr);

// Whether the card behind a mapping of the function at `location` is still there, as
// far as the system can tell: the function still offers the very file that was mapped
// (a card taken out of its slot, or a simulated card served anew, does not), and, for a
// simulated card, its server still runs. False for an empty handle. Cheap enough to ask
// once per cycle of a program that polls the card.
bool SysPciCardPresent(uint32_t location, const PciMapping& mapping);

// Releases the one mapping `*mapping` holds (unmaps that window, and gives its claim
// up) and empties the handle. An empty handle releases nothing.
int32_t UnloadPCISysDrv(PciMapping* mapping);

}  // namespace platform
