// The gateway's cycle: at every period it asks whether the card is alive, carries the
// output words that clients changed to the card, then reads every configured station's
// input words and flag byte into the process image. It is the one place that touches the
// card, so no two writers meet there. A cycle that takes longer than the period
// stretches: the next one starts at once, the schedule starts again from there, and the
// overrun is counted.
//
// A card that stops being ready or is gone is said once and every station marked not
// answering; the cycle then tries once a second to open the card again, bring its bus
// up and load the station list, and writes the outputs last asked for. A station that
// stopped answering and answers again is set up again from the station list, its outputs
// written at the same cycle, and served again from the cycle after; output words asked
// for while a station does not answer wait for it. Single bits asked for are applied to
// the requested words at the start of each cycle's writes.
//
// After each cycle that completed, and between the steps of bringing a card or a station
// back, the cycle tells the service manager it is alive (ServiceNotifier::Alive).
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "ProcessImage.h"
#include "ServiceNotifier.h"
#include "StationBus.h"

namespace gateway {

// Told after each cycle; runs on the cycle's thread, so it must only wake its own
// thread, which then reads the process image.
struct CycleObserver {
    virtual ~CycleObserver() = default;
    virtual void CycleEnded() = 0;
};

class Cycle {
  public:
    // notifier: told that the cycle is alive; null for none.
    Cycle(StationBus& bus, ProcessImage& image, const Config& config,
          ServiceNotifier* notifier = nullptr);
    ~Cycle();

    // Any time; the cycle tells it from its next cycle on, until it is removed.
    void AddObserver(CycleObserver* observer);
    void RemoveObserver(CycleObserver* observer);
    void Start();
    void Stop();  // waits for the cycle in progress to end
    bool running() const { return running_; }

    // One cycle's card work, as the thread runs it (the startup uses it). Throws
    // std::logic_error while the cycle's thread runs: the card is then its alone.
    void RunOnce();

    // Writes the safe state to every configured station's output words, whatever the
    // image holds, and records it there. Throws std::logic_error while the cycle's
    // thread runs.
    void DriveSafeState();

  private:
    // Where a station that came back stands.
    enum class Return : std::uint8_t {
        none,
        setUpDue,  // answers again: set up at the next cycle
        settling,  // set up and its outputs written: its inputs count from the next read
    };

    void RefuseWhileRunning(const char* what) const;
    void Loop();
    void RunCycle();
    // Whether the card is up, once brought back if it was down; false: no card work.
    bool CardUp();
    void MarkCardDown(const CardCondition& condition);
    bool BringCardBack();
    void SetUpReturnedStations();
    void WriteChangedOutputs();
    void ReadStations();
    void Alive();
    // A test's hook: the cycle stalls, as a cycle stuck in a card access would, from
    // this long after it started (TARSA_GATEWAY_TEST_STALL_AFTER_MS); until the stop.
    void StallForTest(std::unique_lock<std::mutex>& lock);

    StationBus& bus_;
    ProcessImage& image_;
    const Config& config_;
    ServiceNotifier* notifier_;
    std::mutex observerMutex_;
    std::vector<CycleObserver*> observers_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    // The cycle's thread alone:
    std::array<Return, kStations> returning_{};
    Clock::time_point nextReopen_{};
    bool saidNotBack_ = false;
};

}  // namespace gateway
