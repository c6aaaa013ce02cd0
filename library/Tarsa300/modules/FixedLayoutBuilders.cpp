// The fixed-layout modules: one row per module family, one block layout for all.
#include "modules/FixedLayoutBuilders.h"

#include <cstddef>
#include <iterator>

namespace tarsa::modules {

namespace {

// The values double as indexes into kFixedLayouts, and kLayoutCount, being last, equals the number
// of layouts. A new layout goes before it and needs a row at the same position.
enum FixedLayout : uint8_t { kIn4, kIn2, kIn1Out1, kIn2Out2, kOut1, kOut2, kOut4, kLayoutCount };

struct FixedLayoutRow {
    FixedLayout layout;
    ModuleIdentity identity;  // module id bytes, input bytes, output bytes
};

constexpr FixedLayoutRow kFixedLayouts[] = {
    {kIn4, {{0xC3, 0x9F}, 4, 0}},     {kIn2, {{0xC2, 0x9F}, 2, 0}},
    {kIn1Out1, {{0xC9, 0xBF}, 1, 1}}, {kIn2Out2, {{0xD2, 0xBF}, 2, 2}},
    {kOut1, {{0xC8, 0xAF}, 0, 1}},    {kOut2, {{0xD0, 0xAF}, 0, 2}},
    {kOut4, {{0xD8, 0xAF}, 0, 4}},
};

// BuildFixedLayout picks a row by position without looking at its `layout`, so two swapped rows
// would send one module the identity of another. The assertion below turns that, or a missing row,
// into a compile error.
constexpr bool RowsInLayoutOrder() {
    for (size_t i = 0; i < std::size(kFixedLayouts); ++i)
        if (kFixedLayouts[i].layout != i) return false;
    return std::size(kFixedLayouts) == kLayoutCount;
}
static_assert(RowsInLayoutOrder(), "one row per fixed layout, in enum order");

// These modules take no settings; their record is four words of 1017 (0x03F9), low
// byte first, which the station firmware expects in place of parameters.
constexpr uint8_t kParamWordCount = 4;
// Already in wire order, because DeliverBlock copies the bytes unchanged.
constexpr uint8_t kParamBytes[2 * kParamWordCount] = {0xF9, 0x03, 0xF9, 0x03,
                                                      0xF9, 0x03, 0xF9, 0x03};
constexpr auto kFixedFields =
    Series<kParamWordCount>(0, 2, FieldForm::kWordLowFirst, "fixed word # (0x03F9)");

// Only the slot is taken from the descriptor. Four words make the length byte 16 + 2 * 4 = 24, and
// there is no parameter to reject, so this build has no failing case.
int16_t BuildFixedLayout(FixedLayout layout, const ModuleDescriptor& descriptor,
                         ParameterBlock& block, ModuleIdentity& built) {
    return DeliverBlock(descriptor, kFixedLayouts[layout].identity, kParamBytes, kParamWordCount,
                        block, built);
}

}  // namespace

BlockFieldTable FixedLayoutFields() {
    return kFixedFields;
}

// This and the six functions below differ only in the row they choose. Each has the exact
// signature of Builder, which is why the descriptor is non-const although nothing here changes it.
int16_t BuildIn4Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kIn4, d, b, m);
}
int16_t BuildIn2Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kIn2, d, b, m);
}
int16_t BuildIn1Out1Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kIn1Out1, d, b, m);
}
int16_t BuildIn2Out2Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kIn2Out2, d, b, m);
}
int16_t BuildOut1Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kOut1, d, b, m);
}
int16_t BuildOut2Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kOut2, d, b, m);
}
// Row kOut4 reports 0 input and 4 output bytes in `m`, the counts the download adds up.
int16_t BuildOut4Block(ModuleDescriptor& d, ParameterBlock& b, ModuleIdentity& m) {
    return BuildFixedLayout(kOut4, d, b, m);
}

}  // namespace tarsa::modules
