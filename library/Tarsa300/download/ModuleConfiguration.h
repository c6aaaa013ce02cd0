// The entry points that parameterise a station's modules one descriptor at a time, and
// that read back the station's module list.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "Tarsa300.h"

namespace tarsa::download {

// TARSA_OK when station <= 15, slot <= 31 and paramCount <= 128; otherwise
// TARSA_ERR_ARGUMENT.
int16_t ValidateDescriptor(const ModuleDescriptor& descriptor);

// One descriptor's block: mode 0 opens the download, 127 opens, sends and commits, 255
// sends the last block and commits, any other mode sends a block in between.
int16_t WriteModuleConfig(CardState& card, ModuleDescriptor* descriptor, int16_t mode);
// The station's module list (at most 15 codes) through a download that ends without a
// commit.
int16_t ReadStationModuleList(CardState& card, int16_t station, uint8_t* countOut,
                              uint16_t* codesOut);

}  // namespace tarsa::download
