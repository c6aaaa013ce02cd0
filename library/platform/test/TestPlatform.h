// The platform as tests see it: a virtual millisecond clock that advances only when
// the library sleeps, a simulated PCI bus with at most one card, and captured debug
// output.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/PciCardInfo.h"

namespace platform::test {

// ---- Virtual clock ----
uint64_t NowMs();
uint64_t SleepCalls();  // sleeps of 1 ms or more
uint64_t YieldCalls();  // sleeps of 0 ms
// Called after each sleep with its length (0 for a yield), once the clock advanced.
// The simulated card steps through this hook.
void SetSleepHook(std::function<void(uint32_t ms)> hook);

// ---- Simulated PCI bus ----
struct LoaderCalls {
    int load = 0;
    int getCardInfo = 0;
    int map = 0;
    int unload = 0;
    std::vector<uint32_t> queriedDevices;  // device ids asked for, in order
};
// The card on the bus: vendor 0x11D4 with this device id, its window at `window`.
// deviceId 0 removes it. `window` 0 makes the mapping fail.
void PlugCard(uint32_t deviceId, uintptr_t window);
const LoaderCalls& Calls();

// ---- Debug output ----
const std::vector<std::string>& DebugLines();

// Clock, bus, counters and captured output back to their initial state (the sleep
// hook stays).
void Reset();

// Everything above, the sleep hook included, to put back later as it was.
struct Saved {
    uint64_t nowMs = 0;
    uint64_t sleeps = 0;
    uint64_t yields = 0;
    std::function<void(uint32_t)> hook;
    uint32_t deviceId = 0;
    uintptr_t window = 0;
    bool mapped = false;
    LoaderCalls calls;
    PciCardInfo info{};
    std::vector<std::string> debug;
};
Saved Save();
void Restore(Saved saved);

}  // namespace platform::test
