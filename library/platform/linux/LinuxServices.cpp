// Sleep, yield and debug output on Linux.
#include <sched.h>
#include <sys/prctl.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Platform.h"
#include "platform/linux/DebugOutput.h"
#include "platform/linux/PacedYield.h"
#include "platform/linux/SpinMargin.h"

namespace platform {

namespace {

constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerSecond = 1000000000;

int64_t NowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * kNsPerSecond + now.tv_nsec;
}

void CpuPause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

enum class ThreadClass { Fair, RealTime, Deadline };

ThreadClass CallingThreadClass() {
    int policy = sched_getscheduler(0);
    if (policy < 0) return ThreadClass::Fair;
#ifdef SCHED_RESET_ON_FORK
    policy &= ~SCHED_RESET_ON_FORK;
#endif
    if (policy == SCHED_FIFO || policy == SCHED_RR) return ThreadClass::RealTime;
#ifdef SCHED_DEADLINE
    if (policy == SCHED_DEADLINE) return ThreadClass::Deadline;
#endif
    return ThreadClass::Fair;
}

// Lowers the calling thread's timer slack to 1 ns for one sleep and puts the caller's
// value back afterwards. The default 50 us slack would let every 1 ms wait end up to
// 5% late. The kernel ignores the slack of real-time and deadline threads (their timers
// fire on time), so theirs is left as it is.
class LowTimerSlack {
  public:
    explicit LowTimerSlack(ThreadClass threadClass) {
        if (threadClass != ThreadClass::Fair) return;
        const int current = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
        // 0 cannot be set back (it selects the default slack); 1 needs no change.
        if (current <= 1) return;
        if (prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0) == 0) saved_ = current;
    }
    ~LowTimerSlack() {
        if (saved_ > 0) prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0);
    }
    LowTimerSlack(const LowTimerSlack&) = delete;
    LowTimerSlack& operator=(const LowTimerSlack&) = delete;

  private:
    int saved_ = 0;
};

// Each thread learns the lateness of its own wake-ups (threads may sit on cores of
// different depths of idleness or in different scheduling classes).
thread_local spin::LatenessQuantile t_lateness;
std::atomic<int64_t> g_marginLow{spin::kMinMarginNs};
std::atomic<int64_t> g_marginHigh{spin::kMaxMarginNs};

// When the calling thread last came back from giving the processor up (a wait, or a
// yield that slept); 0 before its first.
thread_local int64_t t_gaveUpNs = 0;
std::atomic<yield::Method> g_yieldMethod{yield::Method::Paced};
std::atomic<int64_t> g_yieldSleepNs{yield::kGiveUpSleepNs};
std::atomic<int64_t> g_yieldRecentNs{yield::kRecentNs};

void SleepRelative(int64_t ns, ThreadClass threadClass) {
    timespec left{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
    LowTimerSlack slack(threadClass);
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}

// The yield PacedYield.h describes, or the one the bench chose.
void Yield() {
    const yield::Method method = g_yieldMethod.load(std::memory_order_relaxed);
    const int64_t sleepNs = g_yieldSleepNs.load(std::memory_order_relaxed);
    if (method == yield::Method::SchedYield) {
        sched_yield();
        return;
    }
    if (method == yield::Method::Sleep) {
        SleepRelative(sleepNs, CallingThreadClass());
        return;
    }
    // Right after a wait the others have just had the processor.
    if (NowNs() - t_gaveUpNs < g_yieldRecentNs.load(std::memory_order_relaxed)) return;
    const ThreadClass threadClass = CallingThreadClass();
    // A deadline thread sleeps as a fair one does: its sched_yield would give up the rest
    // of its runtime until its next period.
    if (threadClass == ThreadClass::RealTime) {
        sched_yield();
        return;
    }
    SleepRelative(sleepNs, threadClass);
    t_gaveUpNs = NowNs();
}

}  // namespace

namespace spin {

int64_t CurrentMarginNs() {
    return std::clamp(t_lateness.estimateNs(), g_marginLow.load(std::memory_order_relaxed),
                      g_marginHigh.load(std::memory_order_relaxed));
}

void SetMarginBounds(int64_t lowNs, int64_t highNs) {
    lowNs = std::clamp(lowNs, kMinMarginNs, kMaxMarginNs);
    highNs = std::clamp(highNs, lowNs, kMaxMarginNs);
    g_marginLow.store(lowNs, std::memory_order_relaxed);
    g_marginHigh.store(highNs, std::memory_order_relaxed);
}

}  // namespace spin

namespace yield {

void SetChoice(Choice choice) {
    g_yieldSleepNs.store(std::clamp<int64_t>(choice.sleepNs, 1, kNsPerMs),
                         std::memory_order_relaxed);
    g_yieldRecentNs.store(std::clamp<int64_t>(choice.recentNs, 0, kNsPerMs),
                          std::memory_order_relaxed);
    g_yieldMethod.store(choice.method, std::memory_order_relaxed);
}

}  // namespace yield

void SleepMs(uint32_t ms) {
    if (ms == 0) {
        Yield();
        return;
    }
    // The deadline is counted from this call, never from the one before: a late
    // wake-up then only makes this wait longer, it never brings the next access early.
    const int64_t deadline = NowNs() + static_cast<int64_t>(ms) * kNsPerMs;
    // The margin is below 1 ms, so the wake-up time is still ahead.
    const int64_t wake = deadline - spin::CurrentMarginNs();
    int64_t now = 0;
    {
        const timespec wakeAt{static_cast<time_t>(wake / kNsPerSecond),
                              static_cast<long>(wake % kNsPerSecond)};
        LowTimerSlack slack(CallingThreadClass());
        // Absolute, so a sleep interrupted by a signal is resumed to the same time.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &wakeAt, nullptr) == EINTR) {
        }
        now = NowNs();
    }
    t_lateness.Learn(now - wake);
    // Whatever the margin, the wait ends on the clock, never before its deadline.
    while (now < deadline) {
        CpuPause();
        now = NowNs();
    }
    t_gaveUpNs = now;
}

uint64_t MonotonicNs() {
    return static_cast<uint64_t>(NowNs());
}

const char* Setting(const char* name) {
    return secure_getenv(name);
}

namespace debug {

Sink SinkFromEnvironment() {
    const char* name = secure_getenv(kSinkVariable);
    if (name == nullptr) return Sink::Stderr;
    if (std::strcmp(name, "off") == 0) return Sink::Off;
    if (std::strcmp(name, "syslog") == 0) return Sink::Syslog;
    return Sink::Stderr;  // "stderr", empty, or a value this build does not know
}

}  // namespace debug

void DebugPrint(const char* text) {
    switch (debug::SinkFromEnvironment()) {
        case debug::Sink::Off:
            return;
        case debug::Sink::Syslog: {
            // One record per line, without the line's own newline.
            size_t length = std::strlen(text);
            while (length > 0 && text[length - 1] == '\n') --length;
            syslog(LOG_USER | LOG_DEBUG, "%.*s", static_cast<int>(length), text);
            return;
        }
        case debug::Sink::Stderr:
            std::fputs(text, stderr);
            std::fflush(stderr);
            return;
    }
}

}  // namespace platform
