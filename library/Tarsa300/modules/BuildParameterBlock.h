// Dispatch from a module's type code to the builder of its parameter block.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "modules/BlockFields.h"
#include "modules/ParameterBlock.h"

namespace tarsa::modules {

constexpr uint16_t kFirstTypeCode = TARSA_MODULE_TYPE_FIRST;
constexpr uint16_t kLastTypeCode = TARSA_MODULE_TYPE_LAST;

// Zero-fills the block and runs the builder of the descriptor's type code.
// TARSA_OK built; TARSA_ERR_NOT_FOUND no builder for the code; TARSA_ERR_NULL_BLOCK null
// descriptor or block (nothing written); else the builder's result (TARSA_ERR_ARGUMENT a
// parameter outside its table). On success `built`
// holds the module's identity and byte counts; otherwise it is left as it was.
int16_t BuildParameterBlock(ModuleDescriptor* descriptor, ParameterBlock* block,
                            ModuleIdentity& built);

// What the library knows of one module type code.
struct ModuleType {
    Builder builder;              // null: no builder (TARSA_ERR_NOT_FOUND)
    const char* builderName;      // "BuildAo4Block"; null without a builder
    const char* module;           // what the module is ("4 analog outputs"); null likewise
    BlockFieldTable (*fields)();  // the named fields of its record; null likewise
};

// The row of a type code; a code outside 10000..10028 gets the row of no builder.
const ModuleType& ModuleTypeFor(uint16_t typeCode);

// The builder of a type code, or null when the code has none.
Builder BuilderFor(uint16_t typeCode);

}  // namespace tarsa::modules
