// The 35-word record of the four-channel analog input modules (voltage/current,
// thermocouple, resistance), and the steps its three builders share.
#pragma once

#include <cstdint>

#include "Tarsa300.h"
#include "modules/BlockFields.h"
#include "modules/ParameterBlock.h"
#include "modules/ParameterConversion.h"

namespace tarsa::modules {

constexpr uint32_t kExtendedRecordSize = 70;
constexpr uint8_t kExtendedWordCount = 35;
constexpr uint32_t kExtendedChannels = 4;

struct ExtendedAnalogRecord {
    uint8_t bytes[kExtendedRecordSize];
};
static_assert(sizeof(ExtendedAnalogRecord) == kExtendedRecordSize);
static_assert(2u * kExtendedWordCount == kExtendedRecordSize);
static_assert(block::kParamWords + kExtendedRecordSize <= kBlockSize);

// One channel entry as the module sees it: kind, range and option bytes, and the
// upper/lower words of its two limit pairs (raw counts or the no-limit markers).
struct ExtendedChannelEntry {
    uint8_t kind;
    uint8_t range;
    uint8_t option;
    uint16_t upper1;
    uint16_t lower1;
    uint16_t upper2;
    uint16_t lower2;
};

// Module-wide inputs of the record: the descriptor parameters behind bytes 0 to 9.
struct ExtendedModuleBytes {
    uint8_t bytes[10];
};

// Record bytes 0 to 9. `byte8Param` is the parameter index behind byte 8 (it differs
// between the module types); `flagBit0` is bit 0 of the module flags byte.
ExtendedModuleBytes ExtendedModuleSettings(const ModuleDescriptor& descriptor, uint32_t byte8Param,
                                           bool flagBit0);

// Bit 1 of P[0] switches the limit words on.
bool ExtendedLimitsOn(const ModuleDescriptor& descriptor);

// The limit words of an entry that is not off. With the limits switched off it gets
// the no-limit words; otherwise the pairs P[firstParam], P[firstParam + 1] and
// P[firstParam + 2], P[firstParam + 3] are converted with `row`. False when a limit
// is NaN (it lies in no range).
bool ExtendedEntryLimits(const ModuleDescriptor& descriptor, bool limitsOn, uint32_t firstParam,
                         const RangeRow& row, ExtendedChannelEntry& entry);

// XOR of the bytes the module checks: 8-18, 20-30, 32-42, 44-54 and 57-65. Stores it
// in `*check` and returns TARSA_OK; TARSA_ERR_ARGUMENT for a null pointer.
int16_t ExtendedRecordChecksum(const uint8_t* record, uint8_t* check);

// The last step of every extended builder: lays out the complete record (check byte
// and copies included), frames it into the caller's block and counts 16 input bytes.
// The named fields of the record, the same for the three builders.
BlockFieldTable ExtendedRecordFields();

int16_t DeliverExtendedRecord(const ModuleDescriptor& descriptor, const ExtendedModuleBytes& module,
                              const ExtendedChannelEntry (&entries)[kExtendedChannels],
                              ParameterBlock& block, ModuleIdentity& built);

}  // namespace tarsa::modules
