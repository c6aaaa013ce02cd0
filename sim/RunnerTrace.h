// A trace file of the card on the real clock: a VCD file that the real-time runner
// reports every change to, from the moment it starts until it is stopped. Times are
// microseconds since the runner started.
#pragma once

#include <fstream>
#include <memory>
#include <string>

#include "RealTimeRunner.h"
#include "VcdTrace.h"

namespace tarsa::sim {

class RunnerTrace {
  public:
    // Opens `path` and starts the trace from the card's window as it stands; null with
    // a message in `error` when the file cannot be written.
    static std::unique_ptr<RunnerTrace> Start(const std::string& path, RealTimeRunner& runner,
                                              const trace::TraceSignalOptions& signals,
                                              std::string& error);
    ~RunnerTrace();
    RunnerTrace(const RunnerTrace&) = delete;
    RunnerTrace& operator=(const RunnerTrace&) = delete;

    // Detaches from the runner, writes the last time stamp and closes the file; false
    // when the file could not be written completely. Idempotent.
    bool Stop();

  private:
    explicit RunnerTrace(RealTimeRunner& runner) : runner_(runner) {}
    RealTimeRunner& runner_;
    std::ofstream file_;
    std::unique_ptr<trace::VcdTrace> trace_;
    bool stopped_ = false;
    bool ok_ = true;
};

}  // namespace tarsa::sim
