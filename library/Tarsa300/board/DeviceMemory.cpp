// Volatile single accesses to device memory, with the test observer hook.
#include "board/DeviceMemory.h"

namespace tarsa::board {
namespace {
AccessObserver* g_observer = nullptr;
// Word offsets chosen by callers need not be even: never assume alignment.
using UnalignedWord = uint16_t __attribute__((aligned(1)));
}  // namespace

void SetAccessObserver(AccessObserver* observer) {
    g_observer = observer;
}

AccessObserver* CurrentAccessObserver() {
    return g_observer;
}

uint8_t Load8(uintptr_t address) {
    if (g_observer) g_observer->BeforeRead(address, 1);
    const uint8_t value = *reinterpret_cast<volatile const uint8_t*>(address);
    if (g_observer) g_observer->Accessed({AccessKind::Read, address, 1, value});
    return value;
}

void Store8(uintptr_t address, uint8_t value) {
    *reinterpret_cast<volatile uint8_t*>(address) = value;
    if (g_observer) g_observer->Accessed({AccessKind::Write, address, 1, value});
}

uint16_t Load16(uintptr_t address) {
    if (g_observer) g_observer->BeforeRead(address, 2);
    const uint16_t value = *reinterpret_cast<volatile const UnalignedWord*>(address);
    if (g_observer) g_observer->Accessed({AccessKind::Read, address, 2, value});
    return value;
}

void Store16(uintptr_t address, uint16_t value) {
    *reinterpret_cast<volatile UnalignedWord*>(address) = value;
    if (g_observer) g_observer->Accessed({AccessKind::Write, address, 2, value});
}

}  // namespace tarsa::board
