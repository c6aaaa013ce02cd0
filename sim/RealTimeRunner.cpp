#include "RealTimeRunner.h"

namespace tarsa::sim {

using namespace tarsa::layout;

namespace {

// The window is shared with the host's thread: every byte is read as the host writes
// it, one relaxed atomic access at a time.
uint8_t WindowByte(const SimCard& card, uint32_t offset) {
    return LoadShared(card.window() + offset);
}

}  // namespace

RealTimeRunner::RealTimeRunner(SimCard& card, std::chrono::microseconds period)
    : card_(card), period_(period), start_(std::chrono::steady_clock::now()) {
    for (uint32_t i = 0; i < kWindowSize; ++i) shadow_[i] = WindowByte(card_, i);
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
        // The model's clock is brought to the time of the scan before the writes are
        // reported: a write is stamped at most one period late, never early (stamped
        // with the previous step's time, a request would be answered early).
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        const uint64_t nowMs = static_cast<uint64_t>(elapsed.count());
        if (nowMs > deliveredMs_) {
            card_.Advance(static_cast<uint32_t>(nowMs - deliveredMs_));
            deliveredMs_ = nowMs;
        }
        // Collected first, reported after: a reaction of the model to one byte must not
        // be taken for a host write further up the window.
        for (uint32_t n = 0; n < count; ++n) card_.HostWrote(changed_[n], 1, shadow_[changed_[n]]);
        AdoptCardOwnedBytes();
        ++steps_;
    }
    stepped_.notify_all();
}

void RealTimeRunner::AdoptCardOwnedBytes() {
    // What the model wrote into its own bytes is not a host write.
    for (uint32_t s = 0; s < kStationCount; ++s)
        for (uint32_t b = 0; b < station::kOutputData; ++b) {
            const uint32_t at = StationBase(s) + b;
            shadow_[at] = WindowByte(card_, at);
        }
    shadow_[kCardReady] = WindowByte(card_, kCardReady);
}

}  // namespace tarsa::sim
