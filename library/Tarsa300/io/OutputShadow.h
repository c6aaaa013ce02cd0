// The library's copy of the digital output words it last wrote, per station.
#pragma once

#include <cstdint>

#include "WindowLayout.h"

namespace tarsa::io {

constexpr uint32_t kDigitalWords = 4;  // process words 0..3 of a station

struct OutputShadow {
    uint16_t word[layout::kStationCount][kDigitalWords];
};

}  // namespace tarsa::io
