// The Linux millisecond sleep on the real clock: every wait at least its time, counted
// from its own start, whatever the spin margin; the margin learned within its bounds;
// the caller's timer slack lowered only while the thread sleeps, signals resumed, 0 ms
// a yield that gives the processor up without a whole slice (sched_yield in a real-time
// class). Nothing here depends on how loaded the machine is: no upper bounds on time.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/Platform.h"
#include "platform/linux/SpinMargin.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace platform::spin;

long TimerSlack() {
    return prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
}

long VoluntarySwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_nvcsw;
}

// Sets the calling thread's timer slack for one test and puts the old one back.
class SlackScope {
  public:
    explicit SlackScope(unsigned long ns) : saved_(TimerSlack()) {
        prctl(PR_SET_TIMERSLACK, ns, 0, 0, 0);
    }
    ~SlackScope() { prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(saved_), 0, 0, 0); }

  private:
    long saved_;
};

// SIGALRM every 2 ms, without SA_RESTART so that the sleep sees EINTR. The handler
// runs on the sleeping thread and notes the thread's timer slack at that moment.
constexpr int kMaxProbes = 64;
std::atomic<int> g_probeCount{0};
long g_probedSlack[kMaxProbes];

void ProbeSlack(int) {
    const int n = g_probeCount.load(std::memory_order_relaxed);
    if (n >= kMaxProbes) return;
    g_probedSlack[n] = prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0);
    g_probeCount.store(n + 1, std::memory_order_relaxed);
}

class SignalsDuringSleep {
  public:
    SignalsDuringSleep() {
        g_probeCount = 0;
        struct sigaction action {};
        action.sa_handler = ProbeSlack;
        sigaction(SIGALRM, &action, &previous_);
        itimerval timer{{0, 2000}, {0, 2000}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    ~SignalsDuringSleep() {
        itimerval timer{};
        setitimer(ITIMER_REAL, &timer, nullptr);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    std::vector<long> Probes() const {
        return {g_probedSlack, g_probedSlack + g_probeCount.load()};
    }

  private:
    struct sigaction previous_ {};
};

TEST(LinuxSleep, EveryWaitLastsAtLeastItsTime) {
    // As the library paces: an access, a wait, the next access. Each gap between two
    // "accesses" (clock readings) is at least the wait asked for.
    auto last = Clock::now();
    for (int i = 0; i < 200; ++i) {
        platform::SleepMs(1);
        const auto now = Clock::now();
        ASSERT_GE(now - last, std::chrono::milliseconds(1)) << "wait " << i;
        last = now;
    }
    for (uint32_t ms : {2u, 3u, 7u, 20u}) {
        const auto start = Clock::now();
        platform::SleepMs(ms);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(ms)) << ms << " ms";
    }
}

// Spins on the clock for `us` microseconds: work the caller does between two waits.
void Work(int us) {
    const auto until = Clock::now() + std::chrono::microseconds(us);
    while (Clock::now() < until) {
    }
}

// Fixes the margin of every thread for one test and restores the default bounds.
class MarginScope {
  public:
    MarginScope(int64_t lowNs, int64_t highNs) { SetMarginBounds(lowNs, highNs); }
    ~MarginScope() { SetMarginBounds(kMinMarginNs, kMaxMarginNs); }
};

TEST(LinuxSleep, EachWaitCountsFromItsOwnStartWhateverTheMargin) {
    // Work of varying length between the waits: a wait that ran to the deadline after
    // the one before (chained) would come short by the work, and an early hand-over to
    // the spin would show at the smallest margin as at the largest.
    for (auto [low, high] :
         {std::pair{kMinMarginNs, kMinMarginNs}, std::pair{kMaxMarginNs, kMaxMarginNs},
          std::pair{kMinMarginNs, kMaxMarginNs}}) {
        MarginScope margin(low, high);
        for (int i = 0; i < 60; ++i) {
            Work((i * 170) % 950);
            const uint32_t ms = 1 + i % 3;
            const auto start = Clock::now();
            platform::SleepMs(ms);
            ASSERT_GE(Clock::now() - start, std::chrono::milliseconds(ms))
                << "wait " << i << ", margin " << low << ".." << high << " ns";
        }
    }
}

TEST(LinuxSleep, TheMarginStaysWithinItsBounds) {
    struct Case {
        int64_t low, high;          // asked for
        int64_t wantLow, wantHigh;  // what holds
    };
    for (const Case& c : {Case{kMinMarginNs, kMaxMarginNs, kMinMarginNs, kMaxMarginNs},
                          Case{5000, 5000, 5000, 5000},
                          Case{0, 1000000, kMinMarginNs, kMaxMarginNs},  // out of range
                          Case{-5, -1, kMinMarginNs, kMinMarginNs},
                          Case{40000, 10000, 40000, 40000}}) {  // crossed: the low one
        MarginScope margin(c.low, c.high);
        for (int i = 0; i < 20; ++i) {
            platform::SleepMs(1);
            const int64_t now = CurrentMarginNs();
            ASSERT_GE(now, c.wantLow) << c.low << ".." << c.high;
            ASSERT_LE(now, c.wantHigh) << c.low << ".." << c.high;
        }
    }
}

// The estimator alone, fed lateness values worked out beforehand.
TEST(SpinMarginQuantile, SettlesAtTheQuantileOfTheWakeUps) {
    // Lateness spread evenly over 10..40 us in a scrambled order: the median is 25 us.
    LatenessQuantile q;
    for (int i = 0; i < 5000; ++i) q.Learn(10000 + (i * 7919) % 30001);
    EXPECT_NEAR(q.estimateNs(), 10000 + 30000 * kQuantilePercent / 100, 2000);

    // The machine changes (an idle core wakes later): the estimate follows within a few
    // hundred waits.
    for (int i = 0; i < 400; ++i) q.Learn(50000 + (i * 7919) % 2001);
    EXPECT_NEAR(q.estimateNs(), 51000, 1500);
}

TEST(SpinMarginQuantile, BoundedAndUnmovedByOneWildWakeUp) {
    LatenessQuantile q;
    const int64_t before = q.estimateNs();
    q.Learn(5000000000);  // five seconds late (the host stalled the machine)
    EXPECT_LE(q.estimateNs() - before, kStepNs);

    for (int i = 0; i < 1000; ++i) q.Learn(INT64_MAX / 2);
    EXPECT_EQ(q.estimateNs(), kMaxMarginNs);
    for (int i = 0; i < 1000; ++i) q.Learn(-1000000);  // a clock that went back
    EXPECT_EQ(q.estimateNs(), kMinMarginNs);
    for (int i = 0; i < 1000; ++i) q.Learn(0);
    EXPECT_EQ(q.estimateNs(), kMinMarginNs);
}

TEST(LinuxSleep, ASignalIsResumedAndFindsTheSlackLowered) {
    SlackScope callerSlack(200000);
    std::chrono::nanoseconds slept{};
    std::vector<long> probes;
    {
        SignalsDuringSleep signals;
        const auto start = Clock::now();
        platform::SleepMs(12);
        slept = Clock::now() - start;
        probes = signals.Probes();
    }
    EXPECT_GE(slept, std::chrono::milliseconds(12));
    // Most signals land in the sleep, a few may land in the final spin or after.
    ASSERT_FALSE(probes.empty());
    int lowered = 0;
    for (long slack : probes) {
        EXPECT_TRUE(slack == 1 || slack == 200000) << slack;
        lowered += slack == 1;
    }
    EXPECT_GT(lowered, 0) << "the slack was never lowered while the thread slept";
    EXPECT_EQ(TimerSlack(), 200000) << "the caller's slack is back after the sleep";
}

TEST(LinuxSleep, TheCallersSlackIsBackAfterEverySleep) {
    for (unsigned long slack : {1UL, 2UL, 50000UL, 3000000UL}) {
        SlackScope callerSlack(slack);
        for (uint32_t ms : {0u, 1u, 2u}) {
            platform::SleepMs(ms);
            EXPECT_EQ(TimerSlack(), static_cast<long>(slack)) << ms << " ms";
        }
    }
}

TEST(LinuxSleep, ARealTimeThreadsSlackIsLeftAlone) {
    sched_param param{};
    const int policy = sched_getscheduler(0);
    sched_param saved{};
    sched_getparam(0, &saved);
    param.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        GTEST_SKIP() << "no permission for a real-time class here";
    std::vector<long> probes;
    long slackBefore = 0;
    {
        // Newer kernels keep a real-time thread's slack at 0 and refuse changes.
        SlackScope callerSlack(200000);
        slackBefore = TimerSlack();
        SignalsDuringSleep signals;
        platform::SleepMs(12);
        probes = signals.Probes();
    }
    sched_setscheduler(0, policy, &saved);
    ASSERT_FALSE(probes.empty());
    for (long slack : probes) EXPECT_EQ(slack, slackBefore);
}

// Yields one after another, with no wait between them, for `us` microseconds of the
// clock: a sequence of word accesses.
void YieldFor(int us) {
    const auto until = Clock::now() + std::chrono::microseconds(us);
    while (Clock::now() < until) platform::SleepMs(0);
}

TEST(LinuxYield, ARunOfYieldsGivesTheProcessorUp) {
    // Giving the processor up is blocking, which counts a voluntary context switch. A
    // yield that only returns, a sleep whose timer expires before the thread is off the
    // processor and a sched_yield (whose switch, if any, counts as involuntary) give none.
    SlackScope callerSlack(50000);
    const long before = VoluntarySwitches();
    YieldFor(2000);
    EXPECT_GT(VoluntarySwitches(), before) << "2 ms of yields never let another thread run";
    EXPECT_EQ(TimerSlack(), 50000) << "the caller's slack is back after the yields";

    const long beforeSleeps = VoluntarySwitches();
    for (int i = 0; i < 5; ++i) platform::SleepMs(1);
    EXPECT_GT(VoluntarySwitches(), beforeSleeps) << "1 ms waits sleep, they do not only spin";
}

TEST(LinuxYield, ARealTimeThreadOnlyYields) {
    // In a real-time class the yield is sched_yield: it hands over to the threads of the
    // caller's priority, if any, and never blocks (nothing of a lower class could run).
    const int policy = sched_getscheduler(0);
    sched_param saved{};
    sched_getparam(0, &saved);
    sched_param param{};
    param.sched_priority = 1;
    if (sched_setscheduler(0, SCHED_FIFO, &param) != 0)
        GTEST_SKIP() << "no permission for a real-time class here";
    const long before = VoluntarySwitches();
    YieldFor(2000);
    const long after = VoluntarySwitches();
    sched_setscheduler(0, policy, &saved);
    EXPECT_EQ(after, before);
}

}  // namespace
