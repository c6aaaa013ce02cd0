// Sleep and debug output on Linux.
#include <sched.h>
#include <syslog.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Platform.h"
#include "platform/linux/DebugOutput.h"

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
