// A trace of the library's run on the virtual clock. Sits on top of the simulated card's
// session (SimSession): every window access still goes to the observer that was
// installed, and each host write and each change the card makes (after an access, or
// when the clock moves) goes to a VcdTrace as well, at virtual time in microseconds.
#pragma once

#include <functional>
#include <ostream>

#include "CardModel.h"
#include "VcdTrace.h"
#include "board/DeviceMemory.h"

namespace tarsa::test {

class TraceTap : public board::AccessObserver {
  public:
    // Starts the trace from the card's window as it stands and puts itself in front of
    // the access observer and the sleep hook; Stop (or the destructor) ends the trace
    // and puts both back.
    TraceTap(sim::CardModel& card, std::ostream& out,
             const trace::TraceSignalOptions& signals = {});
    ~TraceTap() override;
    TraceTap(const TraceTap&) = delete;
    TraceTap& operator=(const TraceTap&) = delete;
    void Stop();

    void BeforeRead(uintptr_t address, uint8_t width) override;
    void Accessed(const board::WindowAccess& access) override;
    static uint64_t NowUs();

  private:
    void ScanCard();
    sim::CardModel& card_;
    board::AccessObserver* inner_;
    std::function<void(uint32_t)> innerHook_;
    trace::VcdTrace trace_;
    bool running_ = true;
};

}  // namespace tarsa::test
