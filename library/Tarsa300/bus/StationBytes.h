// Byte access to one station's area through the paced primitives.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "board/WindowLayout.h"
#include "board/PacedAccess.h"

namespace tarsa::bus {

inline int32_t StationByteOffset(int32_t station, uint32_t byte) {
    return static_cast<int32_t>(layout::StationBase(static_cast<uint32_t>(station)) + byte);
}

inline int16_t ReadStationByte(int32_t station, uint32_t byte, uint8_t& value) {
    return board::WindowReadByte(StationByteOffset(station, byte), value);
}

inline int16_t WriteStationByte(int32_t station, uint32_t byte, uint8_t value) {
    return board::WindowWriteByte(StationByteOffset(station, byte), value);
}

// The same, for protocol code that only needs to know whether the access worked.
inline bool PutStationByte(int32_t station, uint32_t byte, uint8_t value) {
    return WriteStationByte(station, byte, value) == TARSA_OK;
}
inline bool GetStationByte(int32_t station, uint32_t byte, uint8_t& value) {
    return ReadStationByte(station, byte, value) == TARSA_OK;
}

// Read-modify-write of the control byte's enable bit; the other bits keep their values.
inline int16_t SetEnableBit(int32_t station, bool enable) {
    uint8_t control = 0;
    ReadStationByte(station, layout::station::kControl, control);
    control = enable ? static_cast<uint8_t>(control | layout::station::kEnableBit)
                     : static_cast<uint8_t>(control & ~layout::station::kEnableBit);
    return WriteStationByte(station, layout::station::kControl, control);
}

}  // namespace tarsa::bus
