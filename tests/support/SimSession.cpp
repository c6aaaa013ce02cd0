#include "SimSession.h"

#include "WindowLayout.h"

namespace tarsa::test {

bool SimCardBridge::Locate(uintptr_t address, uint32_t& offset, sim::WindowId& window) const {
    const auto inside = [&](uintptr_t base) {
        if (address < base || address - base >= layout::kWindowSize) return false;
        offset = static_cast<uint32_t>(address - base);
        return true;
    };
    if (inside(card_.base())) {
        window = sim::WindowId::Device;
        return true;
    }
    if (inside(card_.ehmi().base())) {
        window = sim::WindowId::Ehmi;
        return true;
    }
    return false;
}

void SimCardBridge::BeforeRead(uintptr_t address, uint8_t width) {
    uint32_t offset = 0;
    sim::WindowId window{};
    if (!Locate(address, offset, window)) return;
    if (window == sim::WindowId::Device)
        card_.HostWillRead(offset, width);
    else
        card_.EhmiHostWillRead(offset, width);
}

// Reads are logged by the card as it presents them (BeforeRead); writes here.
void SimCardBridge::Accessed(const board::WindowAccess& access) {
    uint32_t offset = 0;
    sim::WindowId window{};
    if (access.kind != board::AccessKind::Write || !Locate(access.address, offset, window)) return;
    if (window == sim::WindowId::Device)
        card_.HostWrote(offset, access.width, access.value);
    else
        card_.EhmiHostWrote(offset, access.width, access.value);
}

SimSession::SimSession(sim::CardModel& card, bool restartClock, uint32_t deviceId)
    : bridge_(card),
      savedDefault_(InstallDefaultCard(&record_)),
      savedPlatform_(platform::test::Save()) {
    record_.windowBases.observer = &bridge_;
    if (restartClock) platform::test::Reset();
    platform::test::SetSleepHook([&card](uint32_t ms) { card.Advance(ms); });
    platform::test::PlugCard(deviceId, card.base());
}

SimSession::~SimSession() {
    platform::test::Restore(savedPlatform_);
    InstallDefaultCard(savedDefault_);
}

}  // namespace tarsa::test
