// Layout, limit words and check byte of the 35-word analog input record.
#include "modules/ExtendedAnalogRecord.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace tarsa::modules {

namespace {

// Where the module expects each limit word (high byte, low byte), per entry in the
// order U1, L1, U2, L2. The module's record is word-oriented with a 1 every twelfth
// byte, which is why L1 of entry 2 is split around byte 43.
struct WordAt {
    uint8_t high;
    uint8_t low;
};
// Rows are entries 0 to 3. The last word of entry 3 sits at 64 and 65 because bytes 55 to 63 are
// taken by a fixed 1, the fixed 0x15 and the seven copied bytes.
constexpr WordAt kLimitWordAt[kExtendedChannels][4] = {
    {{23, 24}, {25, 26}, {27, 28}, {29, 30}},
    {{32, 33}, {34, 35}, {36, 37}, {38, 39}},
    {{40, 41}, {42, 44}, {45, 46}, {47, 48}},
    {{49, 50}, {51, 52}, {53, 54}, {64, 65}},
};
// Kind, range and option follow one another from here. Entry 3 starts at 20 rather than 19, since
// byte 19 holds one of the fixed 1s.
constexpr uint8_t kEntryAt[kExtendedChannels] = {10, 13, 16, 20};
constexpr uint8_t kOneAt[] = {7, 19, 31, 43, 55, 67};

// Byte ranges [first, last] that the check byte covers.
struct Span {
    uint8_t first;
    uint8_t last;
};
// The gaps between the spans are the fixed bytes 19, 31, 43, 55 and 56. Bytes 0 to 7 and the check
// byte itself also stay outside.
constexpr Span kChecked[] = {{8, 18}, {20, 30}, {32, 42}, {44, 54}, {57, 65}};

constexpr uint32_t kCheckAt = 66;
constexpr uint32_t kFixed15At = 56;
// The module reads bytes 45..51 a second time at 57..63, and 46 again at 68.
constexpr uint32_t kCopyFrom = 45;
constexpr uint32_t kCopyAt = 57;
constexpr uint32_t kCopyLength = 7;
constexpr uint32_t kSecondCopyFrom = 46;
constexpr uint32_t kSecondCopyAt = 68;

// The record's named fields, laid out from the tables above.
using enum FieldForm;
constexpr const char* kEntryByteNames[3] = {"entry # kind", "entry # range", "entry # option"};
constexpr const char* kLimitWordNames[4][3] = {
    // the word; its high byte and its low byte where they lie apart
    {"entry # upper limit, pair 1", "entry # upper limit, pair 1: high byte",
     "entry # upper limit, pair 1: low byte"},
    {"entry # lower limit, pair 1", "entry # lower limit, pair 1: high byte",
     "entry # lower limit, pair 1: low byte"},
    {"entry # upper limit, pair 2", "entry # upper limit, pair 2: high byte",
     "entry # upper limit, pair 2: low byte"},
    {"entry # lower limit, pair 2", "entry # lower limit, pair 2: high byte",
     "entry # lower limit, pair 2: low byte"},
};

// The layout fills 52 of the 64 places. Since the list is built in a constant expression, a field
// too many stops the compilation instead of writing past the array.
struct ExtendedFieldList {
    std::array<BlockField, 64> fields;
    size_t count;
};

// Reads the same position tables as DeliverExtendedRecord, so moving an entry or limit word there
// moves its field name too. Bytes 5 and 69, which are sent as 0, get no name.
constexpr ExtendedFieldList MakeExtendedFields() {
    ExtendedFieldList list{};
    auto add = [&list](uint32_t at, FieldForm form, const char* name, int index = -1) {
        list.fields[list.count++] = Field(at, form, name, index)[0];
    };
    add(0, kByte, "setting (low 4 bits of P[1])");
    add(1, kByte, "setting (low 4 bits of P[2])");
    add(2, kWordLowFirst, "256 + record byte 0 - record byte 1");
    add(4, kByte, "module flags");
    add(6, kByte, "module flags (again)");
    add(8, kByte, "setting (low 2 bits of P[11]; of P[32] for type 10025)");
    add(9, kByte, "limit pair settings (2 bits per entry from P[12+k])");
    for (uint32_t k = 0; k < kExtendedChannels; ++k) {
        const int entry = static_cast<int>(k);
        for (uint32_t b = 0; b < 3; ++b) add(kEntryAt[k] + b, kByte, kEntryByteNames[b], entry);
        for (uint32_t w = 0; w < 4; ++w) {
            const WordAt at = kLimitWordAt[k][w];
            // Only adjacent bytes can be named as one word. Lower limit 1 of entry 2 lies at 42
            // and 44, so it becomes two byte fields.
            if (at.low == at.high + 1) {
                add(at.high, kWordHighFirst, kLimitWordNames[w][0], entry);
            } else {
                add(at.high, kByte, kLimitWordNames[w][1], entry);
                add(at.low, kByte, kLimitWordNames[w][2], entry);
            }
        }
    }
    for (uint8_t at : kOneAt) add(at, kByte, "fixed 1");
    add(kFixed15At, kByte, "fixed 0x15");
    for (uint32_t j = 0; j < kCopyLength; ++j)
        add(kCopyAt + j, kByte, "copy of record byte #", static_cast<int>(kCopyFrom + j));
    add(kCheckAt, kByte, "check byte");
    add(kSecondCopyAt, kByte, "copy of record byte #", static_cast<int>(kSecondCopyFrom));
    return list;
}
constexpr ExtendedFieldList kExtendedFields = MakeExtendedFields();

// The larger parameter gives the upper word, the smaller the lower; each may be the
// no-limit marker, recognised by its truncation before any clamping.
bool ConvertPair(double a, double b, const RangeRow& row, uint16_t& upper, uint16_t& lower) {
    // This has to come before the sorting, because each comparison with NaN is false. It also
    // rules out the one case in which ClampAndConvert fails, so its result can be ignored below.
    if (std::isnan(a) || std::isnan(b)) return false;
    double high = a > b ? a : b;
    double low = a > b ? b : a;
    int32_t code = 0;
    int16_t raw = 0;
    // With 5 and 9999 the upper word becomes 0x7FFF and 5 is converted as the lower limit.
    // Clamping first would turn 9999 into the row's upper bound and lose the marker. An infinity
    // is no code, so it goes on to be clamped.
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

BlockFieldTable ExtendedRecordFields() {
    return {kExtendedFields.fields.data(), kExtendedFields.count};
}

// Cannot fail: ParameterAsBits turns NaN, infinities and oversized values into 0, and the masks
// cut the rest to width. The difference word runs from 241 to 271: settings 3 and 5 give 254,
// stored as FE 00, while 5 and 3 give 258, stored as 02 01.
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
    // P[0] = 3 gives 0xC0, or 0xC1 with flagBit0 set. Bit 1 of P[0] is also what ExtendedLimitsOn
    // tests, so this flag and the limit words stay in step.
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
    // Entry 0 lands in the lowest two bits: the values 1, 2, 0, 3 give 0x01 + 0x08 + 0x00 + 0xC0 =
    // 0xC9.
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
    // The limit parameters are not read here, so a NaN among them does not matter while the limits
    // are off.
    if (!limitsOn) {
        entry.upper1 = entry.upper2 = kNoUpperLimit;
        entry.lower1 = entry.lower2 = kNoLowerLimit;
        return true;
    }
    const double* p = descriptor.P + firstParam;
    // If the second pair fails, the words of the first are already written, so after false the
    // entry is only partly filled and must not be delivered.
    return ConvertPair(p[0], p[1], row, entry.upper1, entry.lower1) &&
           ConvertPair(p[2], p[3], row, entry.upper2, entry.lower2);
}

// `check` may point into the record itself, as DeliverExtendedRecord does with byte 66, because no
// span includes that byte.
int16_t ExtendedRecordChecksum(const uint8_t* record, uint8_t* check) {
    if (record == nullptr || check == nullptr) return TARSA_ERR_ARGUMENT;
    uint8_t x = 0;
    for (const Span& span : kChecked) {
        for (uint32_t j = span.first; j <= span.last; ++j) x ^= record[j];
    }
    *check = x;
    return TARSA_OK;
}

// Assembles the record in a local copy, so the caller's block changes only in DeliverBlock. The
// steps depend on their order: limit words first, then the copies taken from them, then the check
// byte that covers those copies.
int16_t DeliverExtendedRecord(const ModuleDescriptor& descriptor, const ExtendedModuleBytes& module,
                              const ExtendedChannelEntry (&entries)[kExtendedChannels],
                              ParameterBlock& block, ModuleIdentity& built) {
    ExtendedAnalogRecord r{};
    for (uint32_t j = 0; j < sizeof module.bytes; ++j) r.bytes[j] = module.bytes[j];
    for (uint8_t at : kOneAt) r.bytes[at] = 1;
    r.bytes[kFixed15At] = 0x15;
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
    // Bytes 45 to 51 hold the second limit pair of entry 2, then the first upper word and the high
    // byte of the first lower word of entry 3. They must be final by now.
    for (uint32_t j = 0; j < kCopyLength; ++j) r.bytes[kCopyAt + j] = r.bytes[kCopyFrom + j];
    // Byte 64 and 65 and the copies at 57 to 63 are part of the sum, so a later change to them
    // would leave the check byte stale. Both pointers are non-null, so the result needs no test.
    ExtendedRecordChecksum(r.bytes, &r.bytes[kCheckAt]);
    r.bytes[kSecondCopyAt] = r.bytes[kSecondCopyFrom];
    r.bytes[69] = 0;
    static constexpr ModuleIdentity kIdentity{{0xC1, 0x08}, 16, 0};
    // 35 words give a length byte of 16 + 2 * 35 = 86.
    return DeliverBlock(descriptor, kIdentity, r.bytes, kExtendedWordCount, block, built);
}

}  // namespace tarsa::modules
