// The access primitives through which every paced window access runs. Each checks
// for a window, then for a zero length, then that the range lies inside the 16 KB
// window; on any failure nothing is moved.
#pragma once

#include <cstdint>

namespace tarsa::board {

int16_t WindowReadBytes(int32_t offset, uint8_t* buffer, int32_t length);
int16_t WindowWriteBytes(int32_t offset, const uint8_t* buffer, int32_t length);
int16_t WindowReadWords(int32_t offset, uint16_t* buffer, int32_t byteLength);
int16_t WindowWriteWords(int32_t offset, const uint16_t* buffer, int32_t byteLength);
int16_t EhmiReadBytes(int32_t offset, uint8_t* buffer, int32_t length);
int16_t EhmiWriteBytes(int32_t offset, const uint8_t* buffer, int32_t length);

// Single-byte and single-word conveniences over the primitives above.
int16_t WindowReadByte(int32_t offset, uint8_t& value);
int16_t WindowWriteByte(int32_t offset, uint8_t value);
int16_t WindowReadWord(int32_t offset, uint16_t& value);
int16_t WindowWriteWord(int32_t offset, uint16_t value);
int16_t EhmiReadByte(int32_t offset, uint8_t& value);
int16_t EhmiWriteByte(int32_t offset, uint8_t value);

// True when [offset, offset + length) lies inside the window; cannot overflow.
constexpr bool RangeInsideWindow(int64_t offset, int64_t length, int64_t windowSize) {
    return offset >= 0 && length >= 0 && offset <= windowSize && length <= windowSize - offset;
}

}  // namespace tarsa::board
