// The type-code table: every code 10000..10028 with the builder that serves it, the
// module it describes and the named fields of its record.
#include "modules/BuildParameterBlock.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "modules/AnalogBuilders.h"
#include "modules/ExtendedAnalogBuilders.h"
#include "modules/ExtendedAnalogRecord.h"
#include "modules/FixedLayoutBuilders.h"

namespace tarsa::modules {

namespace {

// Turns a module's type code into a finished parameter block. BuildParameterBlock clears the
// caller's block, finds the builder through BuilderFor and ModuleTypeFor, and hands it the
// descriptor, the block and the identity to fill in. The lookup is plain indexing into a constant
// table, so it depends on the rows being complete and in code order, which a compile-time check
// enforces. A code without a builder ends in TARSA_ERR_NOT_FOUND.
struct TypeCodeRow {
    uint16_t typeCode;
    ModuleType type;
};

// Stands both for the gaps inside the table and for codes outside it, so callers get a valid
// reference either way and test its builder for null.
constexpr ModuleType kNoBuilder{nullptr, nullptr, nullptr, nullptr};

// Codes 10003 and 10005 have no module family. Codes that share a builder give
// byte-identical blocks.
constexpr TypeCodeRow kTypeCodes[] = {
    {10000, {BuildAo4Block, "BuildAo4Block", "4 analog outputs", Ao4Fields}},
    {10001,
     {BuildAi8GroupBlock, "BuildAi8GroupBlock", "8 analog inputs in 4 groups, with limits",
      Ai8GroupFields}},
    {10002, {BuildIn4Block, "BuildIn4Block", "4 input bytes", FixedLayoutFields}},
    {10003, kNoBuilder},
    {10004, {BuildIn2Block, "BuildIn2Block", "2 input bytes", FixedLayoutFields}},
    {10005, kNoBuilder},
    {10006, {BuildIn2Block, "BuildIn2Block", "2 input bytes", FixedLayoutFields}},
    {10007, {BuildOut2Block, "BuildOut2Block", "2 output bytes", FixedLayoutFields}},
    {10008, {BuildOut4Block, "BuildOut4Block", "4 output bytes", FixedLayoutFields}},
    {10009, {BuildOut1Block, "BuildOut1Block", "1 output byte", FixedLayoutFields}},
    {10010, {BuildOut1Block, "BuildOut1Block", "1 output byte", FixedLayoutFields}},
    {10011,
     {BuildIn2Out2Block, "BuildIn2Out2Block", "2 input and 2 output bytes", FixedLayoutFields}},
    {10012,
     {BuildIn1Out1Block, "BuildIn1Out1Block", "1 input and 1 output byte", FixedLayoutFields}},
    {10013, {BuildAi8Block, "BuildAi8Block", "8 analog inputs", Ai8Fields}},
    {10014, {BuildOut2Block, "BuildOut2Block", "2 output bytes", FixedLayoutFields}},
    {10015, {BuildOut2Block, "BuildOut2Block", "2 output bytes", FixedLayoutFields}},
    {10016,
     {BuildAi8GroupBlock, "BuildAi8GroupBlock", "8 analog inputs in 4 groups, with limits",
      Ai8GroupFields}},
    {10017, {BuildIn2Block, "BuildIn2Block", "2 input bytes", FixedLayoutFields}},
    {10018, {BuildOut2Block, "BuildOut2Block", "2 output bytes", FixedLayoutFields}},
    {10019,
     {BuildAi8LimitPairBlock, "BuildAi8LimitPairBlock",
      "8 analog inputs in 4 groups, limit pairs on groups 0 and 1", Ai8LimitPairFields}},
    {10020, {BuildAo8Block, "BuildAo8Block", "8 analog outputs", Ao8Fields}},
    {10021,
     {BuildAi4Ao4Block, "BuildAi4Ao4Block", "4 analog inputs and 4 analog outputs", Ai4Ao4Fields}},
    {10022,
     {BuildAi2Block, "BuildAi2Block", "2 analog inputs in one group, with limits", Ai2Fields}},
    {10023,
     {BuildAiVoltCurrentBlock, "BuildAiVoltCurrentBlock", "4 voltage and current input entries",
      ExtendedRecordFields}},
    {10024,
     {BuildAiResistanceBlock, "BuildAiResistanceBlock",
      "4 resistance and resistance-thermometer input entries", ExtendedRecordFields}},
    {10025,
     {BuildAiThermocoupleBlock, "BuildAiThermocoupleBlock", "4 thermocouple input entries",
      ExtendedRecordFields}},
    {10026, {BuildAo2Block, "BuildAo2Block", "2 analog outputs", Ao2Fields}},
    {10027, {BuildAo4Block, "BuildAo4Block", "4 analog outputs", Ao4Fields}},
    {10028,
     {BuildAi8BasicBlock, "BuildAi8BasicBlock", "8 analog inputs in 4 groups, with limits",
      Ai8BasicFields}},
};

// Proves that row i holds code kFirstTypeCode + i, which ModuleTypeFor relies on. A row added,
// dropped or swapped in the wrong place stops the build instead of giving a module another
// module's builder.
constexpr bool RowsIndexedByCode() {
    for (size_t i = 0; i < std::size(kTypeCodes); ++i)
        if (kTypeCodes[i].typeCode != kFirstTypeCode + i) return false;
    // The loop alone would accept a table that ends too early, since the rows present still match.
    // The count, 29 for 10000 to 10028, rules that out.
    return std::size(kTypeCodes) == size_t{kLastTypeCode - kFirstTypeCode + 1};
}
static_assert(RowsIndexedByCode(), "one row per type code, in ascending order");

}  // namespace

// The returned reference points to constant data that lives as long as the program, so callers may
// keep it.
const ModuleType& ModuleTypeFor(uint16_t typeCode) {
    // This must come before the subtraction, because a code outside the range would index past the
    // table. Code 10022, for example, gives row 22.
    if (typeCode < kFirstTypeCode || typeCode > kLastTypeCode) return kNoBuilder;
    return kTypeCodes[typeCode - kFirstTypeCode].type;
}

Builder BuilderFor(uint16_t typeCode) {
    return ModuleTypeFor(typeCode).builder;
}

// The descriptor is not const because some builders write clamped limits or output values back
// into its P array.
int16_t BuildParameterBlock(ModuleDescriptor* descriptor, ParameterBlock* block,
                            ModuleIdentity& built) {
    if (descriptor == nullptr || block == nullptr) return TARSA_ERR_NULL_BLOCK;
    // Clearing comes before the lookup, so an unknown code leaves a zeroed block rather than an
    // earlier module's data. Builders also count on it for the bytes they do not write.
    std::memset(block->bytes, 0, sizeof block->bytes);
    const Builder builder = BuilderFor(descriptor->typeCode);
    if (builder == nullptr) return TARSA_ERR_NOT_FOUND;
    return builder(*descriptor, *block, built);
}

}  // namespace tarsa::modules
