// The type-code table: every code 10000..10028 with the builder that serves it.
#include "modules/BuildParameterBlock.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "modules/AnalogBuilders.h"
#include "modules/ExtendedAnalogBuilders.h"
#include "modules/FixedLayoutBuilders.h"

namespace tarsa::modules {

namespace {

struct TypeCodeRow {
    uint16_t typeCode;
    Builder builder;  // null: no builder (result 1)
};

// Codes 10003 and 10005 have no module family.
constexpr TypeCodeRow kTypeCodes[] = {
    {10000, BuildAo4Block},          {10001, BuildAi8GroupBlock},
    {10002, BuildIn4Block},          {10003, nullptr},
    {10004, BuildIn2Block},          {10005, nullptr},
    {10006, BuildIn2Block},          {10007, BuildOut2Block},
    {10008, BuildOut4Block},         {10009, BuildOut1Block},
    {10010, BuildOut1Block},         {10011, BuildIn2Out2Block},
    {10012, BuildIn1Out1Block},      {10013, BuildAi8Block},
    {10014, BuildOut2Block},         {10015, BuildOut2Block},
    {10016, BuildAi8GroupBlock},     {10017, BuildIn2Block},
    {10018, BuildOut2Block},         {10019, BuildAi8LimitPairBlock},
    {10020, BuildAo8Block},          {10021, BuildAi4Ao4Block},
    {10022, BuildAi2Block},          {10023, BuildAiVoltCurrentBlock},
    {10024, BuildAiResistanceBlock}, {10025, BuildAiThermocoupleBlock},
    {10026, BuildAo2Block},          {10027, BuildAo4Block},
    {10028, BuildAi8BasicBlock},
};

constexpr bool RowsIndexedByCode() {
    for (size_t i = 0; i < std::size(kTypeCodes); ++i)
        if (kTypeCodes[i].typeCode != kFirstTypeCode + i) return false;
    return std::size(kTypeCodes) == size_t{kLastTypeCode - kFirstTypeCode + 1};
}
static_assert(RowsIndexedByCode(), "one row per type code, in ascending order");

}  // namespace

Builder BuilderFor(uint16_t typeCode) {
    if (typeCode < kFirstTypeCode || typeCode > kLastTypeCode) return nullptr;
    return kTypeCodes[typeCode - kFirstTypeCode].builder;
}

int16_t BuildParameterBlock(ModuleDescriptor* descriptor, ParameterBlock* block,
                            ModuleIdentity& built) {
    if (descriptor == nullptr || block == nullptr) return TARSA_ERR_NULL_BLOCK;
    std::memset(block->bytes, 0, sizeof block->bytes);
    const Builder builder = BuilderFor(descriptor->typeCode);
    if (builder == nullptr) return TARSA_ERR_NOT_FOUND;
    return builder(*descriptor, *block, built);
}

}  // namespace tarsa::modules
