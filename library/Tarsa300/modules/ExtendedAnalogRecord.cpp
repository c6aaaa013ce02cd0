// Layout, limit words and check byte of the 35-word analog input record.
#include "modules/ExtendedAnalogRecord.h"

#include <cmath>

namespace tarsa::modules {

namespace {

// Where the module expects each limit word (high byte, low byte), per entry in the
// order U1, L1, U2, L2. The module's record is word-oriented with a 1 every twelfth
// byte, which is why L1 of entry 2 is split around byte 43.
struct WordAt {
    uint8_t high;
    uint8_t low;
};
constexpr WordAt kLimitWordAt[kExtendedChannels][4] = {
    {{23, 24}, {25, 26}, {27, 28}, {29, 30}},
    {{32, 33}, {34, 35}, {36, 37}, {38, 39}},
    {{40, 41}, {42, 44}, {45, 46}, {47, 48}},
    {{49, 50}, {51, 52}, {53, 54}, {64, 65}},
};
constexpr uint8_t kEntryAt[kExtendedChannels] = {10, 13, 16, 20};
constexpr uint8_t kOneAt[] = {7, 19, 31, 43, 55, 67};

// Byte ranges [first, last] that the check byte covers.
struct Span {
    uint8_t first;
    uint8_t last;
};
constexpr Span kChecked[] = {{8, 18}, {20, 30}, {32, 42}, {44, 54}, {57, 65}};

constexpr uint32_t kCheckAt = 66;

// The larger parameter gives the upper word, the smaller the lower; each may be the
// no-limit marker, recognised by its truncation before any clamping.
bool ConvertPair(double a, double b, const RangeRow& row, uint16_t& upper, uint16_t& lower) {
    if (std::isnan(a) || std::isnan(b)) return false;
    double high = a > b ? a : b;
    double low = a > b ? b : a;
    int32_t code = 0;
    int16_t raw = 0;
    if (ParameterAsCode(high, code) && code == kNoUpperMarker) {
        upper = kNoUpperLimit;
    } else {
        ClampAndConvert(high, row, raw);
        upper = static_cast<uint16_t>(raw);
    }
    if (ParameterAsCode(low, code) && code == kNoLowerMarker) {
        lower = kNoLowerLimit;
    } else {
        ClampAndConvert(low, row, raw);
        lower = static_cast<uint16_t>(raw);
    }
    return true;
}

}  // namespace

ExtendedModuleBytes ExtendedModuleSettings(const ModuleDescriptor& descriptor, uint32_t byte8Param,
                                           bool flagBit0) {
    const double* p = descriptor.P;
    ExtendedModuleBytes m{};
    const uint8_t first = static_cast<uint8_t>(ParameterAsBits(p[1]) & 0x0F);
    const uint8_t second = static_cast<uint8_t>(ParameterAsBits(p[2]) & 0x0F);
    m.bytes[0] = first;
    m.bytes[1] = second;
    // 256 + first - second: the high byte tells the module whether first >= second.
    PutLowFirst(m.bytes + 2, static_cast<uint16_t>(256 + first - second));
    const int32_t mode = ParameterAsBits(p[0]);
    uint8_t flags = 0;
    if (mode & 0x01) flags |= 0x40;
    if (mode & 0x02) flags |= 0x80;
    if (mode & 0x04) flags |= 0x04;
    if (flagBit0) flags |= 0x01;
    m.bytes[4] = flags;
    m.bytes[5] = 0;
    m.bytes[6] = flags;
    m.bytes[7] = 1;
    m.bytes[8] = static_cast<uint8_t>(ParameterAsBits(p[byte8Param]) & 3);
    uint8_t pairs = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        pairs |= static_cast<uint8_t>((ParameterAsBits(p[12 + i]) & 3) << (2 * i));
    }
    m.bytes[9] = pairs;
    return m;
}

bool ExtendedLimitsOn(const ModuleDescriptor& descriptor) {
    return (ParameterAsBits(descriptor.P[0]) & 0x02) != 0;
}

bool ExtendedEntryLimits(const ModuleDescriptor& descriptor, bool limitsOn, uint32_t firstParam,
                         const RangeRow& row, ExtendedChannelEntry& entry) {
    if (!limitsOn) {
        entry.upper1 = entry.upper2 = kNoUpperLimit;
        entry.lower1 = entry.lower2 = kNoLowerLimit;
        return true;
    }
    const double* p = descriptor.P + firstParam;
    return ConvertPair(p[0], p[1], row, entry.upper1, entry.lower1) &&
           ConvertPair(p[2], p[3], row, entry.upper2, entry.lower2);
}

int16_t ExtendedRecordChecksum(const uint8_t* record, uint8_t* check) {
    if (record == nullptr || check == nullptr) return TARSA_ERR_ARGUMENT;
    uint8_t x = 0;
    for (const Span& span : kChecked) {
        for (uint32_t j = span.first; j <= span.last; ++j) x ^= record[j];
    }
    *check = x;
    return TARSA_OK;
}

int16_t DeliverExtendedRecord(const ModuleDescriptor& descriptor, const ExtendedModuleBytes& module,
                              const ExtendedChannelEntry (&entries)[kExtendedChannels],
                              ParameterBlock& block, ModuleIdentity& built) {
    ExtendedAnalogRecord r{};
    for (uint32_t j = 0; j < sizeof module.bytes; ++j) r.bytes[j] = module.bytes[j];
    for (uint8_t at : kOneAt) r.bytes[at] = 1;
    r.bytes[56] = 0x15;
    for (uint32_t k = 0; k < kExtendedChannels; ++k) {
        const ExtendedChannelEntry& e = entries[k];
        r.bytes[kEntryAt[k]] = e.kind;
        r.bytes[kEntryAt[k] + 1] = e.range;
        r.bytes[kEntryAt[k] + 2] = e.option;
        const uint16_t words[4] = {e.upper1, e.lower1, e.upper2, e.lower2};
        for (uint32_t w = 0; w < 4; ++w) {
            r.bytes[kLimitWordAt[k][w].high] = static_cast<uint8_t>(words[w] >> 8);
            r.bytes[kLimitWordAt[k][w].low] = static_cast<uint8_t>(words[w] & 0xFF);
        }
    }
    // The module reads bytes 45..51 a second time at 57..63, and 46 again at 68.
    for (uint32_t j = 0; j < 7; ++j) r.bytes[57 + j] = r.bytes[45 + j];
    ExtendedRecordChecksum(r.bytes, &r.bytes[kCheckAt]);
    r.bytes[68] = r.bytes[46];
    r.bytes[69] = 0;
    static constexpr ModuleIdentity kIdentity{{0xC1, 0x08}, 16, 0};
    return DeliverBlock(descriptor, kIdentity, r.bytes, kExtendedWordCount, block, built);
}

}  // namespace tarsa::modules
