// The gateway's cycle: at every period it carries the output words that clients changed
// to the card, then reads every configured station's input words and flag byte into the
// process image. It is the one place that touches the card, so no two writers meet there.
// A cycle that takes longer than the period stretches: the next one starts at once, the
// schedule starts again from there, and the overrun is counted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "ProcessImage.h"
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
    Cycle(StationBus& bus, ProcessImage& image, const Config& config);
    ~Cycle();

    // Set before Start, or with the cycle stopped.
    void SetObserver(CycleObserver* observer) { observer_ = observer; }
    void Start();
    void Stop();  // waits for the cycle in progress to end

    // One cycle's card work, as the thread runs it (the bench and the startup use it).
    void RunOnce();

    // Writes the safe state to every configured station's output words, whatever the
    // image holds, and records it there. Call with the cycle stopped.
    void DriveSafeState();

  private:
    void Loop();
    void WriteChangedOutputs();
    void ReadStations();

    StationBus& bus_;
    ProcessImage& image_;
    const Config& config_;
    CycleObserver* observer_ = nullptr;
    std::thread thread_;
    std::mutex stopMutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
};

}  // namespace gateway
