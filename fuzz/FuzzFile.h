// The one temporary file the fuzz targets hand to the library, and a check that the
// library closed every file it opened.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarsa::fuzz {

// Path of the file, created on first use and removed at exit.
const char* FilePath();
// Replaces the file's contents with `data`.
void WriteFile(const uint8_t* data, size_t size);
// Aborts when the lowest free descriptor moved since the first call: a file was left
// open.
void CheckNoDescriptorLeak();

}  // namespace tarsa::fuzz
