/*
 * Reads a list file into numbered pieces once, then answers lookups from memory. Read fills the
 * pieces and must come before the lookups, which otherwise find nothing. Section names are worked
 * out anew from the piece text at each lookup, so there is no index to keep in step. Integer is
 * independent of the file and turns a value's text into a number, trying base 10 and then base 16
 * through the same converter.
 */
#include "StationListReader.h"

#include <cstdio>
#include <cstring>

namespace tarsa::tool {

namespace {

// The range from tab to carriage return also takes in newline, vertical tab and form feed.
bool IsWhite(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// 99 lies above both bases in use, so the caller's "less than base" test also rejects characters
// that are no digit.
int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 99;
}

// strtol as the card's platform has it: white space, a sign, an optional 0x in base
// 16, saturation. Returns the position where it stopped (0 when no digit).
size_t Convert(const std::string& text, int base, int32_t& value) {
    size_t p = 0;
    while (p < text.size() && IsWhite(text[p])) ++p;
    bool negative = false;
    if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
    // The prefix is skipped only when a hex digit follows it. "0x1F" converts to 31, while "0x"
    // alone converts its "0" and stops at the "x", returning 1.
    if (base == 16 && p + 2 < text.size() + 0 && text[p] == '0' &&
        (text[p + 1] == 'x' || text[p + 1] == 'X') && Digit(text[p + 2]) < 16)
        p += 2;
    constexpr uint64_t kLimit = uint64_t{1} << 31;
    uint64_t magnitude = 0;
    const size_t digits = p;
    while (p < text.size() && Digit(text[p]) < base) {
        // Once past 2^31 the magnitude stops growing, so it cannot overflow 64 bits however long
        // the number is. The digits are still consumed, so that the returned position lies behind
        // the whole number.
        if (magnitude <= kLimit)
            magnitude =
                magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(Digit(text[p]));
        ++p;
    }
    if (p == digits) {
        value = 0;
        return 0;
    }
    // A magnitude of 2^31 is handled before the cast, since it does not fit int32_t: "-2147483648"
    // gives INT32_MIN and "2147483648" saturates to INT32_MAX.
    if (negative)
        value = magnitude >= kLimit ? INT32_MIN : -static_cast<int32_t>(magnitude);
    else
        value = magnitude >= kLimit ? INT32_MAX : static_cast<int32_t>(magnitude);
    return p;
}

}  // namespace

bool StationListReader::Read(const std::string& path) {
    pieces_.clear();
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr) return false;
    char buffer[256];
    int line = 1;
    while (std::fgets(buffer, sizeof buffer, file) != nullptr) {
        const std::string text(buffer, std::strlen(buffer));
        pieces_.push_back({text, line});
        // Only a piece that ends in a newline moves the number on. A line of 300 characters plus
        // newline gives pieces of 255 and 46, both with the same line number.
        if (!text.empty() && text.back() == '\n') ++line;
    }
    std::fclose(file);
    return true;
}

// Takes the first "[" and the first "]" wherever they stand: "x [ A ] y" names section "A", and
// "[]" names the empty section. A "]" before the "[" makes it no section line.
std::optional<std::string> StationListReader::SectionName(const Piece& piece) const {
    const std::string& line = piece.text;
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return std::nullopt;
    size_t start = open + 1;
    while (start < close && IsWhite(line[start])) ++start;
    size_t end = close;
    while (end > start && IsWhite(line[end - 1])) --end;
    return line.substr(start, end - start);
}

int StationListReader::SectionLine(const std::string& section) const {
    for (const auto& piece : pieces_)
        if (SectionName(piece) == section) return piece.line;
    return 0;
}

std::vector<ListValue> StationListReader::Sections() const {
    std::vector<ListValue> sections;
    for (const auto& piece : pieces_)
        if (auto name = SectionName(piece)) sections.push_back({*name, piece.line});
    return sections;
}

std::optional<ListValue> StationListReader::Find(const std::string& section,
                                                 const std::string& key) const {
    size_t i = 0;
    while (i < pieces_.size() && SectionName(pieces_[i]) != section) ++i;
    if (i == pieces_.size()) return std::nullopt;
    for (++i; i < pieces_.size(); ++i) {
        const std::string& line = pieces_[i].text;
        // This holds for a "[" inside a value too: after "a=[1]" no later key of the section is
        // found, nor is "a" itself.
        if (line.find('[') != std::string::npos) return std::nullopt;
        const size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0) continue;
        // The scan needs no length check because it stops at the "=" at the latest.
        size_t nameStart = 0;
        while (IsWhite(line[nameStart])) ++nameStart;
        size_t nameEnd = eq;
        while (nameEnd > nameStart && IsWhite(line[nameEnd - 1])) --nameEnd;
        size_t valueStart = eq + 1;
        while (valueStart < line.size() && IsWhite(line[valueStart])) ++valueStart;
        // Trimming the end also drops the newline that fgets keeps. The first matching key in the
        // section is returned, so later duplicates have no effect.
        size_t valueEnd = line.size();
        while (valueEnd > valueStart && IsWhite(line[valueEnd - 1])) --valueEnd;
        if (line.compare(nameStart, nameEnd - nameStart, key) == 0 &&
            nameEnd - nameStart == key.size())
            return ListValue{line.substr(valueStart, valueEnd - valueStart), pieces_[i].line};
    }
    return std::nullopt;
}

std::optional<int32_t> StationListReader::Integer(const std::string& text) {
    int32_t value = 0;
    const size_t decimalEnd = Convert(text, 10, value);
    // Empty text counts as 0, but a lone space is refused. "10" is 10, "1F" fails in base 10 and
    // gives 31, and "12 " is refused because the conversion stops before the trailing space.
    if (decimalEnd == text.size() && (decimalEnd > 0 || text.empty())) return value;
    const size_t hexEnd = Convert(text, 16, value);
    if (hexEnd == text.size() && hexEnd > 0) return value;
    return std::nullopt;
}

}  // namespace tarsa::tool
