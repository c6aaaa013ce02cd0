// The named fields of a parameter block, for telling people and programs what a built
// block holds: where each field lies, how its bytes read and what it is. Every module
// family keeps its fields beside its builder's tables; bytes no field names are 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "modules/ParameterBlock.h"

namespace tarsa::modules {

enum class FieldForm : uint8_t {
    kByte,           // one byte, 0..255
    kWordLowFirst,   // an unsigned 16-bit word, low byte first (fixed words, settings)
    kWordHighFirst,  // a signed 16-bit raw value, high byte first (limits, output values)
};

constexpr uint32_t FieldWidth(FieldForm form) {
    return form == FieldForm::kByte ? 1 : 2;
}

struct BlockField {
    uint8_t offset;  // block byte of the field's first byte
    FieldForm form;
    int8_t index;      // the channel, group or entry the name's '#' stands for; -1: none
    const char* name;  // lower case, no final stop
};

// The fields of a module family's record, in block offsets.
using BlockFieldTable = std::span<const BlockField>;

// The header every block starts with, as DeliverBlock lays it.
inline constexpr BlockField kHeaderFields[] = {
    {block::kLength, FieldForm::kByte, -1, "blockLength (bytes transferred)"},
    {block::kKind, FieldForm::kByte, -1, "blockKind (1 = module parameters)"},
    {block::kSlot, FieldForm::kByte, -1, "slot"},
    {block::kModuleId, FieldForm::kByte, -1, "moduleId, first byte"},
    {block::kModuleId + 1, FieldForm::kByte, -1, "moduleId, second byte"},
    {block::kWordCount, FieldForm::kByte, -1, "wordCount (record words)"},
};

// ---- Helpers the families' tables are written with (all evaluated at compile time) ----

// Block offset of record byte k: the record follows the 16-byte header.
constexpr uint8_t RecordByte(uint32_t k) {
    return static_cast<uint8_t>(block::kParamWords + k);
}

constexpr std::array<BlockField, 1> Field(uint32_t recordByte, FieldForm form, const char* name,
                                          int index = -1) {
    return {BlockField{RecordByte(recordByte), form, static_cast<int8_t>(index), name}};
}

// `count` fields of one form at record bytes first, first + stride, ..., indexed 0 up.
template <size_t count>
constexpr std::array<BlockField, count> Series(uint32_t first, uint32_t stride, FieldForm form,
                                               const char* name) {
    std::array<BlockField, count> fields{};
    for (size_t i = 0; i < count; ++i)
        fields[i] = {RecordByte(first + static_cast<uint32_t>(i) * stride), form,
                     static_cast<int8_t>(i), name};
    return fields;
}

// The parts of a table, one after the other.
template <size_t... sizes>
constexpr std::array<BlockField, (sizes + ...)> Fields(
    const std::array<BlockField, sizes>&... parts) {
    std::array<BlockField, (sizes + ...)> all{};
    size_t at = 0;
    (([&] {
         for (const BlockField& f : parts) all[at++] = f;
     }()),
     ...);
    return all;
}

}  // namespace tarsa::modules
