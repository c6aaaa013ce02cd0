// Checks of the caller's module descriptor before a download touches the station.
#pragma once

#include <cstdint>

#include "Tarsa300.h"

namespace tarsa::download {

// 0 when station <= 15, slot <= 31 and paramCount <= 128; otherwise 7.
int16_t ValidateDescriptor(const ModuleDescriptor& descriptor);

}  // namespace tarsa::download
