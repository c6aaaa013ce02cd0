#include "SimCardFixture.h"

#include "LibraryState.h"
#include "Tarsa300.h"
#include "board/WindowLayout.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {

bool SimCardBridge::Locate(uintptr_t address, uint32_t& offset) const {
    if (address < card_.base() || address - card_.base() >= layout::kWindowSize) return false;
    offset = static_cast<uint32_t>(address - card_.base());
    return true;
}

void SimCardBridge::BeforeRead(uintptr_t address, uint8_t width) {
    uint32_t offset = 0;
    if (Locate(address, offset)) card_.HostWillRead(offset, width);
}

void SimCardBridge::Accessed(const board::WindowAccess& access) {
    uint32_t offset = 0;
    if (!Locate(access.address, offset)) return;
    const bool write = access.kind == board::AccessKind::Write;
    card_.Record(write, offset, access.width, access.value);
    if (write) card_.HostWrote(offset, access.width, access.value);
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
