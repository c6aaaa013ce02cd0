#include "TraceTap.h"

#include "CardState.h"
#include "WindowLayout.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {

TraceTap::TraceTap(sim::CardModel& card, std::ostream& out,
                   const trace::TraceSignalOptions& signals)
    : card_(card),
      inner_(tarsa::DefaultCard().windowBases.observer),
      innerHook_(platform::test::Save().hook),
      trace_(out, trace::BuildTraceSignals(signals), card.window(), NowUs(),
             "tarsa300 simulated card, virtual clock") {
    tarsa::DefaultCard().windowBases.observer = this;
    platform::test::SetSleepHook([this](uint32_t ms) {
        if (innerHook_) innerHook_(ms);
        ScanCard();
    });
}

TraceTap::~TraceTap() {
    Stop();
}

void TraceTap::Stop() {
    if (!running_) return;
    running_ = false;
    trace_.Finish(NowUs());
    tarsa::DefaultCard().windowBases.observer = inner_;
    platform::test::SetSleepHook(innerHook_);
}

uint64_t TraceTap::NowUs() {
    return platform::test::NowMs() * 1000;
}

void TraceTap::ScanCard() {
    trace_.ScanCardChanges(NowUs(), card_.window(), 0, layout::kWindowSize);
}

void TraceTap::BeforeRead(uintptr_t address, uint8_t width) {
    if (inner_ != nullptr) inner_->BeforeRead(address, width);
    ScanCard();  // what the card presents for this read
}

void TraceTap::Accessed(const board::WindowAccess& access) {
    if (access.kind == board::AccessKind::Write && access.address >= card_.base() &&
        access.address - card_.base() < layout::kWindowSize)
        trace_.Change(NowUs(), trace::Writer::Host,
                      static_cast<uint32_t>(access.address - card_.base()), access.width,
                      access.value);
    if (inner_ != nullptr) inner_->Accessed(access);
    ScanCard();  // the card's reaction to a write
}

}  // namespace tarsa::test
