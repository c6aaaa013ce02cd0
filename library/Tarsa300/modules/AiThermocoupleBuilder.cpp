// Type 10025: four thermocouple inputs in the 35-word record.
#include "modules/ExtendedAnalogBuilders.h"
#include "modules/ExtendedAnalogRecord.h"

namespace tarsa::modules {

namespace {

// Kind byte per measuring kind 1..4 (0 = entry off).
constexpr uint8_t kKindByte[] = {0x00, 0x0D, 0x0E, 0x0A, 0x0B};

// Bounds per thermocouple type number (the range byte is the number itself); the
// module counts tenths of a degree Celsius.
constexpr double kTenthsPerDegree = 10;
struct TypeBounds {
    double lower;
    double upper;
};
constexpr TypeBounds kTypes[] = {
    {45, 1802},    // 0
    {-270, 1300},  // 1: N
    {-270, 1000},  // 2: E
    {-50, 1768},   // 3: R or S
    {-50, 1768},   // 4: R or S
    {-210, 1200},  // 5: J
    {-200, 900},   // 6: L
    {-270, 400},   // 7: T
    {-270, 1372},  // 8: K
    {-200, 600},   // 9: U
    {0, 1530},     // 10
    {-200, 1050},  // 11
};
constexpr int32_t kTypeCount = sizeof kTypes / sizeof kTypes[0];
constexpr int32_t kKindCount = sizeof kKindByte;

// Option codes 0..3 select bits 4 and 5; the module defines no other.
constexpr int32_t kOptionCodes = 4;
constexpr uint8_t kOptionFlag = 0x40;

}  // namespace

int16_t BuildAiThermocoupleBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                                 ModuleIdentity& built) {
    const double* p = descriptor.P;
    const ExtendedModuleBytes module = ExtendedModuleSettings(descriptor, 32, ParameterFlag(p[11]));
    const bool limitsOn = ExtendedLimitsOn(descriptor);
    // An off entry's bytes and limit words stay 0.
    ExtendedChannelEntry entries[kExtendedChannels]{};
    for (uint32_t k = 0; k < kExtendedChannels; ++k) {
        ExtendedChannelEntry& e = entries[k];
        int32_t kind = 0;
        if (!ParameterAsCode(p[3 + k], kind) || kind < 0 || kind >= kKindCount) {
            return TARSA_ERR_ARGUMENT;
        }
        if (kind == 0) continue;
        int32_t type = 0;
        if (!ParameterAsCode(p[7 + k], type) || type < 0 || type >= kTypeCount) {
            return TARSA_ERR_ARGUMENT;
        }
        int32_t optionCode = 0;
        if (!ParameterAsCode(p[33 + k], optionCode) || optionCode < 0 ||
            optionCode >= kOptionCodes) {
            return TARSA_ERR_ARGUMENT;
        }
        e.kind = kKindByte[kind];
        e.range = static_cast<uint8_t>(type);
        e.option = static_cast<uint8_t>(optionCode << 4);
        if (ParameterFlag(p[37 + k])) e.option |= kOptionFlag;
        const RangeRow row{kTypes[type].lower, kTypes[type].upper, 0, kTenthsPerDegree};
        if (!ExtendedEntryLimits(descriptor, limitsOn, 16 + 4 * k, row, e)) {
            return TARSA_ERR_ARGUMENT;
        }
    }
    return DeliverExtendedRecord(descriptor, module, entries, block, built);
}

}  // namespace tarsa::modules
