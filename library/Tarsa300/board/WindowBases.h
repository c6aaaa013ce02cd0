// The card's two windows as the library reaches them: the DeviceWindow and the eHMI
// window, each a view that the access primitives are given, and the analog mailbox's
// leave to write through the DeviceWindow.
#pragma once

#include <cstdint>

namespace tarsa::board {

class AccessObserver;

struct WindowBases {
    uintptr_t device;  // DeviceWindow; 0 = no window
    uintptr_t ehmi;    // EhmiWindow; 0 = none
    // Sees every access to either window; null but in tests, which route the
    // accesses to a simulated card.
    AccessObserver* observer;
    // The standard bring-up ran on the DeviceWindow: the analog mailbox may write
    // through it (its copy of the base). Forgotten at close and at a rediscovery.
    bool mailboxWindowRecorded;
};

enum class WindowId : uint8_t { Device, Ehmi };

// One window of a card: all the load/store point needs to reach it.
struct Window {
    uintptr_t base;  // 0 = no window
    AccessObserver* observer;
};

constexpr Window View(const WindowBases& bases, WindowId id) {
    return {id == WindowId::Device ? bases.device : bases.ehmi, bases.observer};
}

}  // namespace tarsa::board
