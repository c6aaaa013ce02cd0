// Builders of the four-channel analog input modules that take the 35-word record.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "modules/ParameterBlock.h"

namespace tarsa::modules {

int16_t BuildAiVoltCurrentBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                                ModuleIdentity& built);  // 10023
int16_t BuildAiResistanceBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                               ModuleIdentity& built);  // 10024
int16_t BuildAiThermocoupleBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                                 ModuleIdentity& built);  // 10025

}  // namespace tarsa::modules
