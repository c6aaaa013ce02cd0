#include "RealTimeRunner.h"

namespace tarsa::sim {

using namespace tarsa::layout;

namespace {

// The window is shared with the host thread, which uses volatile accesses; so does the
// model's side here.
uint8_t WindowByte(const SimCard& card, uint32_t offset) {
    return static_cast<const volatile uint8_t*>(card.window())[offset];
}
uint8_t EhmiByte(SimCard& card, uint32_t offset) {
    return static_cast<const volatile uint8_t*>(card.ehmi().window())[offset];
}

}  // namespace

RealTimeRunner::RealTimeRunner(SimCard& card, std::chrono::microseconds period)
    : card_(card), period_(period), start_(std::chrono::steady_clock::now()) {
    card_.bus301().TrackCardWrites(true);
    for (uint32_t i = 0; i < kWindowSize; ++i) shadow_[i] = WindowByte(card_, i);
    for (uint32_t i = 0; i < kWindowSize; ++i) ehmiShadow_[i] = EhmiByte(card_, i);
    thread_ = std::thread([this] { Run(); });
}

RealTimeRunner::~RealTimeRunner() {
    Stop();
}

void RealTimeRunner::Stop() {
    if (!thread_.joinable()) return;
    stop_ = true;
    thread_.join();
    Step();
    card_.bus301().TrackCardWrites(false);
}

void RealTimeRunner::Sync() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!thread_.joinable()) return;
    // The step running now may have scanned before the caller's last write.
    const uint64_t target = steps_.load() + 2;
    stepped_.wait(lock, [&] { return steps_.load() >= target || stop_.load(); });
}

void RealTimeRunner::Run() {
    auto next = std::chrono::steady_clock::now();
    while (!stop_.load()) {
        Step();
        next += period_;
        const auto now = std::chrono::steady_clock::now();
        // After a stall (the machine was busy) carry on from now instead of racing.
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
}

void RealTimeRunner::Step() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        uint32_t count = 0;
        for (uint32_t i = 0; i < kWindowSize; ++i) {
            const uint8_t value = WindowByte(card_, i);
            if (value == shadow_[i]) continue;
            shadow_[i] = value;
            changed_[count++] = static_cast<uint16_t>(i);
        }
        // Collected first, reported after: a reaction of the model to one byte must not
        // be taken for a host write further up the window.
        if (trace_ != nullptr && count != 0) {
            for (uint32_t n = 0; n < count; ++n) changedValues_[n] = shadow_[changed_[n]];
            trace_->ChangeBytes(ElapsedUs(), trace::Writer::Host, changed_.data(),
                                changedValues_.data(), count);
        }
        for (uint32_t n = 0; n < count; ++n) card_.HostWrote(changed_[n], 1, shadow_[changed_[n]]);
        count = 0;
        for (uint32_t i = 0; i < kWindowSize; ++i) {
            const uint8_t value = EhmiByte(card_, i);
            if (value == ehmiShadow_[i]) continue;
            ehmiShadow_[i] = value;
            changed_[count++] = static_cast<uint16_t>(i);
        }
        for (uint32_t n = 0; n < count; ++n)
            card_.EhmiHostWrote(changed_[n], 1, ehmiShadow_[changed_[n]]);

        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        const uint64_t nowMs = static_cast<uint64_t>(elapsed.count());
        if (nowMs > deliveredMs_) {
            card_.Advance(static_cast<uint32_t>(nowMs - deliveredMs_));
            deliveredMs_ = nowMs;
        }
        AdoptCardOwnedBytes();
        ++steps_;
    }
    stepped_.notify_all();
}

uint64_t RealTimeRunner::ElapsedUs() const {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                     std::chrono::steady_clock::now() - start_)
                                     .count());
}

void RealTimeRunner::AdoptCardOwnedBytes() {
    // The eHMI window's firmware writes only its ready register.
    ehmiShadow_[kCardReady] = EhmiByte(card_, kCardReady);
    // What the model wrote into its own bytes is not a host write; a trace gets it as
    // the card's change. On the word-register bus host and card share the registers:
    // the model tells which bytes it wrote.
    uint32_t count = 0;
    auto adopt = [&](uint32_t at) {
        const uint8_t value = WindowByte(card_, at);
        if (value == shadow_[at]) return;
        shadow_[at] = value;
        changed_[count] = static_cast<uint16_t>(at);
        changedValues_[count++] = value;
    };
    if (card_.secondGeneration()) {
        for (uint32_t at : card_.bus301().TakeCardWrites()) adopt(at);
    } else {
        for (uint32_t s = 0; s < kStationCount; ++s)
            for (uint32_t b = 0; b < station::kOutputData; ++b) adopt(StationBase(s) + b);
        adopt(kCardReady);
    }
    if (trace_ != nullptr && count != 0)
        trace_->ChangeBytes(ElapsedUs(), trace::Writer::Card, changed_.data(),
                            changedValues_.data(), count);
}

}  // namespace tarsa::sim
