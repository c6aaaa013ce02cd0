// Type 10024: four resistance or resistance-thermometer inputs in the 35-word record.
#include "modules/ExtendedAnalogBuilders.h"
#include "modules/ExtendedAnalogRecord.h"

namespace tarsa::modules {

namespace {

enum class Measuring : uint8_t { kOff, kResistance, kThermometer };
struct KindRow {
    uint8_t kindByte;
    Measuring measuring;
};
constexpr KindRow kKinds[] = {
    {0, Measuring::kOff},         {4, Measuring::kResistance},  {5, Measuring::kResistance},
    {8, Measuring::kThermometer}, {9, Measuring::kThermometer},
};
constexpr int32_t kKindCount = sizeof kKinds / sizeof kKinds[0];

// Resistance ranges by range number: range byte and conversion (ohms).
struct ResistanceRow {
    uint8_t rangeByte;
    RangeRow row;
};
constexpr ResistanceRow kResistance[] = {
    {2, {0, 176.38, 0, 184.32}},  // 0 to 150 ohm
    {4, {0, 352.77, 0, 92.16}},   // 0 to 300 ohm
    {6, {0, 705.53, 0, 46.08}},   // 0 to 600 ohm
};
constexpr int32_t kResistanceCount = sizeof kResistance / sizeof kResistance[0];

// How a sensor group turns the caller's sensor option s into the low nibble of the
// option byte (and, in some groups, into the bounds).
enum class SensorRule : uint8_t {
    kFixed,       // nibble `zero`, bounds `zeroBounds`; s not read
    kDirect,      // nibble `zero` + s for s = 0..maxOption, else rejected
    kZeroOrOther  // s = 0: `zero` and `zeroBounds`; any other s: `other`, `otherBounds`
};
struct Bounds {
    double lower;
    double upper;
};
struct SensorGroup {
    SensorRule rule;
    uint8_t zero;
    uint8_t other;
    int32_t maxOption;
    Bounds zeroBounds;
    Bounds otherBounds;
};
constexpr SensorGroup kGroups[] = {
    {SensorRule::kDirect, 0x00, 0, 4, {-145, 155}, {-145, 155}},            // 0
    {SensorRule::kDirect, 0x00, 0, 4, {-243, 1000}, {-243, 1000}},          // 1
    {SensorRule::kZeroOrOther, 0x09, 0x08, 0, {-105, 295}, {-105, 295}},    // 2
    {SensorRule::kFixed, 0x0C, 0, 0, {-60, 180}, {-60, 180}},               // 3
    {SensorRule::kFixed, 0x0C, 0, 0, {-240, 312}, {-240, 312}},             // 4
    {SensorRule::kDirect, 0x08, 0, 2, {-105, 295}, {-105, 295}},            // 5
    {SensorRule::kZeroOrOther, 0x05, 0x04, 0, {-145, 155}, {-145, 155}},    // 6
    {SensorRule::kZeroOrOther, 0x05, 0x04, 0, {-273, 1295}, {-243, 1000}},  // 7
    {SensorRule::kZeroOrOther, 0x0B, 0x0D, 0, {-60, 180}, {-60, 180}},      // 8
    {SensorRule::kZeroOrOther, 0x0B, 0x0D, 0, {-60, 240}, {-240, 240}},     // 9
    {SensorRule::kFixed, 0x07, 0, 0, {-105, 212.4}, {-105, 212.4}},         // 10
};

// Sensor codes 0..35: range byte, counts per degree (100 or 10) and sensor group.
struct SensorCode {
    uint8_t rangeByte;
    uint8_t perDegree;
    uint8_t group;
};
constexpr SensorCode kSensors[] = {
    {0x00, 100, 0}, {0x07, 100, 0}, {0x08, 100, 0},  {0x09, 100, 0},  // 0-3
    {0x02, 10, 1},  {0x0B, 10, 1},  {0x04, 10, 1},   {0x05, 10, 1},   // 4-7
    {0x01, 100, 2}, {0x0D, 100, 2}, {0x11, 100, 2},  {0x13, 100, 2},  // 8-11
    {0x03, 10, 2},  {0x0C, 10, 2},  {0x10, 10, 2},   {0x12, 10, 2},   // 12-15
    {0x0E, 100, 3}, {0x0F, 10, 4},  {0x0A, 100, 5},  {0x06, 10, 5},   // 16-19
    {0x14, 100, 6}, {0x16, 100, 6}, {0x18, 100, 6},  {0x1A, 100, 6},  // 20-23
    {0x15, 10, 7},  {0x17, 10, 7},  {0x19, 10, 7},   {0x1B, 10, 7},   // 24-27
    {0x1C, 100, 8}, {0x1E, 100, 8}, {0x20, 100, 8},  {0x1D, 10, 9},   // 28-31
    {0x1F, 10, 9},  {0x21, 10, 9},  {0x22, 100, 10}, {0x23, 10, 10},  // 32-35
};
constexpr int32_t kSensorCount = sizeof kSensors / sizeof kSensors[0];

// Resolves the group with the caller's sensor option: low nibble and bounds. Where
// the group only tells 0 from the rest, the option is a flag; where it selects a
// nibble or is rejected, it is a code.
bool ResolveSensorGroup(const SensorGroup& group, double option, uint8_t& nibble, Bounds& bounds) {
    switch (group.rule) {
        case SensorRule::kFixed:
            nibble = group.zero;
            bounds = group.zeroBounds;
            return true;
        case SensorRule::kDirect: {
            int32_t s = 0;
            if (!ParameterAsCode(option, s) || s < 0 || s > group.maxOption) return false;
            nibble = static_cast<uint8_t>(group.zero + s);
            bounds = group.zeroBounds;
            return true;
        }
        case SensorRule::kZeroOrOther:
            if (ParameterFlag(option)) {
                nibble = group.other;
                bounds = group.otherBounds;
            } else {
                nibble = group.zero;
                bounds = group.zeroBounds;
            }
            return true;
    }
    return false;
}

}  // namespace

int16_t BuildAiResistanceBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                               ModuleIdentity& built) {
    const double* p = descriptor.P;
    const ExtendedModuleBytes module = ExtendedModuleSettings(descriptor, 11, ParameterFlag(p[32]));
    const bool limitsOn = ExtendedLimitsOn(descriptor);
    ExtendedChannelEntry entries[kExtendedChannels]{};
    for (uint32_t k = 0; k < kExtendedChannels; ++k) {
        ExtendedChannelEntry& e = entries[k];
        const uint8_t optionHigh = static_cast<uint8_t>((ParameterAsBits(p[33 + k]) << 4) & 0xFF);
        int32_t kind = 0;
        if (!ParameterAsCode(p[3 + k], kind) || kind < 0 || kind >= kKindCount) {
            return TARSA_ERR_ARGUMENT;
        }
        if (kKinds[kind].measuring == Measuring::kOff) {
            // Off: kind and range bytes 0, limit words 0; the option code still counts.
            e.option = optionHigh;
            continue;
        }
        int32_t code = 0;
        if (!ParameterAsCode(p[7 + k], code)) return TARSA_ERR_ARGUMENT;
        uint8_t nibble = 0;
        RangeRow row{};
        if (kKinds[kind].measuring == Measuring::kResistance) {
            if (code < 0 || code >= kResistanceCount) return TARSA_ERR_ARGUMENT;
            e.range = kResistance[code].rangeByte;
            row = kResistance[code].row;
        } else {
            if (code < 0 || code >= kSensorCount) return TARSA_ERR_ARGUMENT;
            const SensorCode& sensor = kSensors[code];
            Bounds bounds{};
            if (!ResolveSensorGroup(kGroups[sensor.group], p[37 + k], nibble, bounds)) {
                return TARSA_ERR_ARGUMENT;
            }
            e.range = sensor.rangeByte;
            row = RangeRow{bounds.lower, bounds.upper, 0, static_cast<double>(sensor.perDegree)};
        }
        e.kind = kKinds[kind].kindByte;
        e.option = static_cast<uint8_t>((optionHigh + nibble) & 0xFF);
        if (!ExtendedEntryLimits(descriptor, limitsOn, 16 + 4 * k, row, e)) {
            return TARSA_ERR_ARGUMENT;
        }
    }
    return DeliverExtendedRecord(descriptor, module, entries, block, built);
}

}  // namespace tarsa::modules
