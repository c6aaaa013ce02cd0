// Raw window access through a station's area: thin layers over the byte primitives.
#include "board/RawAccess.h"

#include "WindowLayout.h"
#include "board/PacedAccess.h"

namespace tarsa::board {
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

int16_t ReadStationArea(const Window& window, int16_t station, uint8_t* buffer, int32_t offset,
                        int32_t length) {
    return WindowReadBytes(window, ToPrimitiveOffset(StationOffset(station, offset, 0)), buffer,
                           length);
}

int16_t WriteStationOutputs(const Window& window, int16_t station, const uint8_t* buffer,
                            int32_t offset, int32_t length) {
    return WindowWriteBytes(
        window, ToPrimitiveOffset(StationOffset(station, offset, layout::station::kOutputData)),
        buffer, length);
}

}  // namespace tarsa::board
