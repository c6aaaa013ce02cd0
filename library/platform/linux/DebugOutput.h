// Where the Linux platform sends the library's debug output, chosen by the
// environment: TARSA300_DEBUG=stderr (the default), syslog or off. Read with
// secure_getenv at every line, so a program may change it while it runs.
#pragma once

namespace platform::debug {

constexpr const char* kSinkVariable = "TARSA300_DEBUG";

enum class Sink { Stderr, Syslog, Off };

Sink SinkFromEnvironment();

}  // namespace platform::debug
