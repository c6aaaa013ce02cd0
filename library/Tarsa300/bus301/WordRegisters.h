// Register access of the second-generation bus: one 16-bit word per access through the
// paced word primitives, so each access is followed by a yield.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/PacedAccess.h"

namespace tarsa::bus301 {

// Every operation of this bus checks for a window, its pointers and its ranges before
// its first access (Tarsa300.h gives, beside each declaration, its results and what it
// hands back without a window), so the single accesses below cannot fail and their
// results need no look.
inline bool WindowMapped(const CardState& card) {
    return card.windowBases.device != 0;
}

inline void WriteRegister(const CardState& card, uint32_t offset, uint16_t value) {
    board::WindowWriteWord(DeviceWindow(card), static_cast<int32_t>(offset), value);
}

inline uint16_t ReadRegister(const CardState& card, uint32_t offset) {
    uint16_t value = 0;
    board::WindowReadWord(DeviceWindow(card), static_cast<int32_t>(offset), value);
    return value;
}

// True when `words` registers from `address` on lie inside the window.
inline bool RegistersInsideWindow(uint32_t address, uint32_t words) {
    return board::RangeInsideWindow(address, int64_t{2} * words, layout::kWindowSize);
}

}  // namespace tarsa::bus301
