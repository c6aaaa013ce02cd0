// One simulated card installed under the library for the life of a scope: the library
// state starts at load time, the card is plugged on the test platform's PCI bus, the
// virtual clock's sleeps step the card, and every window access reaches it. The
// destructor puts back what was there before (library state, platform, hook and
// observer), so a session can run inside another one.
#pragma once

#include "LibraryState.h"
#include "SimCard.h"
#include "board/DeviceMemory.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {

// Routes every window access of the library to the simulated card: the DeviceWindow's
// and the eHMI window's.
class SimCardBridge : public board::AccessObserver {
  public:
    explicit SimCardBridge(sim::SimCard& card) : card_(card) {}
    void BeforeRead(uintptr_t address, uint8_t width) override;
    void Accessed(const board::WindowAccess& access) override;

  private:
    bool Locate(uintptr_t address, uint32_t& offset, sim::WindowId& window) const;
    sim::SimCard& card_;
};

class SimSession {
  public:
    // `restartClock`: the virtual clock, its counters and the captured output start at
    // zero; otherwise the clock goes on from where it is (and is put back at the end).
    explicit SimSession(sim::SimCard& card, bool restartClock = false, uint32_t deviceId = 0x1535);
    ~SimSession();
    SimSession(const SimSession&) = delete;
    SimSession& operator=(const SimSession&) = delete;

  private:
    SimCardBridge bridge_;
    LibraryState savedLibrary_;
    platform::test::Saved savedPlatform_;
    board::AccessObserver* savedObserver_;
};

}  // namespace tarsa::test
