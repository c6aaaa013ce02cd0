// The single accessor of device memory: one volatile 8- or 16-bit load or store per
// access, never merged or repeated, at an offset into one of the card's windows.
//
// The window is memory the card's firmware changes behind the host's back. Each access
// is a relaxed atomic load or store on the volatile pointer: it still happens exactly
// once, as one plain instruction on x86 and ARM, and a thread sanitizer sees it as the
// shared-memory access it is, so that whatever it reports is a real race. A word at an
// odd address (callers choose word offsets freely) cannot be an atomic access; it is
// one plain unaligned volatile access.
//
// A window may have an observer, which then sees every access, or makes it: the tests'
// simulated card, the recorder, the replayer. The accesses are inline; a primitive
// that moves several bytes asks once whether its window has an observer
// (board/PacedAccess.h).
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
    virtual void BeforeRead(uintptr_t /*address*/, uint8_t /*width*/) {}
    // Called after every load and store.
    virtual void Accessed(const WindowAccess& /*access*/) {}
    // One whole access of `width` bytes at `address`. By default BeforeRead, the access
    // itself and Accessed; an observer that stands in for the card answers a read
    // itself, one that sits in front of another passes the access on.
    virtual uint16_t Read(uintptr_t address, uint8_t width);
    virtual void Write(uintptr_t address, uint8_t width, uint16_t value);
    // (Defined below, inline: the class has no source of its own, so that code built with
    // and without run-time type information can both derive from it.)
};

// The C export or tarsa300::Card operation in progress on a card, and how many have
// begun on it: a recording marks each one at its first access. Two stores per call,
// nothing to decide.
struct OperationInProgress {
    const char* name;
    uint32_t count;
};

namespace detail {
using UnalignedWord = uint16_t __attribute__((aligned(1)));
}  // namespace detail

// The access itself, at an absolute address, seen by no observer.
inline uint8_t BareLoad8(uintptr_t address) {
    return __atomic_load_n(reinterpret_cast<volatile const uint8_t*>(address), __ATOMIC_RELAXED);
}
inline void BareStore8(uintptr_t address, uint8_t value) {
    __atomic_store_n(reinterpret_cast<volatile uint8_t*>(address), value, __ATOMIC_RELAXED);
}
inline uint16_t BareLoad16(uintptr_t address) {
    if ((address & 1u) == 0)
        return __atomic_load_n(reinterpret_cast<volatile const uint16_t*>(address),
                               __ATOMIC_RELAXED);
    return *reinterpret_cast<volatile const detail::UnalignedWord*>(address);
}
inline void BareStore16(uintptr_t address, uint16_t value) {
    if ((address & 1u) == 0)
        __atomic_store_n(reinterpret_cast<volatile uint16_t*>(address), value, __ATOMIC_RELAXED);
    else
        *reinterpret_cast<volatile detail::UnalignedWord*>(address) = value;
}

inline uint16_t AccessObserver::Read(uintptr_t address, uint8_t width) {
    BeforeRead(address, width);
    const uint16_t value = width == 1 ? BareLoad8(address) : BareLoad16(address);
    Accessed({AccessKind::Read, address, width, value});
    return value;
}

inline void AccessObserver::Write(uintptr_t address, uint8_t width, uint16_t value) {
    if (width == 1)
        BareStore8(address, static_cast<uint8_t>(value));
    else
        BareStore16(address, value);
    Accessed({AccessKind::Write, address, width, value});
}

// `offset` bytes into `window`, whose base callers have checked is set; through the
// window's observer when it has one.
inline uint8_t Load8(const Window& window, uintptr_t offset) {
    const uintptr_t address = window.base + offset;
    if (window.observer != nullptr) [[unlikely]]
        return static_cast<uint8_t>(window.observer->Read(address, 1));
    return BareLoad8(address);
}
inline void Store8(const Window& window, uintptr_t offset, uint8_t value) {
    const uintptr_t address = window.base + offset;
    if (window.observer != nullptr) [[unlikely]]
        window.observer->Write(address, 1, value);
    else
        BareStore8(address, value);
}
inline uint16_t Load16(const Window& window, uintptr_t offset) {
    const uintptr_t address = window.base + offset;
    if (window.observer != nullptr) [[unlikely]]
        return window.observer->Read(address, 2);
    return BareLoad16(address);
}
inline void Store16(const Window& window, uintptr_t offset, uint16_t value) {
    const uintptr_t address = window.base + offset;
    if (window.observer != nullptr) [[unlikely]]
        window.observer->Write(address, 2, value);
    else
        BareStore16(address, value);
}

}  // namespace tarsa::board
