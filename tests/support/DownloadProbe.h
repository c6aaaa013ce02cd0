// Runs one module through the whole road a caller uses: CFG_WriteModuleConfig in mode
// 127 on a freshly brought-up simulated card. The library state of the calling test is
// kept aside and put back afterwards, so a builder test can check the same descriptor
// directly and end to end.
#pragma once

#include <cstdint>
#include <vector>

#include "Tarsa300.h"

namespace tarsa::test {

// The descriptor of the module `typeCode` in `slot` of `station`, without parameters.
inline ModuleDescriptor Module(uint16_t station, uint16_t slot, uint16_t typeCode) {
    ModuleDescriptor d{};
    d.station = station;
    d.slot = slot;
    d.typeCode = typeCode;
    return d;
}

struct DownloadOutcome {
    int16_t result;
    std::vector<uint8_t> block;   // the bytes the station received (blockLength of them)
    ModuleDescriptor descriptor;  // the descriptor after the call (write-back included)
};

DownloadOutcome DownloadOneModule(const ModuleDescriptor& descriptor);

}  // namespace tarsa::test
