// Volatile single accesses to device memory, with the test observer hook.
//
// The window is memory the card's firmware changes behind the host's back. Each access
// is a relaxed atomic load or store on the volatile pointer: it still happens exactly
// once, as one plain instruction on x86 and ARM, and a thread sanitizer sees it as the
// shared-memory access it is, so that whatever it reports is a real race. A word at an
// odd address (callers choose word offsets freely) cannot be an atomic access; it is
// one plain unaligned volatile access.
#include "board/DeviceMemory.h"

namespace tarsa::board {
namespace {
using UnalignedWord = uint16_t __attribute__((aligned(1)));

bool WordAligned(uintptr_t address) {
    return (address & 1u) == 0;
}
}  // namespace

uint8_t Load8(const Window& window, uintptr_t offset) {
    const uintptr_t address = window.base + offset;
    if (window.observer) window.observer->BeforeRead(address, 1);
    const uint8_t value =
        __atomic_load_n(reinterpret_cast<volatile const uint8_t*>(address), __ATOMIC_RELAXED);
    if (window.observer) window.observer->Accessed({AccessKind::Read, address, 1, value});
    return value;
}

void Store8(const Window& window, uintptr_t offset, uint8_t value) {
    const uintptr_t address = window.base + offset;
    __atomic_store_n(reinterpret_cast<volatile uint8_t*>(address), value, __ATOMIC_RELAXED);
    if (window.observer) window.observer->Accessed({AccessKind::Write, address, 1, value});
}

uint16_t Load16(const Window& window, uintptr_t offset) {
    const uintptr_t address = window.base + offset;
    if (window.observer) window.observer->BeforeRead(address, 2);
    const uint16_t value =
        WordAligned(address)
            ? __atomic_load_n(reinterpret_cast<volatile const uint16_t*>(address), __ATOMIC_RELAXED)
            : *reinterpret_cast<volatile const UnalignedWord*>(address);
    if (window.observer) window.observer->Accessed({AccessKind::Read, address, 2, value});
    return value;
}

void Store16(const Window& window, uintptr_t offset, uint16_t value) {
    const uintptr_t address = window.base + offset;
    if (WordAligned(address))
        __atomic_store_n(reinterpret_cast<volatile uint16_t*>(address), value, __ATOMIC_RELAXED);
    else
        *reinterpret_cast<volatile UnalignedWord*>(address) = value;
    if (window.observer) window.observer->Accessed({AccessKind::Write, address, 2, value});
}

}  // namespace tarsa::board
