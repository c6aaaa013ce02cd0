#include "RealTimeRunner.h"

#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace tarsa::sim {

using namespace tarsa::layout;

namespace {

// The windows are shared with the host's thread: every byte is read as the host writes
// it, one relaxed atomic access at a time.
uint8_t WindowByte(const CardModel& card, uint32_t offset) {
    return LoadShared(card.window() + offset);
}
uint8_t EhmiByte(CardModel& card, uint32_t offset) {
    return LoadShared(card.ehmi().window() + offset);
}

// A span of the window [begin, end), both multiples of a machine word.
struct Span {
    uint32_t begin, end;
};
constexpr uint32_t WordBelow(uint32_t offset) {
    return offset / kSharedChunk * kSharedChunk;
}

// How much of a window a look compares at once: a cache line.
constexpr uint32_t kLine = 64;

// Whether a line of a window (at a multiple of kLine) is as the shadow has it. One
// branch for the whole line: most looks find nothing changed.
bool LineUnchanged(const uint8_t* window, const std::array<uint8_t, kWindowSize>& shadow,
                   uint32_t at) {
    uintptr_t differ = 0;
#pragma GCC unroll 8
    for (uint32_t k = 0; k < kLine; k += kSharedChunk) {
        uint8_t bytes[kSharedChunk];
        LoadSharedChunk(window + at + k, bytes);
        uintptr_t now, old;
        std::memcpy(&now, bytes, sizeof now);
        std::memcpy(&old, shadow.data() + at + k, sizeof old);
        differ |= now ^ old;
    }
    return differ == 0;
}

// Compares a span of a window (page-aligned: between guard pages, or a mapped BAR file)
// with its shadow, takes each changed byte into the shadow and appends its offset to
// `changed` at `count`.
void CollectChanges(const uint8_t* window, Span span, std::array<uint8_t, kWindowSize>& shadow,
                    std::array<uint16_t, kWindowSize>& changed, uint32_t& count) {
    for (uint32_t line = span.begin; line < span.end; line += kLine) {
        const uint32_t end = std::min(line + kLine, span.end);
        if (end - line == kLine && LineUnchanged(window, shadow, line)) continue;
        for (uint32_t i = line; i < end; i += kSharedChunk) {
            uint8_t bytes[kSharedChunk];
            LoadSharedChunk(window + i, bytes);
            if (std::memcmp(bytes, shadow.data() + i, kSharedChunk) == 0) continue;
            for (uint32_t k = 0; k < kSharedChunk; ++k) {
                if (bytes[k] == shadow[i + k]) continue;
                shadow[i + k] = bytes[k];
                changed[count++] = static_cast<uint16_t>(i + k);
            }
        }
    }
}

// What a host writes in the first-generation layout, in ascending order: each
// station's output data and control bytes, and the word around the handshake register.
template <typename Fn>
void ForEachHostSpan(Fn&& fn) {
    for (uint32_t s = 0; s < kStationCount; ++s)
        fn(Span{StationBase(s) + station::kOutputData, StationBase(s) + kStationAreaSize});
    fn(Span{WordBelow(kHandshake), WordBelow(kHandshake) + kSharedChunk});
}

static_assert(station::kOutputData % kLine == 0 && kStationAreaSize % kLine == 0);
static_assert(WordBelow(kCardReady) == WordBelow(kHandshake),
              "the ready register's word is compared with the handshake's");

// The kernel's sched_attr up to its first version's fields (glibc has no wrapper).
struct SchedAttr {
    uint32_t size;
    uint32_t policy;
    uint64_t flags;
    int32_t nice;
    uint32_t priority;
    uint64_t runtimeNs;  // for the fair class: the slice the thread asks for
    uint64_t deadlineNs;
    uint64_t periodNs;
};

// Asks the fair scheduler for short slices for the calling thread. A thread that runs
// for microseconds at a time and asks for 100 us slices is let onto a processor that
// other programs keep busy at once when it wakes, instead of behind a whole slice of
// theirs: with two cores saturated, writes 1 ms apart folded 26 times in 11,000 without
// it, 3 times with it. Kernels before 6.12 ignore the request, and a thread in another
// class is left as it is; the priority (nice) stays the process's.
void AskForShortSlices() {
#if defined(SYS_sched_getattr) && defined(SYS_sched_setattr)
    SchedAttr attr{};
    if (syscall(SYS_sched_getattr, 0, &attr, sizeof attr, 0) != 0) return;
    if (attr.policy != SCHED_OTHER && attr.policy != SCHED_BATCH) return;
    attr.size = sizeof attr;
    attr.runtimeNs = 100000;
    syscall(SYS_sched_setattr, 0, &attr, 0);
#endif
}

static_assert(sizeof(SchedAttr) == 48, "the kernel's first sched_attr");

// Puts the calling thread into the real-time class at its lowest priority, where the
// system allows it (CAP_SYS_NICE or an rtprio limit); false where it does not. A card's
// firmware has a processor of its own and never waits for the host's programs: a
// real-time thread that wakes runs at once, whatever the fair class keeps busy, and
// lower than any real-time thread of the host's (which might be the library's caller).
// The runner sleeps between its looks, so it takes no processor from anyone for long.
bool TakeRealTimeClass() {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

}  // namespace

RealTimeRunner::RealTimeRunner(CardModel& card, RunnerPace pace)
    : card_(card), pace_(pace), start_(std::chrono::steady_clock::now()) {
    card_.bus301().TrackCardWrites(true);
    secondGeneration_ = card_.secondGeneration();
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
    // The thread's timer slack (50 us by default) would be added to every gap between
    // two looks; 1 us keeps them what the period says.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0);
    if (!pace_.realTimeClass || !TakeRealTimeClass()) AskForShortSlices();
    using Clock = std::chrono::steady_clock;
    auto next = Clock::now();
    auto lastHostChange = next;
    while (!stop_.load()) {
        const bool hostChanged = Step();
        const auto now = Clock::now();
        if (hostChanged) lastHostChange = now;
        next += now - lastHostChange >= pace_.idleAfter ? pace_.idlePeriod : pace_.period;
        // After a stall (the machine was busy) carry on from now instead of racing.
        if (next < now) next = now;
        std::this_thread::sleep_until(next);
    }
}

bool RealTimeRunner::Step() {
    uint32_t count = 0;
    uint32_t ehmiCount = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const bool secondGeneration = card_.secondGeneration();
        // On the word-register bus every byte is compared, the stations' own too.
        if (secondGeneration && !secondGeneration_) TakeStationBytes();
        secondGeneration_ = secondGeneration;
        if (secondGeneration) {
            CollectChanges(card_.window(), Span{0, kWindowSize}, shadow_, changed_, count);
        } else {
            ForEachHostSpan(
                [&](Span span) { CollectChanges(card_.window(), span, shadow_, changed_, count); });
        }
        if (pace_.ehmi) {
            ForEachHostSpan([&](Span span) {
                CollectChanges(card_.ehmi().window(), span, ehmiShadow_, ehmiChanged_, ehmiCount);
            });
        }
        if (trace_ != nullptr && count != 0) {
            for (uint32_t n = 0; n < count; ++n) changedValues_[n] = shadow_[changed_[n]];
            trace_->ChangeBytes(ElapsedUs(), trace::Writer::Host, changed_.data(),
                                changedValues_.data(), count);
        }
        // The model's clock is brought to the time of the scan before the writes are
        // reported: a write is stamped at most one period late, never early (stamped
        // with the previous step's time, a request would be answered early).
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start_);
        const uint64_t nowMs = static_cast<uint64_t>(elapsed.count());
        const bool advanced = nowMs > deliveredMs_;
        if (advanced) {
            card_.Advance(static_cast<uint32_t>(nowMs - deliveredMs_));
            deliveredMs_ = nowMs;
        }
        // Collected first, reported after: a reaction of the model to one byte must not
        // be taken for a host write further up the window.
        for (uint32_t n = 0; n < count; ++n) card_.HostWrote(changed_[n], 1, shadow_[changed_[n]]);
        for (uint32_t n = 0; n < ehmiCount; ++n)
            card_.EhmiHostWrote(ehmiChanged_[n], 1, ehmiShadow_[ehmiChanged_[n]]);
        if (hook_) hook_(card_);
        // A model that was neither stepped, written to nor given to the hook changed
        // nothing of its own.
        if (advanced || count != 0 || ehmiCount != 0 || hook_) AdoptCardOwnedBytes();
        ++steps_;
    }
    stepped_.notify_all();
    return count != 0 || ehmiCount != 0;
}

void RealTimeRunner::SetTrace(trace::VcdTrace* trace) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (trace != nullptr && trace_ == nullptr) TakeStationBytes();
    trace_ = trace;
}

void RealTimeRunner::TakeStationBytes() {
    for (uint32_t s = 0; s < kStationCount; ++s) {
        for (uint32_t b = 0; b < station::kOutputData; b += kSharedChunk) {
            uint8_t bytes[kSharedChunk];
            LoadSharedChunk(card_.window() + StationBase(s) + b, bytes);
            std::memcpy(shadow_.data() + StationBase(s) + b, bytes, kSharedChunk);
        }
    }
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
        // The stations' own bytes lie outside what a step compares: only a trace wants
        // their changes (TakeStationBytes catches up when one starts). A line at a time:
        // most steps change none of them.
        for (uint32_t s = 0; s < kStationCount && trace_ != nullptr; ++s) {
            for (uint32_t b = 0; b < station::kOutputData; b += kLine) {
                const uint32_t at = StationBase(s) + b;
                if (LineUnchanged(card_.window(), shadow_, at)) continue;
                for (uint32_t k = 0; k < kLine; ++k) adopt(at + k);
            }
        }
        // Its word is compared with the handshake's.
        adopt(kCardReady);
    }
    if (trace_ != nullptr && count != 0)
        trace_->ChangeBytes(ElapsedUs(), trace::Writer::Card, changed_.data(),
                            changedValues_.data(), count);
}

}  // namespace tarsa::sim
