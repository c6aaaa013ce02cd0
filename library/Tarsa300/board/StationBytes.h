// Byte access to one station's area of a window through the paced primitives. Each
// returns the primitive's result code.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/PacedAccess.h"

namespace tarsa::board {

inline int32_t StationByteOffset(int32_t station, uint32_t byte) {
    return static_cast<int32_t>(layout::StationBase(static_cast<uint32_t>(station)) + byte);
}

inline int16_t ReadStationByte(const Window& window, int32_t station, uint32_t byte,
                               uint8_t& value) {
    return WindowReadByte(window, StationByteOffset(station, byte), value);
}

inline int16_t WriteStationByte(const Window& window, int32_t station, uint32_t byte,
                                uint8_t value) {
    return WindowWriteByte(window, StationByteOffset(station, byte), value);
}

// Read-modify-write of the control byte's enable bit; the other bits keep their values.
inline int16_t SetEnableBit(const Window& window, int32_t station, bool enable) {
    uint8_t control = 0;
    ReadStationByte(window, station, layout::station::kControl, control);
    control = enable ? static_cast<uint8_t>(control | layout::station::kEnableBit)
                     : static_cast<uint8_t>(control & ~layout::station::kEnableBit);
    return WriteStationByte(window, station, layout::station::kControl, control);
}

}  // namespace tarsa::board
