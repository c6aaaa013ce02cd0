// The gateway's log: one line per event on stderr. Under systemd (stderr connected to
// the journal) each line carries its syslog priority as a "<N>" prefix, which the
// journal takes as the priority and strips.
#pragma once

#include <string>

namespace gateway {

enum class Level { error = 3, warning = 4, info = 6, debug = 7 };

void Log(Level level, const std::string& line);
// Lines less grave than `level` are dropped ([log] level, which a reload may change);
// -v (verbose) shows every line whatever the level.
void SetLevel(Level level);
void SetVerbose(bool verbose);

inline void LogError(const std::string& line) {
    Log(Level::error, line);
}
inline void LogWarning(const std::string& line) {
    Log(Level::warning, line);
}
inline void LogInfo(const std::string& line) {
    Log(Level::info, line);
}
inline void LogDebug(const std::string& line) {
    Log(Level::debug, line);
}

}  // namespace gateway
