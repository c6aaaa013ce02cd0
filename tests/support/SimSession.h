// One simulated card installed under the library for the life of a scope: a fresh
// card record (as at load time) becomes the default instance, the card is plugged on
// the test platform's PCI bus, the virtual clock's sleeps step the card, and every
// window access of the record reaches it. The destructor puts back what was there
// before (the default instance it found, platform and hook), so a session can run
// inside another one.
#pragma once

#include "CardModel.h"
#include "CardState.h"
#include "board/DeviceMemory.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {

// Routes every window access of the library to the simulated card: the DeviceWindow's
// and the eHMI window's.
class SimCardBridge : public board::AccessObserver {
  public:
    explicit SimCardBridge(sim::CardModel& card) : card_(card) {}
    void BeforeRead(uintptr_t address, uint8_t width) override;
    void Accessed(const board::WindowAccess& access) override;

  private:
    bool Locate(uintptr_t address, uint32_t& offset, sim::WindowId& window) const;
    sim::CardModel& card_;
};

class SimSession {
  public:
    // `restartClock`: the virtual clock, its counters and the captured output start at
    // zero; otherwise the clock goes on from where it is (and is put back at the end).
    explicit SimSession(sim::CardModel& card, bool restartClock = false,
                        uint32_t deviceId = 0x1535);
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

  private:
    SimCardBridge bridge_;
    CardState record_{};
    CardState* savedDefault_;
    platform::test::Saved savedPlatform_;
};

}  // namespace tarsa::test
