// What the INI reader keeps while it answers one question: the line being examined
// and the open file.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tarsa::config {

constexpr uint32_t kIniLineSize = 256;  // a line contributes at most 255 characters

// The line being examined; values handed out point into it and stay valid until the
// next search starts.
struct IniLineBuffer {
    char text[kIniLineSize];
};
static_assert(sizeof(IniLineBuffer) == kIniLineSize);

struct IniReaderState {
    IniLineBuffer line;
    std::FILE* file;  // the file of the question in progress; null between questions
};

}  // namespace tarsa::config
