// Builders of the modules whose block carries nothing but the slot and the module's
// identity: digital inputs and outputs of 1, 2 or 4 bytes.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "modules/BlockFields.h"
#include "modules/ParameterBlock.h"

namespace tarsa::modules {

int16_t BuildIn4Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10002
int16_t BuildIn2Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10004, 10006, 10017
int16_t BuildIn1Out1Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                          ModuleIdentity& built);  // 10012
int16_t BuildIn2Out2Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                          ModuleIdentity& built);  // 10011
int16_t BuildOut1Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                       ModuleIdentity& built);  // 10009, 10010
// 10007, 10014, 10015, 10018
int16_t BuildOut2Block(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built);
int16_t BuildOut4Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                       ModuleIdentity& built);  // 10008

// The record of every fixed-layout block: four fixed words.
BlockFieldTable FixedLayoutFields();

}  // namespace tarsa::modules
