// The platform as tests see it: a virtual millisecond clock that advances only when
// the library sleeps, a simulated PCI bus with any number of cards, and captured
// debug output. Single-threaded: one test thread drives it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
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
// One card on the simulated bus: the card's vendor id, its device id, BAR 2 its window,
// BAR 3 its eHMI window when it has one.
struct BusCard {
    uint32_t deviceId = 0;
    uintptr_t window = 0;      // 0 makes the mapping fail
    uintptr_t ehmiWindow = 0;  // 0: no BAR 3
    int ehmiMappings = 0;      // mappings of BAR 3 handed out and not yet released
    int mappings = 0;          // mappings handed out and not yet released
    // Another program's claim on the card: its process id, -1 for a holder whose id
    // cannot be known, 0 for none (HoldCard sets it).
    int32_t heldBy = 0;
    int claims = 0;            // claims held by mappings of this process
    int readOnlyMappings = 0;  // of `mappings`, those handed out read-only
};
// The process id the simulated bus gives this process's own claims.
constexpr int32_t kThisProcess = 100;
// The bus then holds this card alone; deviceId 0 leaves it empty.
void PlugCard(uint32_t deviceId, uintptr_t window);
// One more card on the bus, at the next bus number (the first card sits on bus 3).
void AddCard(uint32_t deviceId, uintptr_t window, uintptr_t ehmiWindow = 0);
const std::vector<BusCard>& Cards();
// Another program holds the claim of the `slot`-th card (0 = first): `pid` its process
// id, -1 when it cannot be known, 0 to let go.
void HoldCard(size_t slot, int32_t pid);
// The `slot`-th card is taken out: its mappings no longer lead to a card
// (SysPciCardPresent says false) and a new mapping of it fails. Putting a card in again
// is AddCard or PlugCard.
void PullCard(size_t slot);
// The bus location name of the `slot`-th card ("0000:03:00.0").
std::string CardAddress(size_t slot);
const LoaderCalls& Calls();

// ---- Debug output ----
const std::vector<std::string>& DebugLines();

// ---- Settings (platform::Setting: the environment, on Linux) ----
void SetSetting(const std::string& name, const std::string& value);
void ClearSetting(const std::string& name);

// Clock, bus, counters, captured output and settings back to their initial state (the
// sleep hook stays).
void Reset();

// Everything above, the sleep hook included, to put back later as it was.
struct Saved {
    uint64_t nowMs = 0;
    uint64_t sleeps = 0;
    uint64_t yields = 0;
    std::function<void(uint32_t)> hook;
    std::vector<BusCard> cards;
    LoaderCalls calls;
    PciCardInfo info{};
    std::vector<std::string> debug;
    std::vector<std::pair<std::string, std::string>> settings;
};
Saved Save();
void Restore(Saved saved);

}  // namespace platform::test
