// The station's download error byte and the result code each value gives. While bit 0
// of the station's error flag (station byte 243) is set, its error code (byte 242)
// says what went wrong; the station's firmware documents the byte values.
#pragma once

#include <cstdint>

#include "Tarsa300.h"

namespace tarsa::download {

struct StationErrorRow {
    uint8_t errorByte;
    int16_t result;
};

inline constexpr StationErrorRow kStationErrors[] = {
    {0x01, TARSA_ERR_STATION_12}, {0x02, TARSA_ERR_STATION_13}, {0x04, TARSA_ERR_STATION_15},
    {0x08, TARSA_ERR_STATION_17}, {0x10, TARSA_ERR_STATION_26}, {0x20, TARSA_ERR_STATION_19},
    {0x40, TARSA_ERR_STATION_20}, {0x80, TARSA_ERR_STATION_21}, {0x81, TARSA_ERR_STATION_22},
    {0x82, TARSA_ERR_STATION_24}, {0x83, TARSA_ERR_STATION_25}, {0x84, TARSA_ERR_STATION_27},
};

// Any other error byte; also an error flag that had cleared by the time the byte was read.
inline constexpr int16_t kUnlistedStationError = TARSA_ERR_STATION_11;

}  // namespace tarsa::download
