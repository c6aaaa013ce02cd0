// Numbers on the command line and in the tool's files: decimal, or hexadecimal with
// a 0x prefix; a leading minus sign for signed values.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <optional>
#include <string>

namespace tarsa::tool {

std::optional<int64_t> ParseInteger(const std::string& text);
std::optional<double> ParseReal(const std::string& text);

// The number in `text`, or a UsageError naming `what` and the range.
int64_t NumberIn(const std::string& text, int64_t min, int64_t max, const std::string& what);

// Checks a command-line argument at parse time.
CLI::Validator NumberRange(int64_t min, int64_t max);

std::string Hex(uint32_t value, int digits);

}  // namespace tarsa::tool
