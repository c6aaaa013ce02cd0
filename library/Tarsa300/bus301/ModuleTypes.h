// The Tarsa301 module types the scan knows, and the register block each one takes.
#pragma once

#include <cstdint>

namespace tarsa::bus301 {

struct ModuleType {
    uint16_t id;             // what the module answers in its ID register
    uint16_t dataWords;      // data registers after its header word
    bool waitAfterHeader;    // 1 ms after the header write (not for every type)
    bool clearDataOnLayout;  // its data word is set to 0 when the block is laid out
};

// The row of a module ID, or null for an ID the scan ignores.
const ModuleType* FindModuleType(uint16_t id);

}  // namespace tarsa::bus301
