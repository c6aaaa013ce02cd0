// The cycle thread. Output words go first, so that a request made during the last cycle
// reaches the card within one period; each run of neighbouring changed words of a
// station is one range write (1 ms per byte plus the update byte), and a word asked for
// again with the value the card already holds costs nothing.
#include "Cycle.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "Log.h"
#include "WindowLayout.h"

namespace gateway {
namespace {

using tarsa::layout::station::kNotAnsweringBit;

// How often a card that went away is looked for again: an open that finds no card costs
// little, one that finds it brings the bus up (some 200 ms).
constexpr auto kReopenEvery = std::chrono::seconds(1);

std::int64_t MicrosecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
}

bool IsPowerOfTen(std::uint64_t n) {
    while (n >= 10 && n % 10 == 0) n /= 10;
    return n == 1;
}

std::string Hex(unsigned v) {
    const char* hex = "0123456789abcdef";
    return std::string{hex[(v >> 4) & 15], hex[v & 15]};
}

struct PendingRun {
    int station;
    int start;
    int count;
    StationWords words;
};

std::uint8_t AllWords(int count) {
    return static_cast<std::uint8_t>((1u << count) - 1);
}

}  // namespace

Cycle::Cycle(StationBus& bus, ProcessImage& image, const Config& config, ServiceNotifier* notifier)
    : bus_(bus), image_(image), config_(config), notifier_(notifier) {}

Cycle::~Cycle() {
    Stop();
}

void Cycle::AddObserver(CycleObserver* observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    observers_.push_back(observer);
}

void Cycle::RemoveObserver(CycleObserver* observer) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    std::erase(observers_, observer);
}

void Cycle::Start() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = false;
    }
    running_ = true;
    thread_ = std::thread([this] { Loop(); });
}

void Cycle::Stop() {
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopping_ = true;
    }
    stopSignal_.notify_all();
    if (thread_.joinable()) thread_.join();
    running_ = false;
}

void Cycle::RefuseWhileRunning(const char* what) const {
    if (running_)
        throw std::logic_error(std::string("Cycle::") + what +
                               " while the cycle's thread runs: the card is that thread's");
}

void Cycle::StallForTest(std::unique_lock<std::mutex>& lock) {
    LogWarning("test hook: the cycle stalls (TARSA_GATEWAY_TEST_STALL_AFTER_MS)");
    stopSignal_.wait(lock, [this] { return stopping_; });
}

void Cycle::Alive() {
    if (notifier_ != nullptr) notifier_->Alive();
}

void Cycle::Loop() {
    const auto period = std::chrono::milliseconds(config_.periodMs);
    auto next = Clock::now();
    std::optional<Clock::time_point> stallAt;
    if (const char* after = std::getenv("TARSA_GATEWAY_TEST_STALL_AFTER_MS"))
        stallAt = next + std::chrono::milliseconds(std::atoll(after));
    std::optional<Clock::time_point> previousStart;
    std::unique_lock<std::mutex> lock(stopMutex_);
    while (!stopping_) {
        if (stallAt && Clock::now() >= *stallAt) {
            StallForTest(lock);
            break;
        }
        lock.unlock();
        const auto started = Clock::now();
        RunCycle();
        Alive();
        const auto ended = Clock::now();
        next += period;
        const std::uint64_t overruns = image_.ChangeFigures([&](CycleFigures& f) {
            if (previousStart) {
                const std::int64_t us =
                    std::chrono::duration_cast<std::chrono::microseconds>(started - *previousStart)
                        .count();
                f.periodSumUs += us;
                ++f.periodCount;
                f.worstPeriodUs = std::max(f.worstPeriodUs, us);
            }
            if (ended <= next) return std::uint64_t{0};
            // Stretched: the next cycle starts now, and the schedule from here.
            next = ended;
            return ++f.overruns;
        });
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
    RefuseWhileRunning("RunOnce");
    RunCycle();
}

void Cycle::RunCycle() {
    const auto started = Clock::now();
    if (CardUp()) {
        SetUpReturnedStations();
        WriteChangedOutputs();
        ReadStations();
    }
    const std::int64_t took = MicrosecondsSince(started);
    image_.ChangeFigures([&](CycleFigures& f) {
        ++f.cycles;
        f.lastCycleUs = took;
        f.cycleSumUs += took;
        f.longestCycleUs = std::max(f.longestCycleUs, took);
        const auto bucket = std::lower_bound(kCycleBucketsUs.begin(), kCycleBucketsUs.end(), took);
        if (bucket != kCycleBucketsUs.end()) ++f.cycleBuckets[bucket - kCycleBucketsUs.begin()];
    });
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (CycleObserver* observer : observers_) observer->CycleEnded();
}

bool Cycle::CardUp() {
    const CardCondition condition = bus_.Condition();
    if (image_.cardUp) {
        if (condition.alive()) return true;
        MarkCardDown(condition);
        return false;
    }
    if (Clock::now() < nextReopen_) return false;
    nextReopen_ = Clock::now() + kReopenEvery;
    return BringCardBack();
}

void Cycle::MarkCardDown(const CardCondition& condition) {
    image_.cardUp = false;
    for (int s = 0; s < kStations; ++s) {
        image_.ChangeStation(s, [](StationState& st) {
            if (st.answering) ++st.dropouts;
            st.answering = false;
            st.dropped = false;  // the whole card comes back, set up as at the start
        });
        returning_[static_cast<std::size_t>(s)] = Return::none;
    }
    nextReopen_ = Clock::now() + kReopenEvery;
    saidNotBack_ = false;
    LogError("card down: " + condition.Why() + "; every station marked not answering, " +
             (config_.modbus.serveStale ? "the last values read served"
                                        : "process data answered with exception 11") +
             "; opening it again every second");
    if (notifier_ != nullptr) notifier_->CardDown(condition.Why());
}

bool Cycle::BringCardBack() {
    try {
        // A card whose ready register came back on the same mapping lost its bus setup
        // all the same: it is opened and brought up afresh either way.
        bus_.Reopen([this] { Alive(); });
    } catch (const std::system_error& error) {
        if (!saidNotBack_) LogInfo(std::string("card not back yet: ") + error.what());
        saidNotBack_ = true;
        return false;
    }
    // The outputs last asked for, at once: the card starts from zero.
    int restored = 0;
    for (int s = 0; s < kStations; ++s) {
        const StationState st = image_.Station(s);
        if (!st.shape.configured || st.shape.outputWords == 0) continue;
        bool written = true;
        try {
            bus_.WriteOutputs(s, 0, st.requested.data(), st.shape.outputWords);
            ++restored;
        } catch (const std::system_error& error) {
            written = false;
            LogWarning("station " + std::to_string(s) + ": " + error.what());
        }
        Alive();
        image_.ChangeStation(s, [&](StationState& now) {
            if (written) now.onCard = st.requested;
            now.dirty = 0;
            for (int k = 0; k < now.shape.outputWords; ++k) {
                const auto i = static_cast<std::size_t>(k);
                if (now.requested[i] != now.onCard[i])
                    now.dirty = static_cast<std::uint8_t>(now.dirty | (1u << k));
            }
        });
    }
    image_.cardUp = true;
    LogInfo("card up again: bus brought up, stations set up from " + config_.stationList.string() +
            ", outputs of " + std::to_string(restored) + " station" + (restored == 1 ? "" : "s") +
            " restored");
    if (notifier_ != nullptr) notifier_->CardBack();
    return true;
}

void Cycle::SetUpReturnedStations() {
    for (int s = 0; s < kStations; ++s) {
        Return& phase = returning_[static_cast<std::size_t>(s)];
        if (phase != Return::setUpDue) continue;
        try {
            bus_.SetUpStation(s);
        } catch (const std::system_error& error) {
            LogWarning("station " + std::to_string(s) + ": set up again: " + error.what());
            continue;  // tried again at the next cycle
        }
        Alive();
        // Every output word goes again: the station lost what it had.
        image_.ChangeStation(s,
                             [](StationState& st) { st.dirty = AllWords(st.shape.outputWords); });
        phase = Return::settling;
    }
}

void Cycle::WriteChangedOutputs() {
    std::vector<PendingRun> runs;
    // The watchdog: no client has written for the configured time, outputs go to the safe
    // state once (until the next client write).
    const bool watchdogFires =
        config_.watchdogMs > 0 && !image_.watchdogTripped &&
        Clock::now() - image_.lastClientWrite() > std::chrono::milliseconds(config_.watchdogMs);
    if (watchdogFires) {
        image_.watchdogTripped = true;
        LogWarning("watchdog: no client wrote for " + std::to_string(config_.watchdogMs) +
                   " ms, outputs to the safe state");
    }
    for (int s = 0; s < kStations; ++s) {
        const bool justSetUp = returning_[static_cast<std::size_t>(s)] == Return::settling;
        image_.ChangeStation(s, [&](StationState& st) {
            st.ApplyBits();
            if (watchdogFires) {
                const StationWords& safe = config_.safeState[static_cast<std::size_t>(s)];
                st.Request(0, safe.data(), st.shape.outputWords);
            }
            // Words for a station that does not answer wait until it is back.
            if (!st.answering && !justSetUp) return;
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
        });
    }
    for (const PendingRun& run : runs) {
        bool written = true;
        try {
            bus_.WriteOutputs(run.station, run.start, run.words.data(), run.count);
        } catch (const std::system_error& error) {
            written = false;
            LogWarning("station " + std::to_string(run.station) + ": " + error.what());
        }
        image_.ChangeStation(run.station, [&](StationState& st) {
            for (int k = 0; k < run.count; ++k) {
                const auto i = static_cast<std::size_t>(run.start + k);
                if (written) st.onCard[i] = run.words[static_cast<std::size_t>(k)];
                // A word asked for again meanwhile, or not written, goes at the next cycle.
                if (st.requested[i] != st.onCard[i] || !written) {
                    st.dirty = static_cast<std::uint8_t>(st.dirty | (1u << (run.start + k)));
                }
            }
        });
        image_.ChangeFigures([&](CycleFigures& f) {
            if (written) f.wordsWritten += static_cast<std::uint64_t>(run.count);
            if (!written) ++f.writeErrors;
        });
    }
}

void Cycle::ReadStations() {
    for (int s = 0; s < kStations; ++s) {
        const StationShape shape = image_.Station(s).shape;
        if (!shape.configured) continue;
        StationWords words{};
        std::uint8_t flag = 0;
        bool ok = true;
        try {
            if (shape.inputWords > 0) bus_.ReadInputs(s, 0, words.data(), shape.inputWords);
            flag = bus_.StationFlag(s);
        } catch (const std::system_error& error) {
            ok = false;
            LogDebug("station " + std::to_string(s) + ": " + error.what());
        }
        Return& phase = returning_[static_cast<std::size_t>(s)];
        std::string said;
        image_.ChangeStation(s, [&](StationState& st) {
            const bool flagAnswering = ok && (flag & kNotAnsweringBit) == 0;
            if (!ok) {
                if (st.readErrors == 0 || st.answering) said = " does not answer (read failed)";
                ++st.readErrors;
                if (st.answering) {
                    st.dropped = true;
                    ++st.dropouts;
                }
                st.answering = false;
                return;
            }
            const bool wasAnswering = st.answering;
            const bool statusChanged = !st.inputsValid || st.flag != flag || st.readErrors != 0;
            st.flag = flag;
            st.readErrors = 0;
            if (st.dropped && flagAnswering && phase == Return::none) {
                // Back on the bus, but as after a power-on: its inputs mean nothing until
                // it is set up again, at the next cycle.
                phase = Return::setUpDue;
                said = " answers again (flag byte 0x" + Hex(flag) + "): setting it up again";
                return;
            }
            if (phase == Return::setUpDue) return;
            if (phase == Return::settling) {
                if (!flagAnswering) {
                    phase = Return::none;  // gone again before it was back
                    return;
                }
                phase = Return::none;
                st.dropped = false;
                said = " is back: set up again from the station list, outputs restored";
            } else if (wasAnswering && !flagAnswering) {
                st.dropped = true;
                ++st.dropouts;
            }
            st.inputs = words;
            st.inputsValid = true;
            st.inputsReadAt = Clock::now();
            st.answering = flagAnswering;
            if (said.empty() && (statusChanged || wasAnswering != flagAnswering)) {
                said = std::string(flagAnswering ? " answers" : " does not answer") +
                       " (flag byte 0x" + Hex(flag) + ")";
            }
        });
        if (!said.empty()) LogInfo("station " + std::to_string(s) + said);
    }
}

void Cycle::DriveSafeState() {
    RefuseWhileRunning("DriveSafeState");
    for (int s = 0; s < kStations; ++s) {
        const StationShape shape = image_.Station(s).shape;
        if (!shape.configured || shape.outputWords == 0) continue;
        const StationWords& safe = config_.safeState[static_cast<std::size_t>(s)];
        try {
            bus_.WriteOutputs(s, 0, safe.data(), shape.outputWords);
        } catch (const std::system_error& error) {
            LogError("station " + std::to_string(s) + ": safe state not written: " + error.what());
            continue;
        }
        image_.ChangeStation(s, [&](StationState& st) {
            st.requested = safe;
            st.onCard = safe;
            st.dirty = 0;
        });
    }
}

}  // namespace gateway
