#include "RunnerTrace.h"

namespace tarsa::sim {

std::unique_ptr<RunnerTrace> RunnerTrace::Start(const std::string& path, RealTimeRunner& runner,
                                                const trace::TraceSignalOptions& signals,
                                                std::string& error) {
    std::unique_ptr<RunnerTrace> t(new RunnerTrace(runner));
    t->file_.open(path, std::ios::binary | std::ios::trunc);
    if (!t->file_) {
        error = "cannot write trace file " + path;
        return nullptr;
    }
    // The starting image is taken between two steps, so it is one the model left.
    runner.WithCard([&](CardModel& card) {
        t->trace_ = std::make_unique<trace::VcdTrace>(t->file_, trace::BuildTraceSignals(signals),
                                                      card.window(), runner.ElapsedUs(),
                                                      "tarsa300 simulated card, real time");
    });
    runner.SetTrace(t->trace_.get());
    return t;
}

RunnerTrace::~RunnerTrace() {
    Stop();
}

bool RunnerTrace::Stop() {
    if (stopped_) return ok_;
    stopped_ = true;
    if (!trace_) return ok_ = false;  // never started
    // Once detached no step writes to the trace any more.
    runner_.SetTrace(nullptr);
    trace_->Finish(runner_.ElapsedUs());
    file_.close();
    ok_ = !file_.fail();
    return ok_;
}

}  // namespace tarsa::sim
