// Type 10023: four voltage or current inputs in the 35-word record.
#include "modules/ExtendedAnalogBuilders.h"
#include "modules/ExtendedAnalogRecord.h"

namespace tarsa::modules {

namespace {

// One measuring range: the caller's (kind, range) numbers, the module's range byte and
// the conversion. Live-zero ranges count from their start (1 V, 4 mA), so that every
// nominal range maps onto 0..27648 and the overrange stays inside 16 bits.
struct VoltCurrentRow {
    int32_t kind;
    int32_t range;
    uint8_t rangeByte;
    RangeRow row;
};
constexpr VoltCurrentRow kRows[] = {
    {1, 0, 6, {-5.88, 5.88, 0, 5529.6}},      // -5 to 5 V
    {1, 1, 7, {0.296, 5.704, 1, 6912}},       // 1 to 5 V
    {1, 2, 9, {-11.759, 11.759, 0, 2764.8}},  // -10 to 10 V
    {2, 0, 2, {-3.519, 23.518, 0, 1382.4}},   // 0 to 20 mA
    {2, 1, 3, {1.185, 22.814, 4, 1728}},      // 4 to 20 mA
    {2, 2, 4, {-23.518, 23.518, 0, 1382.4}},  // -20 to 20 mA
};

const VoltCurrentRow* FindRow(int32_t kind, int32_t range) {
    for (const VoltCurrentRow& r : kRows) {
        if (r.kind == kind && r.range == range) return &r;
    }
    return nullptr;
}

}  // namespace

int16_t BuildAiVoltCurrentBlock(ModuleDescriptor& descriptor, ParameterBlock& block,
                                ModuleIdentity& built) {
    const double* p = descriptor.P;
    const ExtendedModuleBytes module = ExtendedModuleSettings(descriptor, 11, false);
    const bool limitsOn = ExtendedLimitsOn(descriptor);
    ExtendedChannelEntry entries[kExtendedChannels]{};
    for (uint32_t k = 0; k < kExtendedChannels; ++k) {
        ExtendedChannelEntry& e = entries[k];
        int32_t kind = 0;
        if (!ParameterAsCode(p[3 + k], kind)) return TARSA_ERR_ARGUMENT;
        const VoltCurrentRow* row = nullptr;
        if (kind != 0) {
            int32_t range = 0;
            if (!ParameterAsCode(p[7 + k], range)) return TARSA_ERR_ARGUMENT;
            row = FindRow(kind, range);
            if (row == nullptr) return TARSA_ERR_ARGUMENT;
        }
        e.kind = static_cast<uint8_t>(kind);
        e.range = row != nullptr ? row->rangeByte : 0;
        e.option = static_cast<uint8_t>((ParameterAsBits(p[16 + k]) << 4) & 0xFF);
        // An off entry keeps four zero limit words, limits on or not.
        if (row != nullptr && !ExtendedEntryLimits(descriptor, limitsOn, 20 + 4 * k, row->row, e)) {
            return TARSA_ERR_ARGUMENT;
        }
    }
    return DeliverExtendedRecord(descriptor, module, entries, block, built);
}

}  // namespace tarsa::modules
