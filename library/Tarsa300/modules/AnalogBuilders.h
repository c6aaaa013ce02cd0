// Builders of the first-generation analog modules that use the 14-word record.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "modules/BlockFields.h"
#include "modules/ParameterBlock.h"

namespace tarsa::modules {

// Channel codes only.
int16_t BuildAi8Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10013
int16_t BuildAo8Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10020
int16_t BuildAi4Ao4Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                         ModuleIdentity& built);  // 10021

// Outputs with substitute values; the clamped values are written back.
int16_t BuildAo4Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10000, 10027
int16_t BuildAo2Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10026

// Inputs with limit values.
int16_t BuildAi8GroupBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                           ModuleIdentity& built);  // 10001, 10016
int16_t BuildAi8LimitPairBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                               ModuleIdentity& built);  // 10019
int16_t BuildAi8BasicBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                           ModuleIdentity& built);  // 10028
int16_t BuildAi2Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                      ModuleIdentity& built);  // 10022

// The named fields of each builder's record (frame included).
BlockFieldTable Ai8Fields();
BlockFieldTable Ao8Fields();
BlockFieldTable Ai4Ao4Fields();
BlockFieldTable Ao4Fields();
BlockFieldTable Ao2Fields();
BlockFieldTable Ai8GroupFields();
BlockFieldTable Ai8LimitPairFields();
BlockFieldTable Ai8BasicFields();
BlockFieldTable Ai2Fields();

}  // namespace tarsa::modules
