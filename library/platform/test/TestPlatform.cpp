// Tests' implementation of the platform contract.
#include "platform/test/TestPlatform.h"

#include <cstdio>

#include "PciIds.h"
#include "platform/PciCardInfo.h"
#include "platform/Platform.h"

namespace platform::test {
namespace {
using State = Saved;
State& S() {
    static State state;
    return state;
}
using tarsa::pci::kVendorId;
constexpr uint32_t kFirstBus = 3;
constexpr uint32_t kSimBar = 2;
constexpr uint32_t kSimEhmiBar = 3;

uint32_t LocationOf(size_t slot) {
    return PackPciLocation(0, kFirstBus + static_cast<uint32_t>(slot), 0, 0);
}
}  // namespace

uint64_t NowMs() {
    return S().nowMs;
}
uint64_t SleepCalls() {
    return S().sleeps;
}
uint64_t YieldCalls() {
    return S().yields;
}
void SetSleepHook(std::function<void(uint32_t)> hook) {
    S().hook = std::move(hook);
}
void PlugCard(uint32_t deviceId, uintptr_t window) {
    S().cards.clear();
    if (deviceId != 0) AddCard(deviceId, window);
}
void AddCard(uint32_t deviceId, uintptr_t window, uintptr_t ehmiWindow) {
    BusCard card;
    card.deviceId = deviceId;
    card.window = window;
    card.ehmiWindow = ehmiWindow;
    S().cards.push_back(card);
}
void HoldCard(size_t slot, int32_t pid) {
    S().cards.at(slot).heldBy = pid;
}
void PullCard(size_t slot) {
    S().cards.at(slot).window = 0;
    S().cards.at(slot).ehmiWindow = 0;
}
void SetSetting(const std::string& name, const std::string& value) {
    ClearSetting(name);
    S().settings.emplace_back(name, value);
}
void ClearSetting(const std::string& name) {
    auto& settings = S().settings;
    for (auto it = settings.begin(); it != settings.end(); ++it)
        if (it->first == name) {
            settings.erase(it);
            return;
        }
}
std::string CardAddress(size_t slot) {
    const uint32_t location = LocationOf(slot);
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", location >> 16, (location >> 8) & 0xFF,
                  (location >> 3) & 0x1F, location & 7);
    return name;
}
const std::vector<BusCard>& Cards() {
    return S().cards;
}
const LoaderCalls& Calls() {
    return S().calls;
}
const std::vector<std::string>& DebugLines() {
    return S().debug;
}

void Reset() {
    auto hook = std::move(S().hook);
    S() = State{};
    S().hook = std::move(hook);
}

Saved Save() {
    return S();
}
void Restore(Saved saved) {
    S() = std::move(saved);
}

}  // namespace platform::test

namespace platform {
using platform::test::S;

void SleepMs(uint32_t ms) {
    auto& s = S();
    s.nowMs += ms;
    (ms == 0 ? s.yields : s.sleeps) += 1;
    if (s.hook) s.hook(ms);
}

void DebugPrint(const char* text) {
    S().debug.emplace_back(text);
}

uint64_t MonotonicNs() {
    return S().nowMs * 1000000;
}

const char* Setting(const char* name) {
    for (const auto& [key, value] : S().settings)
        if (key == name) return value.c_str();
    return nullptr;
}

int32_t LoadPCISysDrv() {
    ++S().calls.load;
    return 0;
}

// The record of the card in `slot`, the `index`-th of its device id, as the loader
// hands it out (valid until the next query).
static const PciCardInfo* CardInfoOf(size_t slot, uint32_t index) {
    auto& s = S();
    s.info = PciCardInfo{};
    s.info.vendorId = test::kVendorId;
    s.info.deviceId = static_cast<uint16_t>(s.cards[slot].deviceId);
    s.info.index = index;
    s.info.location = test::LocationOf(slot);
    s.info.barSelect = test::kSimBar;
    s.info.ehmiBarSelect = s.cards[slot].ehmiWindow != 0 ? test::kSimEhmiBar : kNoBar;
    return &s.info;
}

const PciCardInfo* SysPciGetCardInfoAt(uint32_t vendorId, uint32_t deviceId, uint32_t location) {
    auto& s = S();
    ++s.calls.getCardInfo;
    s.calls.queriedDevices.push_back(deviceId);
    if (vendorId != test::kVendorId) return nullptr;
    uint32_t index = 0;
    for (size_t slot = 0; slot < s.cards.size(); ++slot) {
        if (s.cards[slot].deviceId != deviceId) continue;
        if (test::LocationOf(slot) == location) return CardInfoOf(slot, index);
        ++index;
    }
    return nullptr;
}

const PciCardInfo* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index) {
    auto& s = S();
    ++s.calls.getCardInfo;
    s.calls.queriedDevices.push_back(deviceId);
    if (vendorId != test::kVendorId) return nullptr;
    uint32_t seen = 0;
    for (size_t slot = 0; slot < s.cards.size(); ++slot) {
        if (s.cards[slot].deviceId != deviceId || seen++ != index) continue;
        return CardInfoOf(slot, index);
    }
    return nullptr;
}

// A mapping's token: the card's slot, and whether the mapping holds the claim or is
// read-only.
constexpr int32_t kTokenClaim = 1 << 16;
constexpr int32_t kTokenReadOnly = 1 << 17;
constexpr int32_t kTokenEhmi = 1 << 18;
constexpr int32_t kTokenSlot = 0xFFFF;

int32_t SysPciTranslateAndMapBusAddress(uint32_t interfaceType, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length, PciMapping* mapping, MapAccess access,
                                        MapClaim* claimOut) {
    auto& s = S();
    ++s.calls.map;
    *translated = 0;
    *mapped = 0;
    *mapping = PciMapping{};
    MapClaim ignored;
    MapClaim& claim = claimOut != nullptr ? *claimOut : ignored;
    claim = MapClaim{};
    const bool ehmi = barSelect == test::kSimEhmiBar;
    if (interfaceType != 5 || (barSelect != test::kSimBar && !ehmi) || length != 0x4000) return -1;
    for (size_t slot = 0; slot < s.cards.size(); ++slot) {
        test::BusCard& card = s.cards[slot];
        if (test::LocationOf(slot) != location) continue;
        if (ehmi) {
            // The eHMI window: no claim of its own (the card's covers it).
            if (card.ehmiWindow == 0 || access == MapAccess::Exclusive) return -1;
            ++card.ehmiMappings;
            *mapped = card.ehmiWindow;
            *mapping = PciMapping{card.ehmiWindow, length, static_cast<int32_t>(slot) | kTokenEhmi};
            return 0;
        }
        if (card.window == 0) return -1;
        int32_t token = static_cast<int32_t>(slot);
        if (access == MapAccess::Unclaimed) {
            // no claim taken or looked at
        } else if (access == MapAccess::ReadOnly) {
            token |= kTokenReadOnly;
            ++card.readOnlyMappings;
        } else if (card.heldBy != 0 || card.claims > 0) {
            claim.held = true;
            claim.holder =
                card.heldBy != 0 ? (card.heldBy > 0 ? card.heldBy : 0) : test::kThisProcess;
            if (claim.holder > 0) std::snprintf(claim.holderName, sizeof claim.holderName, "sim");
            const std::string holder = claim.holder > 0
                                           ? "process " + std::to_string(claim.holder) + " (sim)"
                                           : std::string("another process");
            if (access == MapAccess::Exclusive) {
                DebugPrint(("tarsa300: " + test::CardAddress(slot) + " is held by " + holder + "\n")
                               .c_str());
                return -1;
            }
            DebugPrint(("tarsa300: " + test::CardAddress(slot) + " is held by " + holder +
                        "; opened without the claim\n")
                           .c_str());
        } else {
            token |= kTokenClaim;
            ++card.claims;
        }
        ++card.mappings;
        *mapped = card.window;
        *mapping = PciMapping{card.window, length, token};
        return 0;
    }
    return -1;
}

bool SysPciCardPresent(uint32_t location, const PciMapping& mapping) {
    if (mapping.address == 0 || (mapping.token & kTokenEhmi) != 0) return false;
    const auto slot = static_cast<size_t>(mapping.token & kTokenSlot);
    const auto& cards = S().cards;
    return slot < cards.size() && test::LocationOf(slot) == location &&
           cards[slot].window == mapping.address;
}

int32_t UnloadPCISysDrv(PciMapping* mapping) {
    auto& s = S();
    ++s.calls.unload;
    if (mapping == nullptr || mapping->address == 0) return 0;
    const auto slot = static_cast<size_t>(mapping->token & kTokenSlot);
    if ((mapping->token & kTokenEhmi) != 0) {
        if (slot < s.cards.size() && s.cards[slot].ehmiMappings > 0) --s.cards[slot].ehmiMappings;
    } else if (slot < s.cards.size() && s.cards[slot].mappings > 0) {
        test::BusCard& card = s.cards[slot];
        --card.mappings;
        if ((mapping->token & kTokenClaim) != 0 && card.claims > 0) --card.claims;
        if ((mapping->token & kTokenReadOnly) != 0 && card.readOnlyMappings > 0)
            --card.readOnlyMappings;
    }
    *mapping = PciMapping{};
    return 0;
}

}  // namespace platform
