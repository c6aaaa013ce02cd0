#include "SimCardFixture.h"

#include "LibraryState.h"
#include "Tarsa300.h"
#include "board/WindowLayout.h"
#include "platform/sim/TestPlatform.h"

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
    if (Locate(address, offset, window) && window == sim::WindowId::Device)
        card_.HostWillRead(offset, width);
}

void SimCardBridge::Accessed(const board::WindowAccess& access) {
    uint32_t offset = 0;
    sim::WindowId window{};
    if (!Locate(access.address, offset, window)) return;
    const bool write = access.kind == board::AccessKind::Write;
    card_.Record(write, offset, access.width, access.value, window);
    if (!write) return;
    if (window == sim::WindowId::Device)
        card_.HostWrote(offset, access.width, access.value);
    else
        card_.EhmiHostWrote(offset, access.width, access.value);
}

SimCardTest::SimCardTest() {
    ResetLibraryState();
    platform::test::Reset();
    platform::test::SetSleepHook([this](uint32_t ms) { card.Advance(ms); });
    platform::test::PlugCard(0x1535, card.base());
    board::SetAccessObserver(&bridge_);
}

SimCardTest::~SimCardTest() {
    board::SetAccessObserver(nullptr);
    platform::test::SetSleepHook(nullptr);
    ResetLibraryState();
}

void SimCardTest::OpenAndBringUp() {
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    log().Clear();
}

void SimCardTest::OpenCallerWindow() {
    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), TARSA_OK);
}

uint64_t SimCardTest::Now() const {
    return platform::test::NowMs();
}

}  // namespace tarsa::test
