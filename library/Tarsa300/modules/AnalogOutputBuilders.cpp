// Analog output modules whose record carries a substitute value per channel: 4
// outputs (10000, 10027) and 2 outputs (10026). Values come in volts or milliamperes,
// are clamped to the range (the clamped value goes back to the caller) and sent as
// raw counts, nominal full scale 27648.
#include "modules/AnalogBuilders.h"
#include "modules/AnalogRecord.h"

namespace tarsa::modules {
namespace {

constexpr ModuleIdentity kAo4Identity{{0xE0, 0x25}, 0, 8};
constexpr ModuleIdentity kAo2Identity{{0xD8, 0x25}, 0, 4};

// Rows: code, {lower, upper, start of the span, factor}. The live-zero rows count
// from 1 V and 4 mA so that their span maps onto 0..27648 like the others.
constexpr ChannelRow kAo4Channels[] = {
    AnyRangeRow(0, 0x00, {0, 0, 0, 0}),           RangeRowOf(1, 0, 0x17, {1, 5, 1, 6912}),
    RangeRowOf(1, 1, 0x18, {0, 10, 0, 2764.8}),   RangeRowOf(1, 2, 0x19, {-10, 10, 0, 2764.8}),
    RangeRowOf(2, 0, 0x22, {0, 20, 0, 1382.4}),   RangeRowOf(2, 1, 0x23, {4, 20, 4, 1728}),
    RangeRowOf(2, 2, 0x24, {-20, 20, 0, 1382.4}),
};

// The 2-output module accepts values into the overrange, except for 0 to 10 V.
constexpr ChannelRow kAo2Channels[] = {
    AnyRangeRow(0, 0x00, {0, 0, 0, 0}),
    RangeRowOf(1, 0, 0x17, {0.296, 5.704, 1, 6912}),
    RangeRowOf(1, 1, 0x18, {0, 10, 0, 2764.8}),
    RangeRowOf(1, 2, 0x19, {-11.759, 11.759, 0, 2764.8}),
    RangeRowOf(2, 0, 0x22, {-3.519, 23.518, 0, 1382.4}),
    RangeRowOf(2, 1, 0x23, {1.185, 22.814, 4, 1728}),
    RangeRowOf(2, 2, 0x24, {-23.518, 23.518, 0, 1382.4}),
};

// Per-channel behaviour codes of the 4-output module (record byte 15): only code 1
// sets the channel's bit; 0 and 2 are valid and leave it clear.
constexpr bool kAo4BehaviourBit[] = {false, true, false};

// Each channel's raw value, high byte first, from record byte 20 on.
constexpr uint32_t kValueArea = 20;
// The 2-output module fills the two unused code bytes.
constexpr uint32_t kAo2Filler = 18;

using enum FieldForm;
using analog::kChannelArea;
using analog::kFrameFields;

constexpr auto kAo4Fields =
    Fields(kFrameFields, Field(analog::kSettingA, kByte, "setting (low 4 bits of P[1])"),
           Field(analog::kSettingC, kByte, "0x40 when P[0] is not 0"),
           Field(analog::kSettingD, kByte, "channel behaviour bits (bit i from P[10+i])"),
           Series<4>(kChannelArea, 1, kByte, "channel # code"),
           Series<4>(kValueArea, 2, kWordHighFirst, "channel # output value (raw)"));
constexpr auto kAo2Fields =
    Fields(kFrameFields, Field(analog::kSettingA, kByte, "setting (low 2 bits of P[1])"),
           Field(analog::kSettingC, kByte, "0x40 when P[0] is set"),
           Field(analog::kSettingD, kByte, "channel bits (bit i when P[6+i] is 1)"),
           Series<2>(kChannelArea, 1, kByte, "channel # code"),
           Series<2>(kAo2Filler, 1, kByte, "filler 0x19"),
           Series<2>(kValueArea, 2, kWordHighFirst, "channel # output value (raw)"));

}  // namespace

BlockFieldTable Ao4Fields() {
    return kAo4Fields;
}
BlockFieldTable Ao2Fields() {
    return kAo2Fields;
}

int16_t BuildAo4Block(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built) {
    double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    // This module tests the double itself, so 0.5 enables.
    record.bytes[analog::kSettingC] = p[0] != 0.0 ? 0x40 : 0x00;
    for (uint32_t i = 0; i < 4; ++i) {
        int32_t code = 0;
        if (!ParameterAsCode(p[10 + i], code) || code < 0 || code > 2) return TARSA_ERR_ARGUMENT;
        if (kAo4BehaviourBit[code])
            record.bytes[analog::kSettingD] |= static_cast<uint8_t>(1u << i);
    }
    record.bytes[analog::kSettingA] = ParameterLowBits(p[1], 4);
    for (uint32_t i = 0; i < 4; ++i) {
        const ChannelRow* row = LookUpChannel(kAo4Channels, p[2 + i], p[6 + i]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + i] = row->code;
        if (!PutConvertedValue(record, kValueArea + 2 * i, p[14 + i], row->conversion)) {
            return TARSA_ERR_ARGUMENT;
        }
    }
    return DeliverAnalogRecord(descriptor, kAo4Identity, record, block, built);
}

int16_t BuildAo2Block(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built) {
    double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    record.bytes[analog::kSettingA] = ParameterLowBits(p[1], 2);
    record.bytes[analog::kSettingC] = ParameterFlag(p[0]) ? 0x40 : 0x00;
    for (uint32_t i = 0; i < 2; ++i) {
        if (ParameterAsBits(p[6 + i]) == 1) {
            record.bytes[analog::kSettingD] |= static_cast<uint8_t>(1u << i);
        }
    }
    FillAnalogBytes(record, kAo2Filler, 2, analog::kFiller);
    for (uint32_t i = 0; i < 2; ++i) {
        const ChannelRow* row = LookUpChannel(kAo2Channels, p[2 + i], p[4 + i]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + i] = row->code;
        if (!PutConvertedValue(record, kValueArea + 2 * i, p[8 + i], row->conversion)) {
            return TARSA_ERR_ARGUMENT;
        }
    }
    return DeliverAnalogRecord(descriptor, kAo2Identity, record, block, built);
}

}  // namespace tarsa::modules
