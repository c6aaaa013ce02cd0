// The single accessor of device memory: one volatile 8- or 16-bit load or store per
// call, never merged or repeated, at an offset into one of the card's windows. Tests
// give the window an observer to see every access.
#pragma once

#include <cstdint>

#include "board/WindowBases.h"

namespace tarsa::board {

enum class AccessKind : uint8_t { Read, Write };

struct WindowAccess {
    AccessKind kind;
    uintptr_t address;  // absolute address touched
    uint8_t width;      // 1 or 2 bytes
    uint16_t value;     // value read or written
};

class AccessObserver {
  public:
    virtual ~AccessObserver() = default;
    // Called before a load, so a device model can present the value to be read.
    virtual void BeforeRead(uintptr_t address, uint8_t width) = 0;
    // Called after every load and store.
    virtual void Accessed(const WindowAccess& access) = 0;
};

// `offset` bytes into `window`, whose base callers have checked is set.
uint8_t Load8(const Window& window, uintptr_t offset);
void Store8(const Window& window, uintptr_t offset, uint8_t value);
uint16_t Load16(const Window& window, uintptr_t offset);
void Store16(const Window& window, uintptr_t offset, uint16_t value);

}  // namespace tarsa::board
