// Analog input modules whose record carries channel-group codes and limit values:
// 8 inputs in 4 groups (10001/10016, 10019, 10028) and 2 inputs in one group
// (10022). Limits come in the group's engineering unit and are sent as raw counts,
// or as the no-limit markers 0x7FFF / 0x8000.
#include <array>
#include <cstddef>
#include <span>

#include "modules/AnalogBuilders.h"
#include "modules/AnalogRecord.h"

namespace tarsa::modules {
namespace {

constexpr ModuleIdentity kAi2Identity{{0xC3, 0x15}, 4, 0};

// Conversions {lower, upper, start of the span, factor}. Bounds reach into the
// overrange; voltage, current and resistance map the nominal span onto 27648,
// temperatures count 0.01 or 0.1 degree. The live-zero rows count from 1 V and 4 mA.
constexpr RangeRow kOff{0, 0, 0, 0};
constexpr RangeRow k80mV{-94.07, 94.07, 0, 345.6};
constexpr RangeRow k250mV{-293.97, 293.97, 0, 110.592};
constexpr RangeRow k500mV{-587.94, 587.94, 0, 55.296};
constexpr RangeRow k1V{-1.1759, 1.1759, 0, 27648};
constexpr RangeRow k2V5{-2.9398, 2.9398, 0, 11059.2};
constexpr RangeRow k5V{-5.88, 5.879, 0, 5529.6};
constexpr RangeRow k1To5V{0.296, 5.704, 1, 6912};
constexpr RangeRow k10V{-11.759, 11.759, 0, 2764.8};
constexpr RangeRow k3mA2{-3.763, 3.7628, 0, 8640};
constexpr RangeRow k10mA{-11.759, 11.759, 0, 2764.8};
constexpr RangeRow k0To20mA{-3.519, 23.518, 0, 1382.4};
constexpr RangeRow k4To20mA{1.185, 22.814, 4, 1728};
constexpr RangeRow k20mA{-23.518, 23.518, 0, 1382.4};
constexpr RangeRow k150Ohm{0, 176.38, 0, 184.32};
constexpr RangeRow k300Ohm{0, 352.77, 0, 92.16};
constexpr RangeRow k600Ohm{0, 705.53, 0, 46.08};
constexpr RangeRow kRtd0{-145, 155, 0, 100};
constexpr RangeRow kRtd1{-105, 295, 0, 100};
constexpr RangeRow kRtd2{-243, 1000, 0, 10};
constexpr RangeRow kRtd3{-105, 295, 0, 10};
constexpr RangeRow kTcN{-270, 1300, 0, 10};
constexpr RangeRow kTcE{-270, 1000, 0, 10};
constexpr RangeRow kTcJ{-210, 1200, 0, 10};
constexpr RangeRow kTcL{-200, 900, 0, 10};
constexpr RangeRow kTcK{-270, 1372, 0, 10};

constexpr ChannelRow kFullTable[] = {
    AnyRangeRow(0, 0x00, kOff),
    RangeRowOf(1, 0, 0x11, k80mV),
    RangeRowOf(1, 1, 0x12, k250mV),
    RangeRowOf(1, 2, 0x13, k500mV),
    RangeRowOf(1, 3, 0x14, k1V),
    RangeRowOf(1, 4, 0x15, k2V5),
    RangeRowOf(1, 5, 0x16, k5V),
    RangeRowOf(1, 6, 0x17, k1To5V),
    RangeRowOf(1, 7, 0x19, k10V),
    RangeRowOf(2, 0, 0x20, k3mA2),
    RangeRowOf(2, 1, 0x21, k10mA),
    RangeRowOf(2, 2, 0x22, k0To20mA),
    RangeRowOf(2, 3, 0x23, k4To20mA),
    RangeRowOf(2, 4, 0x24, k20mA),
    AnyRangeRow(3, 0x33, k4To20mA),
    RangeRowOf(4, 0, 0x42, k150Ohm),
    RangeRowOf(4, 1, 0x44, k300Ohm),
    RangeRowOf(4, 2, 0x46, k600Ohm),
    RangeRowOf(5, 0, 0x80, kRtd0),
    RangeRowOf(5, 1, 0x81, kRtd1),
    RangeRowOf(5, 2, 0x82, kRtd2),
    RangeRowOf(5, 3, 0x83, kRtd3),
    // Thermocouples of four kinds (high nibble), ranges N, E, J, L, K (low nibble).
    RangeRowOf(6, 0, 0xA1, kTcN),
    RangeRowOf(6, 1, 0xA2, kTcE),
    RangeRowOf(6, 2, 0xA5, kTcJ),
    RangeRowOf(6, 3, 0xA6, kTcL),
    RangeRowOf(6, 4, 0xA8, kTcK),
    RangeRowOf(7, 0, 0xB1, kTcN),
    RangeRowOf(7, 1, 0xB2, kTcE),
    RangeRowOf(7, 2, 0xB5, kTcJ),
    RangeRowOf(7, 3, 0xB6, kTcL),
    RangeRowOf(7, 4, 0xB8, kTcK),
    RangeRowOf(8, 0, 0xD1, kTcN),
    RangeRowOf(8, 1, 0xD2, kTcE),
    RangeRowOf(8, 2, 0xD5, kTcJ),
    RangeRowOf(8, 3, 0xD6, kTcL),
    RangeRowOf(8, 4, 0xD8, kTcK),
    RangeRowOf(9, 0, 0xE1, kTcN),
    RangeRowOf(9, 1, 0xE2, kTcE),
    RangeRowOf(9, 2, 0xE5, kTcJ),
    RangeRowOf(9, 3, 0xE6, kTcL),
    RangeRowOf(9, 4, 0xE8, kTcK),
};

constexpr ChannelRow kLimitPairTable[] = {
    AnyRangeRow(0, 0x00, kOff),       RangeRowOf(1, 0, 0x16, k5V),
    RangeRowOf(1, 1, 0x17, k1To5V),   RangeRowOf(1, 2, 0x19, k10V),
    RangeRowOf(2, 0, 0x22, k0To20mA), RangeRowOf(2, 1, 0x23, k4To20mA),
    RangeRowOf(2, 2, 0x24, k20mA),
};

// This module numbers its ranges in its own order, and its deactivated groups
// accept limits up to the markers (clamped there, sent as 0).
constexpr ChannelRow kBasicTable[] = {
    AnyRangeRow(0, 0x00, {-9999, 9999, 0, 0}),
    RangeRowOf(1, 0, 0x19, k10V),
    RangeRowOf(1, 1, 0x16, k5V),
    RangeRowOf(1, 2, 0x14, k1V),
    RangeRowOf(1, 3, 0x17, k1To5V),
    RangeRowOf(2, 0, 0x24, k20mA),
    RangeRowOf(2, 1, 0x22, k0To20mA),
    RangeRowOf(2, 2, 0x23, k4To20mA),
    AnyRangeRow(3, 0x33, k4To20mA),
};

// How a limit slot recognises the caller's "no limit" values 9999 and -9999.
enum class Marker : uint8_t {
    kNever,      // converted like any value
    kTruncates,  // the limit truncates to +-9999
    kExact,      // the limit equals +-9999.0
};

// One limit slot: which group's row converts it, which parameter it comes from, where
// it lands in the record, and how it looks for the no-upper and no-lower markers.
struct LimitSlot {
    uint8_t group;
    uint8_t param;
    uint8_t at;
    Marker noUpper;
    Marker noLower;
};

constexpr LimitSlot kGroupLimits[] = {
    {0, 16, 20, Marker::kTruncates, Marker::kTruncates},
    {1, 17, 22, Marker::kTruncates, Marker::kTruncates},
    {2, 18, 24, Marker::kTruncates, Marker::kTruncates},
    {3, 19, 26, Marker::kTruncates, Marker::kTruncates},
};
constexpr LimitSlot kBasicLimits[] = {
    {0, 16, 20, Marker::kExact, Marker::kExact},
    {1, 17, 22, Marker::kExact, Marker::kExact},
    {2, 18, 24, Marker::kExact, Marker::kExact},
    {3, 19, 26, Marker::kExact, Marker::kExact},
};
// Upper then lower limit of groups 0 and 1; groups 2 and 3 have none.
constexpr LimitSlot kPairLimits[] = {
    {0, 16, 20, Marker::kTruncates, Marker::kNever},
    {0, 17, 22, Marker::kNever, Marker::kTruncates},
    {1, 18, 24, Marker::kTruncates, Marker::kNever},
    {1, 19, 26, Marker::kNever, Marker::kTruncates},
};
// The 2-input module's upper and lower slot (its parameters are ordered first).
constexpr LimitSlot kAi2Upper{0, 0, 20, Marker::kTruncates, Marker::kNever};
constexpr LimitSlot kAi2Lower{0, 0, 22, Marker::kNever, Marker::kTruncates};
// What the 2-input module puts into the channel area it does not use.
constexpr uint32_t kAi2Filler = 17;
constexpr uint32_t kAi2NoLimitPair = 24;

using enum FieldForm;
using analog::kChannelArea;
using analog::kFrameFields;

// A slot that looks for both markers holds the group's one limit; the others are named
// after the marker they look for.
template <size_t n>
constexpr std::array<BlockField, n> LimitFields(const LimitSlot (&slots)[n]) {
    std::array<BlockField, n> fields{};
    for (size_t i = 0; i < n; ++i) {
        const LimitSlot& s = slots[i];
        const char* name = s.noUpper != Marker::kNever && s.noLower != Marker::kNever
                               ? "group # limit (raw)"
                           : s.noUpper != Marker::kNever ? "group # upper limit (raw)"
                                                         : "group # lower limit (raw)";
        fields[i] = {RecordByte(s.at), kWordHighFirst, static_cast<int8_t>(s.group), name};
    }
    return fields;
}

constexpr auto kAi8InputFields =
    Fields(kFrameFields, Field(analog::kSettingA, kByte, "setting (low 4 bits of P[1])"),
           Field(analog::kSettingB, kByte, "setting (low 4 bits of P[2])"),
           Field(analog::kSettingC, kByte, "P[0] in bits 6-7"),
           Field(analog::kSettingD, kByte, "group mask (2 bits per group from P[12+g])"),
           Series<4>(kChannelArea, 1, kByte, "group # code"));
constexpr auto kAi8GroupFields = Fields(kAi8InputFields, LimitFields(kGroupLimits));
constexpr auto kAi8BasicFields = Fields(kAi8InputFields, LimitFields(kBasicLimits));
constexpr auto kAi8LimitPairFields = Fields(kAi8InputFields, LimitFields(kPairLimits));
constexpr auto kAi2Fields =
    Fields(kFrameFields, Field(analog::kSettingA, kByte, "setting (low bit of P[1])"),
           Field(analog::kSettingB, kByte, "setting (low bit of P[2])"),
           Field(analog::kSettingC, kByte, "P[0] in bits 6-7"),
           Field(analog::kSettingD, kByte, "0xA8 + low 2 bits of P[5]"),
           Series<1>(kChannelArea, 1, kByte, "group # code"),
           Series<3>(kAi2Filler, 1, kByte, "filler 0x19"), LimitFields({kAi2Upper, kAi2Lower}),
           Field(kAi2NoLimitPair, kWordHighFirst, "filler: no upper limit"),
           Field(kAi2NoLimitPair + 2, kWordHighFirst, "filler: no lower limit"));

bool IsNoUpper(double v, Marker m) {
    if (m == Marker::kExact) return v == kNoUpperMarker;
    return m == Marker::kTruncates && v >= kNoUpperMarker && v < kNoUpperMarker + 1;
}
bool IsNoLower(double v, Marker m) {
    if (m == Marker::kExact) return v == kNoLowerMarker;
    return m == Marker::kTruncates && v <= kNoLowerMarker && v > kNoLowerMarker - 1;
}

// A marker is stored as is and leaves the value untouched; anything else is clamped
// (into `value`) and converted. False for a NaN that the row would convert.
bool PutLimit(AnalogParameterRecord& record, const LimitSlot& slot, double& value,
              const RangeRow& row) {
    if (IsNoUpper(value, slot.noUpper)) {
        PutHighFirst(record.bytes + slot.at, kNoUpperLimit);
        return true;
    }
    if (IsNoLower(value, slot.noLower)) {
        PutHighFirst(record.bytes + slot.at, kNoLowerLimit);
        return true;
    }
    return PutConvertedValue(record, slot.at, value, row);
}

struct Ai8InputModule {
    std::span<const ChannelRow> table;
    std::span<const LimitSlot> limits;
};

// The three 8-input modules: group g takes its type from P[3+g], its range from
// P[7+g], its mask bits from P[12+g]; limits write their clamped values back.
int16_t BuildAi8Inputs(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built,
                       const Ai8InputModule& module) {
    double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    record.bytes[analog::kSettingA] = ParameterLowBits(p[1], 4);
    record.bytes[analog::kSettingB] = ParameterLowBits(p[2], 4);
    uint8_t groupMask = 0;
    for (uint32_t g = 0; g < 4; ++g) {
        const ChannelRow* row = LookUpChannel(module.table, p[3 + g], p[7 + g]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + g] = row->code;
        if (row->type != 0) {
            groupMask |= static_cast<uint8_t>(ParameterLowBits(p[12 + g], 2) << (2 * g));
        }
        for (const LimitSlot& slot : module.limits) {
            if (slot.group != g) continue;
            if (!PutLimit(record, slot, p[slot.param], row->conversion)) {
                return TARSA_ERR_ARGUMENT;
            }
        }
    }
    record.bytes[analog::kSettingC] = static_cast<uint8_t>(ParameterLowBits(p[0], 2) << 6);
    record.bytes[analog::kSettingD] = groupMask;
    return DeliverAnalogRecord(descriptor, analog::kAi8Identity, record, block, built);
}

}  // namespace

BlockFieldTable Ai8GroupFields() {
    return kAi8GroupFields;
}
BlockFieldTable Ai8LimitPairFields() {
    return kAi8LimitPairFields;
}
BlockFieldTable Ai8BasicFields() {
    return kAi8BasicFields;
}
BlockFieldTable Ai2Fields() {
    return kAi2Fields;
}

int16_t BuildAi8GroupBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                           ModuleIdentity& built) {
    return BuildAi8Inputs(descriptor, block, built, {kFullTable, kGroupLimits});
}

int16_t BuildAi8LimitPairBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                               ModuleIdentity& built) {
    return BuildAi8Inputs(descriptor, block, built, {kLimitPairTable, kPairLimits});
}

int16_t BuildAi8BasicBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                           ModuleIdentity& built) {
    return BuildAi8Inputs(descriptor, block, built, {kBasicTable, kBasicLimits});
}

int16_t BuildAi2Block(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built) {
    const double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    record.bytes[analog::kSettingA] = ParameterLowBits(p[1], 1);
    record.bytes[analog::kSettingB] = ParameterLowBits(p[2], 1);
    record.bytes[analog::kSettingC] = static_cast<uint8_t>(ParameterLowBits(p[0], 2) << 6);
    record.bytes[analog::kSettingD] = static_cast<uint8_t>(0xA8 + ParameterLowBits(p[5], 2));
    const ChannelRow* row = LookUpChannel(kFullTable, p[3], p[4]);
    if (row == nullptr) return TARSA_ERR_ARGUMENT;
    record.bytes[analog::kChannelArea] = row->code;
    FillAnalogBytes(record, kAi2Filler, 3, analog::kFiller);
    PutNoLimitPair(record, kAi2NoLimitPair);
    // The caller may give the two limits in either order; only copies are clamped.
    double upper = p[6] >= p[7] ? p[6] : p[7];
    double lower = p[6] >= p[7] ? p[7] : p[6];
    if (!PutLimit(record, kAi2Upper, upper, row->conversion)) return TARSA_ERR_ARGUMENT;
    if (!PutLimit(record, kAi2Lower, lower, row->conversion)) return TARSA_ERR_ARGUMENT;
    return DeliverAnalogRecord(descriptor, kAi2Identity, record, block, built);
}

}  // namespace tarsa::modules
