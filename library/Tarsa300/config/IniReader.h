// Reader for the INI-like station list file: one question at a time (a value by
// section and key), each opening, scanning from the first line and closing the file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "CardState.h"

namespace tarsa::config {

// The file at `path` opened for reading when it is a regular file, else null (as for
// a file that cannot be opened). Every open of a station list goes through here.
std::FILE* OpenRegularFile(const char* path);

// TARSA_OK found (`*valueOut` points into the card record's line buffer),
// TARSA_ERR_NOT_FOUND section or key not found, TARSA_ERR_ARGUMENT a null argument or a
// file that cannot be opened.
int16_t IniReadString(CardState& card, const char* path, const char* section, const char* key,
                      const char** valueOut);
// The value as a whole base-10 number, else as a whole base-16 number, saturated to
// 32 bits; `defaultValue` when the value is missing or neither.
int32_t IniReadInt(CardState& card, const char* path, const char* section, const char* key,
                   int32_t defaultValue);

// The two search steps on the record's open file; TARSA_OK found, TARSA_ERR_NOT_FOUND
// not found. IniFindKey goes on from the line after the section line.
int16_t IniFindSection(CardState& card, const char* section);
int16_t IniFindKey(CardState& card, const char* key, const char** valueOut);

// The conversion of IniReadInt: true with `value` set when `text` is a whole base-10
// or base-16 number (an empty text is the number 0).
bool IniTextToInt(const char* text, int32_t& value);

}  // namespace tarsa::config
