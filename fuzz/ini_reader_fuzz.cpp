// Arbitrary file contents for IniReadString and IniReadInt: no access outside the
// line buffer, every value inside it and terminated there, every file closed.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "CardState.h"
#include "FuzzFile.h"
#include "config/IniReader.h"

using namespace tarsa;

namespace {

// The reader's state lives in a card record of the fuzzer's own.
CardState g_record{};

void Ask(const char* section, const char* key) {
    const char* value = nullptr;
    const int16_t result = config::IniReadString(g_record, fuzz::FilePath(), section, key, &value);
    if (g_record.iniReader.file != nullptr) std::abort();
    if (result == 0) {
        const char* begin = g_record.iniReader.line.text;
        if (value < begin || value >= begin + config::kIniLineSize) std::abort();
        if (strnlen(value, static_cast<size_t>(begin + config::kIniLineSize - value)) ==
            static_cast<size_t>(begin + config::kIniLineSize - value))
            std::abort();
    } else if (result != 1 || value != nullptr) {
        std::abort();
    }
    config::IniReadInt(g_record, fuzz::FilePath(), section, key, -1);
    if (g_record.iniReader.file != nullptr) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::WriteFile(data, size);
    static const char* const kQuestions[][2] = {
        {"TotalStations", "TotalNumbers"},
        {"station0", "stationNum"},
        {"station1", "baudrate"},
        {"s", "k"},
        {"", ""},
        {"a", ""},
        {"", "k"},
    };
    for (const auto& q : kQuestions) Ask(q[0], q[1]);
    // Names taken from the input too, so that rare names in the file can be matched:
    // the first two NUL-terminated strings of the data, at most 31 bytes each.
    char section[32] = {};
    char key[32] = {};
    size_t i = 0;
    for (size_t n = 0; i < size && data[i] != 0 && n < sizeof(section) - 1; ++i, ++n)
        section[n] = static_cast<char>(data[i]);
    for (++i; i < size && data[i] != 0; ++i) {
        const size_t n = std::strlen(key);
        if (n == sizeof(key) - 1) break;
        key[n] = static_cast<char>(data[i]);
    }
    Ask(section, key);
    fuzz::CheckNoDescriptorLeak();
    return 0;
}
