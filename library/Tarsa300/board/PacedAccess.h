// The access primitives through which every paced window access runs, on one window
// of a card (its DeviceWindow, or its eHMI window). Each checks for a window, then for
// a zero length, then that the range lies inside the 16 KB window; on any failure
// nothing is moved.
#pragma once

#include <cstdint>

#include "board/WindowBases.h"

namespace tarsa::board {

int16_t WindowReadBytes(const Window& window, int32_t offset, uint8_t* buffer, int32_t length);
int16_t WindowWriteBytes(const Window& window, int32_t offset, const uint8_t* buffer,
                         int32_t length);
int16_t WindowReadWords(const Window& window, int32_t offset, uint16_t* buffer, int32_t byteLength);
int16_t WindowWriteWords(const Window& window, int32_t offset, const uint16_t* buffer,
                         int32_t byteLength);

// Single-byte and single-word conveniences over the primitives above.
int16_t WindowReadByte(const Window& window, int32_t offset, uint8_t& value);
int16_t WindowWriteByte(const Window& window, int32_t offset, uint8_t value);
int16_t WindowReadWord(const Window& window, int32_t offset, uint16_t& value);
int16_t WindowWriteWord(const Window& window, int32_t offset, uint16_t value);

// True when [offset, offset + length) lies inside the window; cannot overflow.
constexpr bool RangeInsideWindow(int64_t offset, int64_t length, int64_t windowSize) {
    return offset >= 0 && length >= 0 && offset <= windowSize && length <= windowSize - offset;
}

}  // namespace tarsa::board
