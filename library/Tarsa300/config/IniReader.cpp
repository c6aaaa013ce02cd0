// INI reader. Quirks of the file format kept on purpose: the first section of a name
// wins, any line with "[" ends a section, a line longer than 255 characters is read in
// parts that are examined as lines of their own, and numbers are base 10 before 16.
#include "config/IniReader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "Tarsa300.h"
#include "config/IniLine.h"

namespace tarsa::config {

namespace {

void ClearLine(IniReaderState& reader) {
    std::memset(reader.line.text, 0, sizeof(reader.line.text));
}

// fgets always terminates within the buffer, so every string below ends inside it.
bool ReadLine(IniReaderState& reader) {
    return std::fgets(reader.line.text, static_cast<int>(sizeof(reader.line.text)), reader.file) !=
           nullptr;
}

void CloseFile(IniReaderState& reader) {
    std::fclose(reader.file);
    reader.file = nullptr;
}

int32_t DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// String to 32-bit long as the original target converts: leading white space, a sign,
// in base 16 an optional 0x prefix; an out-of-range number saturates but the
// conversion still runs over all its digits. `end` is where it stopped (the start of
// the text when there were no digits).
int32_t ConvertLong(const char* text, int32_t base, const char*& end) {
    const char* p = text;
    while (IsIniWhite(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && DigitValue(p[2]) < 16) p += 2;
    constexpr uint64_t kLimit = uint64_t{1} << 31;  // magnitude of INT32_MIN
    uint64_t magnitude = 0;
    const char* digits = p;
    while (DigitValue(*p) < base) {
        if (magnitude <= kLimit)
            magnitude =
                magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(DigitValue(*p));
        ++p;
    }
    if (p == digits) {
        end = text;
        return 0;
    }
    end = p;
    if (negative) return magnitude >= kLimit ? INT32_MIN : -static_cast<int32_t>(magnitude);
    return magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
}

}  // namespace

std::FILE* OpenRegularFile(const char* path) {
    // Only a regular file has an end that the line searches reach: a device such as
    // /dev/zero never ends, and a directory opens but reads nothing. Looked at before
    // the open, so that no device is ever opened (opening one can act on it, and a
    // FIFO's open would wait for a writer), and again on the opened handle, since the
    // path may name something else by then; the open itself never waits.
    struct stat info {};
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return nullptr;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::FILE* file = fdopen(fd, "r");
    if (file == nullptr) close(fd);
    return file;
}

int16_t IniFindSection(CardState& card, const char* section) {
    IniReaderState& reader = card.iniReader;
    ClearLine(reader);
    char* const text = reader.line.text;
    while (ReadLine(reader)) {
        const IniLine line = ClassifyIniLine(text);
        if (!line.section) continue;
        text[line.sectionName.end] = '\0';
        if (std::strcmp(text + line.sectionName.begin, section) == 0) return TARSA_OK;
    }
    return TARSA_ERR_NOT_FOUND;
}

int16_t IniFindKey(CardState& card, const char* key, const char** valueOut) {
    IniReaderState& reader = card.iniReader;
    ClearLine(reader);
    char* const text = reader.line.text;
    while (ReadLine(reader)) {
        const IniLine line = ClassifyIniLine(text);
        // The next section line ends the search, and so does any "[" in a value.
        if (line.endsKeySearch) return TARSA_ERR_NOT_FOUND;
        if (!line.key) continue;
        // The name ends at or before the "=", the value starts after it.
        text[line.keyName.end] = '\0';
        text[line.value.end] = '\0';
        if (std::strcmp(text + line.keyName.begin, key) == 0) {
            *valueOut = text + line.value.begin;
            return TARSA_OK;
        }
    }
    return TARSA_ERR_NOT_FOUND;
}

int16_t IniReadString(CardState& card, const char* path, const char* section, const char* key,
                      const char** valueOut) {
    if (path == nullptr || section == nullptr || key == nullptr || valueOut == nullptr)
        return TARSA_ERR_ARGUMENT;
    // "rt" on the original platform: text mode, which is plain reading here.
    IniReaderState& reader = card.iniReader;
    reader.file = OpenRegularFile(path);
    if (reader.file == nullptr) return TARSA_ERR_ARGUMENT;
    if (IniFindSection(card, section) != TARSA_OK) {
        CloseFile(reader);
        return TARSA_ERR_NOT_FOUND;
    }
    const int16_t result = IniFindKey(card, key, valueOut);
    CloseFile(reader);
    return result == TARSA_OK ? TARSA_OK : TARSA_ERR_NOT_FOUND;
}

bool IniTextToInt(const char* text, int32_t& value) {
    const char* end = nullptr;
    const int32_t decimal = ConvertLong(text, 10, end);
    if (*end == '\0') {
        value = decimal;
        return true;
    }
    const int32_t hex = ConvertLong(text, 16, end);
    if (*end == '\0' || *end == '\n') {
        value = hex;
        return true;
    }
    return false;
}

int32_t IniReadInt(CardState& card, const char* path, const char* section, const char* key,
                   int32_t defaultValue) {
    const char* text = nullptr;
    if (IniReadString(card, path, section, key, &text) != TARSA_OK) return defaultValue;
    int32_t value = 0;
    return IniTextToInt(text, value) ? value : defaultValue;
}

}  // namespace tarsa::config
