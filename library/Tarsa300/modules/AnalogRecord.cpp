// The 14-word analog parameter record shared by the first-generation analog modules.
#include "modules/AnalogRecord.h"

namespace tarsa::modules {

// Lays, fills and delivers the record the analog builders send. A builder starts from
// MakeAnalogRecord, which zeroes the 28 bytes before writing the fixed frame. It then looks up
// each channel's row, stores the row's code itself and uses the row's conversion for limits or
// output values. DeliverAnalogRecord comes last and passes the bytes on with the module's
// identity.
AnalogParameterRecord MakeAnalogRecord() {
    AnalogParameterRecord record{};
    for (const analog::FrameWord& word : analog::kFrame)
        PutLowFirst(record.bytes + word.at, word.value);
    return record;
}

void FillAnalogBytes(AnalogParameterRecord& record, uint32_t from, uint32_t count, uint8_t value) {
    for (uint32_t i = 0; i < count && from + i < analog::kRecordSize; ++i) {
        record.bytes[from + i] = value;
    }
}

void PutNoLimitPair(AnalogParameterRecord& record, uint32_t at) {
    PutHighFirst(record.bytes + at, kNoUpperLimit);
    PutHighFirst(record.bytes + at + 2, kNoLowerLimit);
}

const ChannelRow* LookUpChannel(std::span<const ChannelRow> table, double typeParam,
                                double rangeParam) {
    int32_t type = 0;
    if (!ParameterAsCode(typeParam, type)) return nullptr;
    // Any-range rows are searched first, so such a type is found even when its range parameter is
    // not a valid code.
    for (const ChannelRow& row : table) {
        if (row.anyRange && row.type == type) return &row;
    }
    int32_t range = 0;
    if (!ParameterAsCode(rangeParam, range)) return nullptr;
    for (const ChannelRow& row : table) {
        if (!row.anyRange && row.type == type && row.range == range) return &row;
    }
    return nullptr;
}

bool PutConvertedValue(AnalogParameterRecord& record, uint32_t at, double& value,
                       const RangeRow& row) {
    int16_t raw = 0;
    // With factor 2764.8, 10 V gives 27648 (0x6C00), stored as 6C then 00. On failure the record
    // bytes stay as they were.
    if (!ClampAndConvert(value, row, raw)) return false;
    PutHighFirst(record.bytes + at, static_cast<uint16_t>(raw));
    return true;
}

int16_t DeliverAnalogRecord(const ModuleDescriptor& descriptor, const ModuleIdentity& identity,
                            const AnalogParameterRecord& record, ParameterBlock& block,
                            ModuleIdentity& built) {
    return DeliverBlock(descriptor, identity, record.bytes, kAnalogWordCount, block, built);
}

}  // namespace tarsa::modules
