// The simulated card on the real clock: a thread that watches the window the way the
// card's firmware would and steps the CardModel model, for the example program and the
// tools. Tests use the virtual clock instead.
//
// Every period the thread compares the bytes a host writes with a shadow copy, hands
// each changed byte to CardModel::HostWrote in ascending order (and likewise each changed
// byte of the eHMI window, when the card has one, to CardModel::EhmiHostWrote), then
// advances the model by the whole milliseconds of real time elapsed since the start.
// The library writes bytes 1 ms apart, so a period well below 1 ms sees each of its
// byte writes on its own. While the host writes nothing for a while (RunnerPace) the
// thread looks less often, but still within the 1 ms of a paced write: an idle card
// costs a fraction of the wake-ups of a busy one.
//
// Limits of this mode:
// - Reads are not observed: HostWillRead is never called, so values queued with
//   CardModel::QueueWordReads stay a virtual-clock feature. Input words set with
//   SetInputWord are simply there to be read.
// - A write that leaves a byte unchanged, or two writes to one byte within a period,
//   are seen as one change (or none). The library's pacing makes this harmless for
//   every protocol the model answers; a thread that the machine holds off for longer
//   than the 1 ms between two paced writes can still fold them.
// - In the first-generation layout only the bytes a host writes are compared: per
//   station 256..511, and the handshake register with its neighbours. Bytes the card
//   owns (per station 0..255, the ready register 8192) are taken as the model left them
//   (a host write to one of them shows as the card's): the ready register after each
//   step, the stations' bytes only while a trace wants their changes, since a look at
//   an idle card should cost little more than its wake-up. The rest of the window is
//   not looked at. On the second-generation bus, where host and card
//   share every register, the whole window is compared and only the bytes the model
//   itself wrote are taken so.
// - A trace (SetTrace) gets each host change with the real time of the step that saw
//   it (up to one period late) and each change of the card's own bytes after the model
//   was stepped, in microseconds since the runner started. The eHMI window is not
//   traced.
// - The model is stepped under a lock; a launcher that changes knobs or input words,
//   or reads the model's state (its log, its counters), while the thread runs does so
//   through WithCard. The windows themselves are shared memory: their bytes can be read
//   at any time (CardModel::Byte), as the host does.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "CardModel.h"
#include "VcdTrace.h"

namespace tarsa::sim {

// How often the runner looks at the window. The library's paced writes come at least
// 1 ms apart; two of them fold into one look when the gap between two looks, the period
// plus how late the thread woke, exceeds that. On a shared virtual machine with cores to
// spare, writes 1 ms apart first folded at a period of 950 us (1 in 3000), none in 4000
// at 850 us; on cores saturated by other programs they fold now and then at any period,
// 150 us included, when the scheduler holds the thread off (far less often since the
// thread asks for short slices). Each look costs a wake-up,
// 15-18 us of a core there. While the host writes, 400 us (4% of a core) keeps more than
// half the millisecond for a late wake-up. Once it has written nothing for 50 ms, 850 us
// (2%): the first write after the pause may be seen up to that late, and only it and the
// write after it depend on a wake-up less than 150 us late (sim/README.md has the
// figures).
struct RunnerPace {
    std::chrono::microseconds period{400};      // while the host writes
    std::chrono::microseconds idlePeriod{850};  // after `idleAfter` without a host change
    std::chrono::milliseconds idleAfter{50};
    // Whether the card's eHMI window is compared too (tarsa-sim: when the profile has one).
    bool ehmi = true;
    // Whether the thread takes the real-time class (SCHED_FIFO at its lowest priority)
    // where the system allows it; elsewhere, or when false, it stays in the fair class and
    // asks for short slices.
    bool realTimeClass = true;
};

class RealTimeRunner {
  public:
    // Starts the thread; the model's state as it stands is the starting point.
    explicit RealTimeRunner(CardModel& card, RunnerPace pace = {});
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
    void SetStepHook(std::function<void(CardModel&)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }

    // Reports every change from now on to `trace` (null: none). The trace must have
    // been started from the window as it stands.
    void SetTrace(trace::VcdTrace* trace);
    uint64_t ElapsedUs() const;

    // Returns once a whole step has run after the call: writes made before it have
    // reached the model.
    void Sync();
    uint64_t steps() const { return steps_.load(); }

  private:
    void Run();
    // Returns whether the host had changed a byte.
    bool Step();
    void AdoptCardOwnedBytes();
    // Copies the stations' own bytes (the first 256 of each area) into the shadow as
    // they stand, reporting nothing: a step compares them only while a trace wants them.
    void TakeStationBytes();

    CardModel& card_;
    const RunnerPace pace_;
    const std::chrono::steady_clock::time_point start_;
    uint64_t deliveredMs_ = 0;
    bool secondGeneration_ = false;  // the card's mode at the last step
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
    std::function<void(CardModel&)> hook_;
    std::thread thread_;
};

}  // namespace tarsa::sim
