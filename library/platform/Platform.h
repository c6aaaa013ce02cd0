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

// Prepares the loader. It releases nothing.
int32_t LoadPCISysDrv();

// The card-information record of the `index`-th card (0 = first) with this vendor and
// device id, or null when there is none. The record stays valid until the calling
// thread's next query.
const PciCardInfo* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index);

// Maps `length` bytes of the bus address given by the record's location and BAR
// number into the process. `*mapped` receives the address (0 when the system refuses
// the mapping); `*translated` receives the translated bus address; `*mapping` receives
// the handle that releases it (empty when nothing was mapped).
int32_t SysPciTranslateAndMapBusAddress(uint32_t interfaceType, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length, PciMapping* mapping);

// Releases the one mapping `*mapping` holds (unmaps that window) and empties the
// handle. An empty handle releases nothing.
int32_t UnloadPCISysDrv(PciMapping* mapping);

}  // namespace platform
