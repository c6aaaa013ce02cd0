// Raw window access for callers: thin layers over the byte primitives. CFG_GetAny and
// CFG_SetAny address the window through a station's area, but any station number whose
// bytes lie in the window will do: CFG_GetAny(16, b, 0, 1) reads the card ready register.
#include "Tarsa300.h"
#include "board/PacedAccess.h"
#include "board/WindowLayout.h"

using namespace tarsa;

namespace {
// Station-relative offsets are summed in 64 bits so no sum can wrap into the window.
int64_t StationOffset(int16_t station, int32_t offset, int32_t areaStart) {
    return int64_t{station} * layout::kStationAreaSize + areaStart + offset;
}

// The primitives take 32-bit offsets; a sum outside that range cannot be inside the
// window, so it is handed on as -1 (rejected after the window and length tests).
int32_t ToPrimitiveOffset(int64_t offset) {
    return offset >= 0 && offset <= layout::kWindowSize ? static_cast<int32_t>(offset) : -1;
}
}  // namespace

extern "C" {

TARSA300_API int16_t KQ_ReadData(uint16_t offset, uint8_t* buffer, uint16_t length) {
    return board::WindowReadBytes(offset, buffer, length);
}

TARSA300_API int16_t KQ_WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length) {
    return board::WindowWriteBytes(offset, buffer, length);
}

TARSA300_API int16_t CFG_GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length) {
    return board::WindowReadBytes(ToPrimitiveOffset(StationOffset(station, offset, 0)), buffer,
                                  length);
}

TARSA300_API int16_t CFG_SetAny(int16_t station, const uint8_t* buffer, int32_t offset,
                                int32_t length) {
    return board::WindowWriteBytes(
        ToPrimitiveOffset(StationOffset(station, offset, layout::station::kOutputData)), buffer,
        length);
}

}  // extern "C"
