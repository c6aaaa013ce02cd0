// Analog modules whose record carries channel codes and settings only: 8 inputs
// (10013), 8 outputs (10020), 4 inputs and 4 outputs (10021).
#include <span>

#include "modules/AnalogBuilders.h"
#include "modules/AnalogRecord.h"

namespace tarsa::modules {
namespace {

constexpr ModuleIdentity kAo8Identity{{0xE8, 0x25}, 0, 16};
constexpr ModuleIdentity kAi4Ao4Identity{{0xE5, 0x55}, 8, 8};

// 8-input module. `extra` is the channel's 4-bit setting packed two channels to a
// byte into record bytes 24-27 (the resistance rows need it; 0 elsewhere).
constexpr ChannelRow kAi8Channels[] = {
    AnyRangeRow(0, 0x00),          RangeRowOf(1, 0, 0x1B),         RangeRowOf(1, 1, 0x13),
    RangeRowOf(1, 2, 0x14),        RangeRowOf(1, 3, 0x16),         RangeRowOf(1, 4, 0x19),
    RangeRowOf(1, 5, 0x17),        RangeRowOf(1, 6, 0x18),         RangeRowOf(2, 0, 0x22),
    RangeRowOf(2, 1, 0x23),        RangeRowOf(2, 2, 0x24),         RangeRowOf(3, 0, 0x56),
    RangeRowOf(3, 1, 0x58),        RangeRowOf(4, 0, 0x90, {}, 4),  RangeRowOf(4, 1, 0x92, {}, 4),
    RangeRowOf(4, 2, 0x91, {}, 8), RangeRowOf(4, 3, 0x93, {}, 8),  RangeRowOf(4, 4, 0x9A, {}, 8),
    RangeRowOf(4, 5, 0x96, {}, 8), RangeRowOf(4, 6, 0x9A, {}, 10), RangeRowOf(4, 7, 0x96, {}, 10),
};
// Module-wide settings of the 8-input module, indexed by the parameter's integer.
constexpr uint8_t kAi8ConversionCodes[] = {0x00, 0x08, 0x10};  // record byte 14, P[0]
constexpr uint8_t kAi8FilterCodes[] = {0x01, 0x02};            // record byte 15, P[1]

constexpr ChannelRow kAo8Channels[] = {
    AnyRangeRow(0, 0x00),   RangeRowOf(1, 0, 0x17), RangeRowOf(1, 1, 0x18), RangeRowOf(1, 2, 0x19),
    RangeRowOf(2, 0, 0x22), RangeRowOf(2, 1, 0x23), RangeRowOf(2, 2, 0x24),
};

constexpr ChannelRow kAi4Ao4Inputs[] = {
    AnyRangeRow(0, 0x00),   RangeRowOf(1, 0, 0x14), RangeRowOf(1, 1, 0x15),
    RangeRowOf(1, 2, 0x18), RangeRowOf(1, 3, 0x19), RangeRowOf(1, 4, 0x1C),
    RangeRowOf(2, 0, 0x21), RangeRowOf(2, 1, 0x22), RangeRowOf(2, 2, 0x23),
};
constexpr ChannelRow kAi4Ao4Outputs[] = {
    AnyRangeRow(0, 0x00),
    RangeRowOf(1, 0, 0x18),
    RangeRowOf(1, 1, 0x19),
};

using enum FieldForm;
using analog::kChannelArea;
using analog::kFrameFields;

// Record byte 24 + n holds the extra values of channels 2n (high nibble) and 2n + 1.
constexpr uint32_t kAi8ExtraValues = 24;
constexpr auto kAi8Fields =
    Fields(kFrameFields, Field(analog::kSettingC, kByte, "conversion setting (P[0])"),
           Field(analog::kSettingD, kByte, "filter setting (P[1])"),
           Series<8>(kChannelArea, 1, kByte, "channel # code"),
           Series<4>(kAi8ExtraValues, 1, kByte, "extra values of channel pair #"));
constexpr auto kAo8Fields =
    Fields(kFrameFields, Field(analog::kSettingA, kByte, "setting (low 8 bits of P[1])"),
           Field(analog::kSettingC, kByte, "0x40 when P[0] is set"),
           Field(analog::kSettingD, kByte, "channel flags (bit i from P[18+i])"),
           Series<8>(kChannelArea, 1, kByte, "channel # code"));
// Record bytes 24-25: the module's 16-bit setting, one above P[23].
constexpr uint32_t kAi4Ao4Setting16 = 24;
constexpr auto kAi4Ao4Fields =
    Fields(kFrameFields, Field(analog::kSettingA, kByte, "setting (low 8 bits of P[1])"),
           Field(analog::kSettingB, kByte, "setting (low 4 bits of P[2])"),
           Field(analog::kSettingC, kByte, "P[0] in bits 6-7, input flags P[19..22] in bits 0-3"),
           Series<4>(kChannelArea, 1, kByte, "input # code"),
           Series<4>(kChannelArea + 4, 1, kByte, "output # code"),
           Field(kAi4Ao4Setting16, kWordLowFirst, "setting P[23] + 1"));

bool SettingCode(double p, std::span<const uint8_t> codes, uint8_t& out) {
    int32_t index = 0;
    if (!ParameterAsCode(p, index) || index < 0 || static_cast<uint32_t>(index) >= codes.size()) {
        return false;
    }
    out = codes[static_cast<uint32_t>(index)];
    return true;
}

}  // namespace

BlockFieldTable Ai8Fields() {
    return kAi8Fields;
}
BlockFieldTable Ao8Fields() {
    return kAo8Fields;
}
BlockFieldTable Ai4Ao4Fields() {
    return kAi4Ao4Fields;
}

int16_t BuildAi8Block(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built) {
    const double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    if (!SettingCode(p[0], kAi8ConversionCodes, record.bytes[analog::kSettingC])) {
        return TARSA_ERR_ARGUMENT;
    }
    if (!SettingCode(p[1], kAi8FilterCodes, record.bytes[analog::kSettingD])) {
        return TARSA_ERR_ARGUMENT;
    }
    uint8_t extra[8] = {};
    for (uint32_t i = 0; i < 8; ++i) {
        const ChannelRow* row = LookUpChannel(kAi8Channels, p[2 + i], p[10 + i]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + i] = row->code;
        extra[i] = row->extra;
    }
    for (uint32_t pair = 0; pair < 4; ++pair) {
        record.bytes[kAi8ExtraValues + pair] =
            static_cast<uint8_t>(extra[2 * pair] << 4 | (extra[2 * pair + 1] & 0x0F));
    }
    return DeliverAnalogRecord(descriptor, analog::kAi8Identity, record, block, built);
}

int16_t BuildAo8Block(ModuleDescriptor& descriptor, ParameterBlock& block, ModuleIdentity& built) {
    const double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    record.bytes[analog::kSettingA] = ParameterLowBits(p[1], 8);
    record.bytes[analog::kSettingC] = ParameterFlag(p[0]) ? 0x40 : 0x00;
    for (uint32_t i = 0; i < 8; ++i) {
        const ChannelRow* row = LookUpChannel(kAo8Channels, p[2 + i], p[10 + i]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + i] = row->code;
        if (ParameterFlag(p[18 + i])) record.bytes[analog::kSettingD] |= 1u << i;
    }
    return DeliverAnalogRecord(descriptor, kAo8Identity, record, block, built);
}

int16_t BuildAi4Ao4Block(ModuleDescriptor& descriptor, ParameterBlock& block,
                         ModuleIdentity& built) {
    const double* p = descriptor.P;
    AnalogParameterRecord record = MakeAnalogRecord();
    record.bytes[analog::kSettingA] = ParameterLowBits(p[1], 8);
    record.bytes[analog::kSettingB] = ParameterLowBits(p[2], 4);
    uint8_t setting = static_cast<uint8_t>(ParameterLowBits(p[0], 2) << 6);
    for (uint32_t i = 0; i < 4; ++i) {
        if (ParameterFlag(p[19 + i])) setting |= static_cast<uint8_t>(1u << i);
    }
    record.bytes[analog::kSettingC] = setting;
    for (uint32_t i = 0; i < 4; ++i) {
        const ChannelRow* row = LookUpChannel(kAi4Ao4Inputs, p[3 + i], p[11 + i]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + i] = row->code;
    }
    for (uint32_t i = 0; i < 4; ++i) {
        const ChannelRow* row = LookUpChannel(kAi4Ao4Outputs, p[7 + i], p[15 + i]);
        if (row == nullptr) return TARSA_ERR_ARGUMENT;
        record.bytes[analog::kChannelArea + 4 + i] = row->code;
    }
    // The module takes this setting one above the caller's number, in 16 bits.
    const uint32_t setting16 = static_cast<uint32_t>(ParameterAsBits(p[23])) + 1u;
    PutLowFirst(record.bytes + kAi4Ao4Setting16, static_cast<uint16_t>(setting16 & 0xFFFF));
    return DeliverAnalogRecord(descriptor, kAi4Ao4Identity, record, block, built);
}

}  // namespace tarsa::modules
