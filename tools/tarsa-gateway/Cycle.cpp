// The cycle thread. Output words go first, so that a request made during the last cycle
// reaches the card within one period; each run of neighbouring changed words of a
// station is one range write (1 ms per byte plus the update byte), and a word asked for
// again with the value the card already holds costs nothing.
#include "Cycle.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <vector>

#include "Log.h"
#include "WindowLayout.h"

namespace gateway {
namespace {

using tarsa::layout::station::kNotAnsweringBit;

std::int64_t MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool IsPowerOfTen(std::uint64_t n) {
    while (n >= 10 && n % 10 == 0) n /= 10;
    return n == 1;
}

struct PendingRun {
    int station;
    int start;
    int count;
    StationWords words;
};

}  // namespace

Cycle::Cycle(CardPort& card, ProcessImage& image, const Config& config)
    : card_(card), image_(image), config_(config) {}

Cycle::~Cycle() {
    Stop();
}

void Cycle::Start() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = false;
    }
    thread_ = std::thread([this] { Loop(); });
}

void Cycle::Stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void Cycle::Loop() {
    const auto period = std::chrono::milliseconds(config_.periodMs);
    auto next = Clock::now();
    std::optional<Clock::time_point> previousStart;
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stopping_) {
        lock.unlock();
        const auto started = Clock::now();
        RunOnce();
        const auto ended = Clock::now();
        next += period;
        std::uint64_t overruns = 0;
        {
            std::lock_guard<std::mutex> imageLock(image_.mutex);
            CycleFigures& f = image_.figures;
            if (previousStart) {
                const std::int64_t us =
                    std::chrono::duration_cast<std::chrono::microseconds>(started - *previousStart)
                        .count();
                f.periodSumUs += us;
                ++f.periodCount;
                f.worstPeriodUs = std::max(f.worstPeriodUs, us);
            }
            if (ended > next) {
                // Stretched: the next cycle starts now, and the schedule from here.
                overruns = ++f.overruns;
                next = ended;
            }
        }
        previousStart = started;
        // Said at the first overrun and at every tenfold of them, not at each.
        if (overruns > 0 && IsPowerOfTen(overruns)) {
            LogWarning("cycle overran its " + std::to_string(config_.periodMs) + " ms period (" +
                       std::to_string(overruns) + " overrun" + (overruns > 1 ? "s" : "") +
                       " so far)");
        }
        lock.lock();
        stopSignal_.wait_until(lock, next, [this] { return stopping_; });
    }
}

void Cycle::RunOnce() {
    const auto started = Clock::now();
    WriteChangedOutputs();
    ReadStations();
    const std::int64_t took = MicrosecondsSince(started);
    {
        std::lock_guard<std::mutex> lock(image_.mutex);
        ++image_.figures.cycles;
        image_.figures.lastCycleUs = took;
        if (took > image_.figures.longestCycleUs) image_.figures.longestCycleUs = took;
    }
    if (observer_ != nullptr) observer_->CycleEnded();
}

void Cycle::WriteChangedOutputs() {
    std::vector<PendingRun> runs;
    {
        std::lock_guard<std::mutex> lock(image_.mutex);
        // The watchdog: no client has written for the configured time, outputs go to the
        // safe state once (until the next client write).
        if (config_.watchdogMs > 0 && !image_.figures.watchdogTripped &&
            Clock::now() - image_.lastClientWrite > std::chrono::milliseconds(config_.watchdogMs)) {
            image_.figures.watchdogTripped = true;
            LogWarning("watchdog: no client wrote for " + std::to_string(config_.watchdogMs) +
                       " ms, outputs to the safe state");
            for (int s = 0; s < kStations; ++s) {
                StationState& st = image_.stations[static_cast<std::size_t>(s)];
                for (int k = 0; k < st.shape.outputWords; ++k) {
                    const auto i = static_cast<std::size_t>(k);
                    st.requested[i] = config_.safeState[static_cast<std::size_t>(s)][i];
                    if (st.requested[i] != st.onCard[i]) {
                        st.dirty = static_cast<std::uint8_t>(st.dirty | (1u << k));
                    }
                }
            }
        }
        for (int s = 0; s < kStations; ++s) {
            StationState& st = image_.stations[static_cast<std::size_t>(s)];
            int k = 0;
            while (k < st.shape.outputWords) {
                if ((st.dirty & (1u << k)) == 0) {
                    ++k;
                    continue;
                }
                PendingRun run{s, k, 0, {}};
                while (k < st.shape.outputWords && (st.dirty & (1u << k)) != 0) {
                    run.words[static_cast<std::size_t>(run.count++)] =
                        st.requested[static_cast<std::size_t>(k)];
                    ++k;
                }
                runs.push_back(run);
            }
            st.dirty = 0;
        }
    }
    for (const PendingRun& run : runs) {
        bool written = true;
        try {
            card_.WriteOutputs(run.station, run.start, run.words.data(), run.count);
        } catch (const std::system_error& error) {
            written = false;
            LogWarning("station " + std::to_string(run.station) +
                       ": output write failed: " + error.code().message());
        }
        std::lock_guard<std::mutex> lock(image_.mutex);
        StationState& st = image_.stations[static_cast<std::size_t>(run.station)];
        for (int k = 0; k < run.count; ++k) {
            const auto i = static_cast<std::size_t>(run.start + k);
            if (written) {
                st.onCard[i] = run.words[static_cast<std::size_t>(k)];
                ++image_.figures.wordsWritten;
            }
            // A word asked for again meanwhile, or not written, goes at the next cycle.
            if (st.requested[i] != st.onCard[i]) {
                st.dirty = static_cast<std::uint8_t>(st.dirty | (1u << (run.start + k)));
            }
        }
        if (!written) ++image_.figures.writeErrors;
    }
}

void Cycle::ReadStations() {
    for (int s = 0; s < kStations; ++s) {
        StationShape shape;
        {
            std::lock_guard<std::mutex> lock(image_.mutex);
            shape = image_.stations[static_cast<std::size_t>(s)].shape;
        }
        if (!shape.configured) continue;
        StationWords words{};
        std::uint8_t flag = 0;
        bool ok = true;
        try {
            if (shape.inputWords > 0) card_.ReadInputs(s, 0, words.data(), shape.inputWords);
            flag = card_.StationFlag(s);
        } catch (const std::system_error& error) {
            ok = false;
            LogDebug("station " + std::to_string(s) + ": read failed: " + error.code().message());
        }
        bool statusChanged = false;
        StationState copy;
        {
            std::lock_guard<std::mutex> lock(image_.mutex);
            StationState& st = image_.stations[static_cast<std::size_t>(s)];
            if (ok) {
                const bool answering = (flag & kNotAnsweringBit) == 0;
                statusChanged = !st.inputsValid || st.flag != flag || st.answering != answering ||
                                st.readErrors != 0;
                st.inputs = words;
                st.inputsValid = true;
                st.flag = flag;
                st.answering = answering;
                st.readErrors = 0;
            } else {
                statusChanged = st.readErrors == 0 || st.answering;
                ++st.readErrors;
                st.answering = false;
            }
            copy = st;
        }
        if (statusChanged) {
            LogInfo("station " + std::to_string(s) +
                    (copy.answering ? " answers" : " does not answer") + " (flag byte 0x" +
                    [](unsigned v) {
                        const char* hex = "0123456789abcdef";
                        return std::string{hex[v >> 4], hex[v & 15]};
                    }(copy.flag) +
                    ")");
        }
    }
}

void Cycle::DriveSafeState() {
    for (int s = 0; s < kStations; ++s) {
        StationShape shape;
        {
            std::lock_guard<std::mutex> lock(image_.mutex);
            shape = image_.stations[static_cast<std::size_t>(s)].shape;
        }
        if (!shape.configured || shape.outputWords == 0) continue;
        const StationWords& safe = config_.safeState[static_cast<std::size_t>(s)];
        try {
            card_.WriteOutputs(s, 0, safe.data(), shape.outputWords);
        } catch (const std::system_error& error) {
            LogError("station " + std::to_string(s) +
                     ": safe state not written: " + error.code().message());
            continue;
        }
        std::lock_guard<std::mutex> lock(image_.mutex);
        StationState& st = image_.stations[static_cast<std::size_t>(s)];
        st.requested = safe;
        st.onCard = safe;
        st.dirty = 0;
    }
}

}  // namespace gateway
