// What one line of a station list is to the INI reader: the one statement of its line
// rules, for the reader's searches and for the station-list check. A section line is any
// line with a "[" and a "]" after it, whatever else it holds; a key line any line with
// "=" after its first character; a line with "[" anywhere ends a key search. Nothing
// else counts (comments are lines like any other).
#pragma once

#include <cstdint>

namespace tarsa::config {

// White space as the reader skips it: the C locale's "space" class, space and 0x09..0x0D.
constexpr bool IsIniWhite(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// A stretch of the line, [begin, end) in characters from its start.
struct IniSpan {
    uint32_t begin = 0;
    uint32_t end = 0;
    constexpr bool empty() const { return begin == end; }
};

struct IniLine {
    bool endsKeySearch = false;  // holds "["
    bool section = false;        // a "[" with a "]" after it
    bool key = false;            // an "=" after the first character
    IniSpan sectionName;         // between the first "[" and the first "]", trimmed
    IniSpan keyName;             // before the first "=", trimmed
    IniSpan value;               // after the first "=", trimmed
    IniSpan content;             // the whole line, trimmed
};

// `text` is one line as the reader reads it (at most 255 characters, with its newline
// when it ended within them), up to its first NUL.
IniLine ClassifyIniLine(const char* text);

}  // namespace tarsa::config
