// Sleep and debug output on Linux.
#include <sched.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/Platform.h"

namespace platform {

void SleepMs(uint32_t ms) {
    if (ms == 0) {
        sched_yield();
        return;
    }
    // An absolute deadline on the monotonic clock: a sleep interrupted by a signal is
    // resumed and never ends before its time.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void DebugPrint(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

}  // namespace platform
