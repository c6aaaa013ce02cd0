// The library-wide window bases: the DeviceWindow, the eHMI window and the copy the
// analog mailbox writes through. All zero (no window) when the library is loaded.
#pragma once

#include <cstdint>

#include "platform/Platform.h"

namespace tarsa::board {

struct WindowBases {
    uintptr_t device;              // DeviceWindow; 0 = no window
    uintptr_t ehmi;                // EhmiWindow; 0 = none
    uintptr_t mailbox;             // copy of `device` recorded at the end of the standard bring-up
    platform::PciMapping mapping;  // the loader's mapping of `device`, when discovery made it
};

extern WindowBases g_windowBases;

}  // namespace tarsa::board
