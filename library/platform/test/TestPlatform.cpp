// Tests' implementation of the platform contract.
#include "platform/test/TestPlatform.h"

#include "platform/PciCardInfo.h"
#include "platform/Platform.h"

namespace platform::test {
namespace {
using State = Saved;
State& S() {
    static State state;
    return state;
}
constexpr uint32_t kVendorId = 0x11D4;
constexpr uint32_t kSimLocation = PackPciLocation(0, 3, 0, 0);
constexpr uint32_t kSimBar = 2;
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
    S().deviceId = deviceId;
    S().window = window;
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

int32_t LoadPCISysDrv() {
    ++S().calls.load;
    S().mapped = false;
    return 0;
}

const void* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index) {
    auto& s = S();
    ++s.calls.getCardInfo;
    s.calls.queriedDevices.push_back(deviceId);
    if (vendorId != test::kVendorId || s.deviceId == 0 || deviceId != s.deviceId || index != 0)
        return nullptr;
    s.info = PciCardInfo{};
    s.info.vendorId = static_cast<uint16_t>(vendorId);
    s.info.deviceId = static_cast<uint16_t>(deviceId);
    s.info.location = test::kSimLocation;
    s.info.barSelect = test::kSimBar;
    return &s.info;
}

int32_t SysPciTranslateAndMapBusAddress(uint32_t interfaceType, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length) {
    auto& s = S();
    ++s.calls.map;
    *translated = 0;
    *mapped = 0;
    if (interfaceType != 5 || location != test::kSimLocation || barSelect != test::kSimBar ||
        length != 0x4000 || s.window == 0)
        return -1;
    s.mapped = true;
    *mapped = s.window;
    return 0;
}

int32_t UnloadPCISysDrv() {
    ++S().calls.unload;
    S().mapped = false;
    return 0;
}

}  // namespace platform
