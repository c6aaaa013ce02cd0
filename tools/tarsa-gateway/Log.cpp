// Log lines on stderr, written whole with one write() so that the threads' lines never mix.
#include "Log.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace gateway {
namespace {

std::atomic<bool> verbose{false};
std::atomic<int> threshold{static_cast<int>(Level::info)};

bool ToJournal() {
    static const bool journal = std::getenv("JOURNAL_STREAM") != nullptr;
    return journal;
}

const char* Name(Level level) {
    switch (level) {
        case Level::error:
            return "error: ";
        case Level::warning:
            return "warning: ";
        case Level::info:
            return "";
        case Level::debug:
            return "debug: ";
    }
    return "";
}

}  // namespace

void SetVerbose(bool on) {
    verbose = on;
}

void SetLevel(Level level) {
    threshold = static_cast<int>(level);
}

void Log(Level level, const std::string& line) {
    if (static_cast<int>(level) > threshold && !verbose) return;
    std::string text;
    if (ToJournal()) text = "<" + std::to_string(static_cast<int>(level)) + ">";
    text += "tarsa-gateway: ";
    text += Name(level);
    text += line;
    text += '\n';
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) return;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace gateway
