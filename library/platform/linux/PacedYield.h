// What the Linux yield (a sleep of 0 ms) does: it lets the other threads of the machine
// run between two word accesses without handing them a whole time slice.
//
// sched_yield is no such yield on the fair scheduler: beside one busy thread on the same
// processor it costs the caller that thread's whole slice (milliseconds), every time.
// A short sleep gives the processor away only for as long as it lasts, and only if the
// thread really blocks: a sleep whose timer expires before the thread is off the
// processor gives up nothing. So the yield sleeps long enough to block, and only when the
// thread has not given the processor up for a while: right after a wait (every paced
// byte and most paced words), the others have just had it, and the yield costs nothing.
// A thread in a real-time class keeps sched_yield: there it hands over only to threads of
// its own priority, at no cost when there are none.
#pragma once

#include <cstdint>

namespace platform::yield {

// How long the yield of a fair-class thread sleeps when it gives the processor up. It
// must outlast the path from arming the timer to leaving the processor, which on the
// virtual machines we measured takes about 3 us (shorter sleeps never blocked there).
constexpr int64_t kGiveUpSleepNs = 10000;
// A thread that waited, or gave the processor up, this recently yields for nothing.
constexpr int64_t kRecentNs = 10000;

// The yields the bench compares (bench/PacingBench.cpp); the library uses Paced.
enum class Method : uint8_t {
    Paced,       // as above
    SchedYield,  // sched_yield at every yield, in every class
    Sleep,       // a sleep of `sleepNs` at every yield, in every class
};

struct Choice {
    Method method = Method::Paced;
    int64_t sleepNs = kGiveUpSleepNs;  // Paced and Sleep
    int64_t recentNs = kRecentNs;      // Paced
};

// Makes every thread's yield the one `choice` describes, until the next call;
// SetChoice({}) restores the library's own.
void SetChoice(Choice choice);

}  // namespace platform::yield
