// The platform contract: the few operating-system services the library calls.
// Exactly one implementation is linked into each build: linux/ for the shared
// library, test/ for the unit tests (virtual clock and a simulated PCI bus, on which
// the tests plug the simulated card of sim/).
#pragma once

#include <cstdint>

namespace platform {

// Sleeps at least `ms` milliseconds. 0 gives up the rest of the time slice.
void SleepMs(uint32_t ms);

// One line of debug output (standard error on Linux).
void DebugPrint(const char* text);

// ---- PCI driver loader ----

// Prepares the loader. Loading again while a mapping is held releases it first.
int32_t LoadPCISysDrv();

// The card-information record of the first card with this vendor and device id,
// or null when there is none. `index` selects among several such cards (0 = first).
// The library reads only the 32-bit words at bytes 8 and 24 (see PciCardInfo.h).
const void* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index);

// Maps `length` bytes of the bus address given by the two record words into the
// process. `*mapped` receives the address (0 when the system refuses the mapping);
// `*translated` receives the translated bus address.
int32_t SysPciTranslateAndMapBusAddress(uint32_t interfaceType, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length);

// Releases what the loader set up (unmaps the window).
int32_t UnloadPCISysDrv();

}  // namespace platform
