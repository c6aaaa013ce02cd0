// The INI reader's line rules.
#include "config/IniLine.h"

#include <cstring>

namespace tarsa::config {

namespace {

IniSpan Trimmed(const char* text, uint32_t begin, uint32_t end) {
    while (begin < end && IsIniWhite(text[begin])) ++begin;
    while (end > begin && IsIniWhite(text[end - 1])) --end;
    return {begin, end};
}

uint32_t Where(const char* text, const char* found) {
    return static_cast<uint32_t>(found - text);
}

}  // namespace

IniLine ClassifyIniLine(const char* text) {
    IniLine line;
    const uint32_t length = static_cast<uint32_t>(std::strlen(text));
    line.content = Trimmed(text, 0, length);
    const char* open = std::strchr(text, '[');
    const char* close = std::strchr(text, ']');
    line.endsKeySearch = open != nullptr;
    if (open != nullptr && close != nullptr && close > open) {
        line.section = true;
        line.sectionName = Trimmed(text, Where(text, open) + 1, Where(text, close));
    }
    const char* equals = std::strchr(text, '=');
    if (equals != nullptr && equals != text) {
        line.key = true;
        line.keyName = Trimmed(text, 0, Where(text, equals));
        line.value = Trimmed(text, Where(text, equals) + 1, length);
    }
    return line;
}

}  // namespace tarsa::config
