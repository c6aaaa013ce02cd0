// A trace of the library's run on the virtual clock: routes every window access to the
// simulated card as the fixture's bridge does, and reports each host write and each
// change the card makes (after an access, or when the clock moves) to a VcdTrace, at
// virtual time in microseconds.
#pragma once

#include <ostream>

#include "SimCardFixture.h"
#include "VcdTrace.h"

namespace tarsa::test {

class TraceTap : public board::AccessObserver {
  public:
    // Starts the trace from the card's window as it stands and takes over the access
    // observer and the sleep hook. Stop ends the trace; the card is still reached until
    // the tap is destroyed.
    TraceTap(sim::SimCard& card, std::ostream& out, const trace::TraceSignalOptions& signals = {});
    ~TraceTap() override;
    void Stop();

    void BeforeRead(uintptr_t address, uint8_t width) override;
    void Accessed(const board::WindowAccess& access) override;
    static uint64_t NowUs();

  private:
    void ScanCard();
    sim::SimCard& card_;
    SimCardBridge inner_;
    trace::VcdTrace trace_;
    bool running_ = true;
};

}  // namespace tarsa::test
