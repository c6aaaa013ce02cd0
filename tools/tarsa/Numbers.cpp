/*
 * Turns text into range-checked numbers and back into hex. ParseInteger holds the syntax rules,
 * and the other parsers go through it, so a change there reaches command-line checks and file
 * input alike.
 */
#include "Numbers.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "Tool.h"

namespace tarsa::tool {

// The whole text must be digits after an optional sign and 0x. A leading 0 does not mean octal:
// "010" is ten. A bare "0x" stays in base 10 and fails at the x.
std::optional<int64_t> ParseInteger(const std::string& text) {
    if (text.empty()) return std::nullopt;
    size_t at = 0;
    bool negative = false;
    if (text[0] == '-' || text[0] == '+') {
        negative = text[0] == '-';
        at = 1;
    }
    int base = 10;
    if (text.size() > at + 2 && text[at] == '0' && (text[at + 1] == 'x' || text[at + 1] == 'X')) {
        base = 16;
        at += 2;
    }
    if (at >= text.size()) return std::nullopt;
    for (size_t i = at; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = (c >= '0' && c <= '9') ||
                           (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
        if (!digit) return std::nullopt;
    }
    // strtoull sets errno on overflow but never clears it.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(text.c_str() + at, nullptr, base);
    // Magnitudes up to 2^62 pass, so neither the cast nor the negation below can overflow.
    if (errno == ERANGE || magnitude > (1ULL << 62)) return std::nullopt;
    const int64_t value = static_cast<int64_t>(magnitude);
    return negative ? -value : value;
}

std::optional<double> ParseReal(const std::string& text) {
    if (auto integer = ParseInteger(text)) return static_cast<double>(*integer);
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // Refuses text with no number and trailing characters, as in "1.5V".
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return value;
}

int64_t NumberIn(const std::string& text, int64_t min, int64_t max, const std::string& what) {
    const auto value = ParseInteger(text);
    if (!value || *value < min || *value > max)
        throw UsageError(what + " must be a number from " + std::to_string(min) + " to " +
                         std::to_string(max) + " (decimal or 0x hex), not \"" + text + "\"");
    return *value;
}

CLI::Validator NumberRange(int64_t min, int64_t max) {
    // An empty string tells CLI11 the argument is valid. The bounds are captured by value because
    // the validator outlives this call.
    return CLI::Validator(
        [min, max](std::string& text) -> std::string {
            const auto value = ParseInteger(text);
            if (!value) return "\"" + text + "\" is not a number (decimal or 0x hex)";
            if (*value < min || *value > max)
                return text + " is outside " + std::to_string(min) + ".." + std::to_string(max);
            return {};
        },
        std::to_string(min) + ".." + std::to_string(max));
}

std::string Hex(uint32_t value, int digits) {
    char text[16];
    // `digits` is a minimum width: 0x1A with 4 gives 0x001A, while a longer value is not cut.
    std::snprintf(text, sizeof text, "0x%0*X", digits, value);
    return text;
}

}  // namespace tarsa::tool
