// Where the Linux platform sends the library's debug output and how much of it, chosen
// by the environment: TARSA300_DEBUG, a list of words split by commas, one for the level
// and one for the sink, each optional and in either order ("all,syslog", "syslog",
// "all"). Levels: warn (the default: only what a user must act on), all (every line),
// off (none). Sinks: stderr (the default), syslog. Words it does not know are passed
// over. Read with secure_getenv at every line, so a program may change it while it runs.
#pragma once

#include "platform/Platform.h"

namespace platform::debug {

constexpr const char* kSettingsVariable = "TARSA300_DEBUG";

enum class Level { Off, Warn, All };
enum class Sink { Stderr, Syslog };

struct Settings {
    Level level = Level::Warn;
    Sink sink = Sink::Stderr;
};

// The settings a TARSA300_DEBUG value gives (null: the variable is not set).
Settings ParseSettings(const char* value);
Settings SettingsFromEnvironment();
// Whether a line of `level` is written under `settings`.
bool Shows(const Settings& settings, DebugLevel level);

}  // namespace platform::debug
