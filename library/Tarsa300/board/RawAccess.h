// Raw window access for callers through a station's area: any station number whose
// bytes lie in the window will do, so station 16's byte 0 is the card ready register.
#pragma once

#include <cstdint>

#include "board/WindowBases.h"

namespace tarsa::board {

// `length` bytes from byte `offset` of the station's area.
int16_t ReadStationArea(const Window& window, int16_t station, uint8_t* buffer, int32_t offset,
                        int32_t length);
// `length` bytes to byte `offset` of the station's output data (area byte 256 onward).
int16_t WriteStationOutputs(const Window& window, int16_t station, const uint8_t* buffer,
                            int32_t offset, int32_t length);

}  // namespace tarsa::board
