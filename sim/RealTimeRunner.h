// The simulated card on the real clock: a thread that watches the window the way the
// card's firmware would and steps the SimCard model, for the example program and the
// tools. Tests use the virtual clock instead.
//
// Every period (150 us by default) the thread compares the window with a shadow copy,
// hands each changed byte to SimCard::HostWrote in ascending order (and likewise each
// changed byte of the eHMI window to SimCard::EhmiHostWrote), then advances the model
// by the whole milliseconds of real time elapsed since the start. The library
// writes bytes 1 ms apart, so each of its byte writes is seen on its own.
//
// Limits of this mode:
// - Reads are not observed: HostWillRead is never called, so values queued with
//   SimCard::QueueWordReads stay a virtual-clock feature. Input words set with
//   SetInputWord are simply there to be read.
// - A write that leaves a byte unchanged, or two writes to one byte within a period,
//   are seen as one change (or none). The library's pacing makes this harmless for
//   every protocol the model answers.
// - Bytes the card owns in the first-generation layout (per station 0..255, the ready
//   register 8192) are taken as the model left them after each step; a host write to
//   one of them that lands while the model is being stepped (a few microseconds) is
//   not reported. On the second-generation bus, where host and card share every
//   register, only the bytes the model itself wrote are taken so.
// - The word-register bus acts on writes of its run register. A write of 1 while it
//   already reads 1 (a scan on a running bus) changes no byte and is not seen: stop the
//   bus first (CFG_BusReset301 or CFG_BusScan301 leave it stopped).
// - A trace (SetTrace) gets each host change with the real time of the step that saw
//   it (up to one period late) and each change of the card's own bytes after the model
//   was stepped, in microseconds since the runner started. The eHMI window is not
//   traced.
// - The model is stepped under a lock; a launcher that changes knobs or input words,
//   or reads the model's state (its log, its counters), while the thread runs does so
//   through WithCard. The windows themselves are shared memory: their bytes can be read
//   at any time (SimCard::Byte), as the host does.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "SimCard.h"
#include "VcdTrace.h"

namespace tarsa::sim {

class RealTimeRunner {
  public:
    static constexpr std::chrono::microseconds kDefaultPeriod{150};

    // Starts the thread; the model's state as it stands is the starting point.
    explicit RealTimeRunner(SimCard& card, std::chrono::microseconds period = kDefaultPeriod);
    ~RealTimeRunner();
    RealTimeRunner(const RealTimeRunner&) = delete;
    RealTimeRunner& operator=(const RealTimeRunner&) = delete;

    // Ends the thread after one last step, so every write made before the call has
    // reached the model. Idempotent.
    void Stop();
    bool running() const { return thread_.joinable(); }

    // Runs `fn(card)` between two steps.
    template <typename Fn>
    void WithCard(Fn&& fn) {
        std::lock_guard<std::mutex> lock(mutex_);
        fn(card_);
        AdoptCardOwnedBytes();
    }

    // Runs `hook(card)` at the end of every step, under the step's lock, before the
    // card's own bytes are taken in: what a tool does on the card's clock between
    // steps (a profile's moving input words), without a thread of its own. Null: none.
    void SetStepHook(std::function<void(SimCard&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    // Reports every change from now on to `trace` (null: none). The trace must have
    // been started from the window as it stands.
    void SetTrace(trace::VcdTrace* trace) {
        std::lock_guard<std::mutex> lock(mutex_);
        trace_ = trace;
    }
    uint64_t ElapsedUs() const;

    // Returns once a whole step has run after the call: writes made before it have
    // reached the model.
    void Sync();
    uint64_t steps() const { return steps_.load(); }

  private:
    void Run();
    void Step();
    void AdoptCardOwnedBytes();

    SimCard& card_;
    const std::chrono::microseconds period_;
    const std::chrono::steady_clock::time_point start_;
    uint64_t deliveredMs_ = 0;
    std::array<uint8_t, layout::kWindowSize> shadow_{};
    std::array<uint8_t, layout::kWindowSize> ehmiShadow_{};
    std::array<uint16_t, layout::kWindowSize> changed_{};
    std::array<uint16_t, layout::kWindowSize> ehmiChanged_{};
    std::array<uint8_t, layout::kWindowSize> changedValues_{};

    std::mutex mutex_;
    std::condition_variable stepped_;
    std::atomic<uint64_t> steps_{0};
    std::atomic<bool> stop_{false};
    trace::VcdTrace* trace_ = nullptr;
    std::function<void(SimCard&)> hook_;
    std::thread thread_;
};

}  // namespace tarsa::sim
