// The access primitives through which every paced window access runs, on one window
// of a card (its DeviceWindow, or its eHMI window). Each checks for a window, then for
// a zero length, then that the range lies inside the 16 KB window; on any failure
// nothing is moved.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/DeviceMemory.h"
#include "board/WindowBases.h"

namespace tarsa::board {

// True when [offset, offset + length) lies inside the window; cannot overflow.
constexpr bool RangeInsideWindow(int64_t offset, int64_t length, int64_t windowSize) {
    return offset >= 0 && length >= 0 && offset <= windowSize && length <= windowSize - offset;
}

// The checks and a window with an observer (WindowReadBytes' other cases).
int16_t WindowReadBytesChecked(Window window, int32_t offset, uint8_t* buffer, int32_t length);

// Inline, since a process input word is two such loads and nothing else: a read with
// nothing to report and nobody observing is the loads alone.
inline int16_t WindowReadBytes(const Window& window, int32_t offset, uint8_t* buffer,
                               int32_t length) {
    if (window.observer == nullptr && window.base != 0 && buffer != nullptr && length > 0 &&
        RangeInsideWindow(offset, length, layout::kWindowSize)) [[likely]] {
        const uintptr_t at = window.base + static_cast<uint32_t>(offset);
        for (int32_t i = 0; i < length; ++i) buffer[i] = BareLoad8(at + static_cast<uint32_t>(i));
        return TARSA_OK;
    }
    return WindowReadBytesChecked(window, offset, buffer, length);
}

// A little-endian word that the window keeps as two bytes (a process word): its two byte
// accesses, low byte first, as WindowReadBytes makes them, with the word put together
// in registers.
int16_t WindowReadWordAsBytesChecked(Window window, int32_t offset, uint16_t& value);
inline int16_t WindowReadWordAsBytes(const Window& window, int32_t offset, uint16_t& value) {
    if (window.observer == nullptr && window.base != 0 &&
        RangeInsideWindow(offset, 2, layout::kWindowSize)) [[likely]] {
        const uintptr_t at = window.base + static_cast<uint32_t>(offset);
        const uint8_t low = BareLoad8(at);
        const uint8_t high = BareLoad8(at + 1);
        value = static_cast<uint16_t>(low | high << 8);
        return TARSA_OK;
    }
    return WindowReadWordAsBytesChecked(window, offset, value);
}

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

}  // namespace tarsa::board
