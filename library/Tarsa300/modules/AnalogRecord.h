// The 14-word parameter record of the first-generation analog modules: its fixed
// frame, the channel-area fillers, the channel-code lookup and the last step that
// hands a finished record to the block.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "Tarsa300.h"
#include "modules/BlockFields.h"
#include "modules/ParameterBlock.h"
#include "modules/ParameterConversion.h"

namespace tarsa::modules {

constexpr uint8_t kAnalogWordCount = 14;

struct AnalogParameterRecord {
    uint8_t bytes[2 * kAnalogWordCount];
};
static_assert(sizeof(AnalogParameterRecord) == 28, "AnalogParameterRecord is 14 words");

// Record byte positions. Bytes 0-5 and 8-13 are the fixed frame.
namespace analog {
constexpr uint32_t kSettingA = 6;
constexpr uint32_t kSettingB = 7;
constexpr uint32_t kSettingC = 14;
constexpr uint32_t kSettingD = 15;
constexpr uint32_t kChannelArea = 16;
constexpr uint32_t kRecordSize = sizeof(AnalogParameterRecord);

constexpr uint8_t kFiller = 0x19;

// The 8-input module: its plain form (10013) and its three forms with limit values
// (10001/10016, 10019, 10028) identify themselves alike.
constexpr ModuleIdentity kAi8Identity{{0xC5, 0x15}, 16, 0};

// Two fixed header triples the module firmware checks before it takes the settings,
// each word low byte first.
struct FrameWord {
    uint8_t at;
    uint16_t value;
    const char* name;
};
inline constexpr FrameWord kFrame[] = {
    {0, 0x03F9, "fixed word 0x03F9"},  {2, 0x00FF, "fixed word 0x00FF"},
    {4, 0x0208, "fixed word 0x0208"},  {8, 0x03F9, "fixed word 0x03F9"},
    {10, 0x00FF, "fixed word 0x00FF"}, {12, 0x0E09, "fixed word 0x0E09"},
};

constexpr std::array<BlockField, std::size(kFrame)> MakeFrameFields() {
    std::array<BlockField, std::size(kFrame)> fields{};
    for (size_t i = 0; i < fields.size(); ++i)
        fields[i] = Field(kFrame[i].at, FieldForm::kWordLowFirst, kFrame[i].name)[0];
    return fields;
}
// The frame's fields, the first part of every analog family's table.
inline constexpr auto kFrameFields = MakeFrameFields();
}  // namespace analog

// The low `bits` (at most 8) of a parameter read as an integer.
inline uint8_t ParameterLowBits(double p, uint32_t bits) {
    return static_cast<uint8_t>(static_cast<uint32_t>(ParameterAsBits(p)) & ((1u << bits) - 1u));
}

// A record with the fixed frame laid and every setting and channel byte 0.
AnalogParameterRecord MakeAnalogRecord();

// Channel-area fillers for the parts a module type leaves unused.
void FillAnalogBytes(AnalogParameterRecord& record, uint32_t from, uint32_t count, uint8_t value);
void PutNoLimitPair(AnalogParameterRecord& record, uint32_t at);

// One (type, range) row of a module's channel table. `anyRange` rows match the type
// alone and their range parameter is never read. `extra` is a per-row nibble some
// modules need beside the code; `conversion` maps engineering units to raw counts for
// the modules that carry values.
struct ChannelRow {
    int8_t type;
    int8_t range;
    bool anyRange;
    uint8_t code;
    uint8_t extra;
    RangeRow conversion;
};

constexpr ChannelRow AnyRangeRow(int8_t type, uint8_t code, RangeRow conversion = {}) {
    return ChannelRow{type, 0, true, code, 0, conversion};
}
constexpr ChannelRow RangeRowOf(int8_t type, int8_t range, uint8_t code, RangeRow conversion = {},
                                uint8_t extra = 0) {
    return ChannelRow{type, range, false, code, extra, conversion};
}

// Looks up a channel by its type parameter and, unless the type takes any range, its
// range parameter (read only then). Null when either is not a valid code of the table.
const ChannelRow* LookUpChannel(std::span<const ChannelRow> table, double typeParam,
                                double rangeParam);

// Clamps `value` to the row and stores its raw value high byte first at record byte
// `at`. `value` receives the clamped value. False for a NaN the row would convert.
bool PutConvertedValue(AnalogParameterRecord& record, uint32_t at, double& value,
                       const RangeRow& row);

// Frames the record into the block and counts the module's bytes.
int16_t DeliverAnalogRecord(const ModuleDescriptor& descriptor, const ModuleIdentity& identity,
                            const AnalogParameterRecord& record, ParameterBlock& block,
                            ModuleIdentity& built);

}  // namespace tarsa::modules
