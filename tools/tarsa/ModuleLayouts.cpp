/*
 * Describes a module's parameter block as a list of named byte ranges. A type code leads through
 * ModuleTypes to a builder name, FamilyOf turns that name into a layout family, and BlockFields
 * appends the common header followed by the family's record. The helpers append to one vector in
 * ascending byte order, so the order of the calls is the order of the result. No block bytes are
 * read or written here; the names and positions are descriptions that have to agree with what the
 * builders produce.
 */
#include "ModuleLayouts.h"

#include <cstring>

namespace tarsa::tool {

namespace {

using Kind = BlockField::Kind;

// Builders that share a record layout share a family. None stands for both a missing builder and a
// name absent from the table in FamilyOf.
enum class Family {
    None,
    Fixed,
    Ai8,
    Ao8,
    Ai4Ao4,
    Ao4,
    Ao2,
    Ai8Groups,
    Ai8LimitPairs,
    Ai2,
    Extended
};

// Matches by text, not by pointer. A builder name added to ModuleTypes needs an entry here too, or
// BlockFields returns an empty list for its codes.
Family FamilyOf(const char* builder) {
    struct Entry {
        const char* builder;
        Family family;
    };
    static const Entry kEntries[] = {
        {"BuildIn4Block", Family::Fixed},
        {"BuildIn2Block", Family::Fixed},
        {"BuildIn1Out1Block", Family::Fixed},
        {"BuildIn2Out2Block", Family::Fixed},
        {"BuildOut1Block", Family::Fixed},
        {"BuildOut2Block", Family::Fixed},
        {"BuildOut4Block", Family::Fixed},
        {"BuildAi8Block", Family::Ai8},
        {"BuildAo8Block", Family::Ao8},
        {"BuildAi4Ao4Block", Family::Ai4Ao4},
        {"BuildAo4Block", Family::Ao4},
        {"BuildAo2Block", Family::Ao2},
        {"BuildAi8GroupBlock", Family::Ai8Groups},
        {"BuildAi8BasicBlock", Family::Ai8Groups},
        {"BuildAi8LimitPairBlock", Family::Ai8LimitPairs},
        {"BuildAi2Block", Family::Ai2},
        {"BuildAiVoltCurrentBlock", Family::Extended},
        {"BuildAiThermocoupleBlock", Family::Extended},
        {"BuildAiResistanceBlock", Family::Extended},
    };
    // Types without a builder carry a null name, which strcmp must not be given.
    if (builder == nullptr) return Family::None;
    for (const auto& e : kEntries)
        if (std::strcmp(e.builder, builder) == 0) return e.family;
    return Family::None;
}

// Covers block bytes 0 to 15 without a gap, so the record begins at byte 16 in each family. The
// list is never empty once this has run, which sets a known layout apart from the empty result for
// an unknown one.
void Header(std::vector<BlockField>& f) {
    f.push_back({0, 0, Kind::Byte, "blockLength (bytes transferred)"});
    f.push_back({1, 1, Kind::Byte, "blockKind (1 = module parameters)"});
    f.push_back({2, 2, Kind::Byte, "slot"});
    f.push_back({3, 4, Kind::Bytes, "moduleId"});
    f.push_back({5, 14, Kind::Bytes, "zero"});
    f.push_back({15, 15, Kind::Byte, "wordCount (record words)"});
}

// The analog record (14 words) starts at block byte 16; r(k) is record byte k.
constexpr int r(int k) {
    // Record byte 0 is block byte 16, and the last byte of the 14 words, r(27), is block byte 43.
    return 16 + k;
}

// Fills record bytes 0 to 15, the half that the analog families have in common. The four texts
// name the bytes whose meaning differs: 6, 7, 14 and 15. The caller must describe bytes 16 to 27
// itself.
void AnalogFrame(std::vector<BlockField>& f, const char* six, const char* seven,
                 const char* fourteen, const char* fifteen) {
    // Low byte first: 0x03F9 lies in the block as F9 03.
    f.push_back({r(0), r(1), Kind::WordLowFirst, "fixed word 0x03F9"});
    f.push_back({r(2), r(3), Kind::WordLowFirst, "fixed word 0x00FF"});
    f.push_back({r(4), r(5), Kind::WordLowFirst, "fixed word 0x0208"});
    f.push_back({r(6), r(6), Kind::Byte, six});
    f.push_back({r(7), r(7), Kind::Byte, seven});
    f.push_back({r(8), r(9), Kind::WordLowFirst, "fixed word 0x03F9"});
    f.push_back({r(10), r(11), Kind::WordLowFirst, "fixed word 0x00FF"});
    f.push_back({r(12), r(13), Kind::WordLowFirst, "fixed word 0x0E09"});
    f.push_back({r(14), r(14), Kind::Byte, fourteen});
    f.push_back({r(15), r(15), Kind::Byte, fifteen});
}

// One byte per code, numbered from 0 in the text. `first` is a record byte, not a block byte:
// Codes(f, 20, 4, "output") covers record bytes 20 to 23, which are block bytes 36 to 39.
void Codes(std::vector<BlockField>& f, int first, int count, const std::string& what) {
    for (int i = 0; i < count; ++i)
        f.push_back({r(first + i), r(first + i), Kind::Byte,
                     "channel code, " + what + " " + std::to_string(i)});
}

// Two bytes per value with the high byte first, the reverse of the fixed words in the frame. With
// first = 20 and count = 4, value 3 takes record bytes 26 and 27, the end of the analog record.
void Values(std::vector<BlockField>& f, int first, int count, const std::string& what) {
    for (int i = 0; i < count; ++i)
        f.push_back({r(first + 2 * i), r(first + 2 * i + 1), Kind::WordHighFirst,
                     what + " " + std::to_string(i)});
}

// The extended record (35 words); e(k) is record byte k.
constexpr int e(int k) {
    // The 35 words are 70 bytes, so e(69), the last one, is block byte 85.
    return 16 + k;
}

// Lists record bytes 0 to 69 without a gap. Fixed bytes are scattered among the entries and
// limits, so positions are written out instead of computed from the entry number. Moving one field
// means moving those after it.
void ExtendedRecord(std::vector<BlockField>& f) {
    f.push_back({e(0), e(0), Kind::Byte, "setting from P[1] (low 4 bits)"});
    f.push_back({e(1), e(1), Kind::Byte, "setting from P[2] (low 4 bits)"});
    // Two 4-bit settings differ by at most 15 either way, so the sum stays between 241 and 271:
    // never negative, but too large for one byte. Equal settings give 0x0100, stored as 00 01.
    f.push_back({e(2), e(3), Kind::WordLowFirst, "difference of record bytes 0 and 1, + 256"});
    f.push_back({e(4), e(4), Kind::Byte, "module flags"});
    f.push_back({e(5), e(5), Kind::Byte, "zero"});
    f.push_back({e(6), e(6), Kind::Byte, "module flags (again)"});
    f.push_back({e(7), e(7), Kind::Byte, "fixed 1"});
    f.push_back({e(8), e(8), Kind::Byte, "setting (low 2 bits)"});
    f.push_back({e(9), e(9), Kind::Byte, "two bits per entry from P[12..15]"});
    // Start of each three-byte entry. The last step is 4 instead of 3 because record byte 19, a
    // fixed byte, sits between entries 2 and 3.
    const int entries[] = {10, 13, 16, 20};
    for (int k = 0; k < 4; ++k) {
        const std::string n = std::to_string(k);
        f.push_back({e(entries[k]), e(entries[k]), Kind::Byte, "entry " + n + " kind"});
        f.push_back({e(entries[k] + 1), e(entries[k] + 1), Kind::Byte, "entry " + n + " range"});
        f.push_back({e(entries[k] + 2), e(entries[k] + 2), Kind::Byte, "entry " + n + " option"});
        // Added inside the loop to keep the list in byte order: entry 2 ends at byte 18 and entry
        // 3 starts at 20.
        if (k == 2) f.push_back({e(19), e(19), Kind::Byte, "fixed 1"});
    }
    // A limit is two adjacent bytes, high byte first; `first` is the record byte of the high one.
    auto limit = [&](int first, const std::string& name) {
        f.push_back({e(first), e(first + 1), Kind::WordHighFirst, name});
    };
    limit(23, "entry 0 upper limit, pair 1");
    limit(25, "entry 0 lower limit, pair 1");
    limit(27, "entry 0 upper limit, pair 2");
    limit(29, "entry 0 lower limit, pair 2");
    f.push_back({e(31), e(31), Kind::Byte, "fixed 1"});
    limit(32, "entry 1 upper limit, pair 1");
    limit(34, "entry 1 lower limit, pair 1");
    limit(36, "entry 1 upper limit, pair 2");
    limit(38, "entry 1 lower limit, pair 2");
    limit(40, "entry 2 upper limit, pair 1");
    // This limit is split around the fixed byte 43, so `limit` cannot describe it. Its value is
    // byte 42 times 256 plus byte 44: 0x12 and 0x34 read as 0x1234.
    f.push_back({e(42), e(42), Kind::Byte, "entry 2 lower limit, pair 1: high byte"});
    f.push_back({e(43), e(43), Kind::Byte, "fixed 1"});
    f.push_back({e(44), e(44), Kind::Byte, "entry 2 lower limit, pair 1: low byte"});
    limit(45, "entry 2 upper limit, pair 2");
    limit(47, "entry 2 lower limit, pair 2");
    limit(49, "entry 3 upper limit, pair 1");
    limit(51, "entry 3 lower limit, pair 1");
    limit(53, "entry 3 upper limit, pair 2");
    f.push_back({e(55), e(55), Kind::Byte, "fixed 1"});
    f.push_back({e(56), e(56), Kind::Byte, "fixed 0x15"});
    // The seven copied bytes are entry 2's limits of pair 2, entry 3's upper limit of pair 1 and
    // just the high byte of its lower limit. The range cuts through a word, which is why it is
    // listed as plain bytes.
    f.push_back({e(57), e(63), Kind::Bytes, "copy of record bytes 45..51"});
    limit(64, "entry 3 lower limit, pair 2");
    f.push_back(
        {e(66), e(66), Kind::Byte, "check byte (XOR of record bytes 8..65 but the fixed ones)"});
    f.push_back({e(67), e(67), Kind::Byte, "fixed 1"});
    // Byte 46 is the low byte of entry 2's upper limit of pair 2, so this byte changes along with
    // that limit.
    f.push_back({e(68), e(68), Kind::Byte, "copy of record byte 46"});
    f.push_back({e(69), e(69), Kind::Byte, "zero"});
}

}  // namespace

// Built on the first call and constant from then on, so pointers and references into it hold until
// the program ends. An analog channel counts as two bytes: 8 inputs make 16 input bytes. Several
// codes can name the same builder, so the code is the key, not the builder.
const std::vector<ModuleType>& ModuleTypes() {
    static const std::vector<ModuleType> types = {
        {10000, "BuildAo4Block", "4 analog outputs", 0, 8},
        {10001, "BuildAi8GroupBlock", "8 analog inputs in 4 groups, with limits", 16, 0},
        {10002, "BuildIn4Block", "4 input bytes", 4, 0},
        {10003, nullptr, "no builder", 0, 0},
        {10004, "BuildIn2Block", "2 input bytes", 2, 0},
        {10005, nullptr, "no builder", 0, 0},
        {10006, "BuildIn2Block", "2 input bytes", 2, 0},
        {10007, "BuildOut2Block", "2 output bytes", 0, 2},
        {10008, "BuildOut4Block", "4 output bytes", 0, 4},
        {10009, "BuildOut1Block", "1 output byte", 0, 1},
        {10010, "BuildOut1Block", "1 output byte", 0, 1},
        {10011, "BuildIn2Out2Block", "2 input and 2 output bytes", 2, 2},
        {10012, "BuildIn1Out1Block", "1 input and 1 output byte", 1, 1},
        {10013, "BuildAi8Block", "8 analog inputs", 16, 0},
        {10014, "BuildOut2Block", "2 output bytes", 0, 2},
        {10015, "BuildOut2Block", "2 output bytes", 0, 2},
        {10016, "BuildAi8GroupBlock", "8 analog inputs in 4 groups, with limits", 16, 0},
        {10017, "BuildIn2Block", "2 input bytes", 2, 0},
        {10018, "BuildOut2Block", "2 output bytes", 0, 2},
        {10019, "BuildAi8LimitPairBlock", "8 analog inputs, limit pairs on groups 0 and 1", 16, 0},
        {10020, "BuildAo8Block", "8 analog outputs", 0, 16},
        {10021, "BuildAi4Ao4Block", "4 analog inputs and 4 analog outputs", 8, 8},
        {10022, "BuildAi2Block", "2 analog inputs in one group, with limits", 4, 0},
        {10023, "BuildAiVoltCurrentBlock", "4 voltage/current input entries", 16, 0},
        {10024, "BuildAiResistanceBlock", "4 resistance/resistance-thermometer entries", 16, 0},
        {10025, "BuildAiThermocoupleBlock", "4 thermocouple entries", 16, 0},
        {10026, "BuildAo2Block", "2 analog outputs", 0, 4},
        {10027, "BuildAo4Block", "4 analog outputs", 0, 8},
        {10028, "BuildAi8BasicBlock", "8 analog inputs in 4 groups, with limits", 16, 0},
    };
    return types;
}

// The loop must bind by reference: the address returned is that of the table's own element. Null
// means the code is not listed, whereas 10003 and 10005 are found but have a null builder.
const ModuleType* FindModuleType(int code) {
    for (const auto& t : ModuleTypes())
        if (t.code == code) return &t;
    return nullptr;
}

std::vector<BlockField> BlockFields(int code) {
    std::vector<BlockField> f;
    const ModuleType* type = FindModuleType(code);
    // An unlisted code and a listed one without a builder both arrive as a null name, and so both
    // end in the empty list.
    const Family family = FamilyOf(type ? type->builder : nullptr);
    if (family == Family::None) return f;
    Header(f);
    switch (family) {
        case Family::Fixed:
            // Four words at block bytes 16-17, 18-19, 20-21 and 22-23, the same for digital
            // modules of any width.
            for (int i = 0; i < 4; ++i)
                f.push_back({16 + 2 * i, 17 + 2 * i, Kind::WordLowFirst, "fixed word 0x03F9"});
            break;
        case Family::Ai8:
            AnalogFrame(f, "zero", "zero", "setting from P[0]", "setting from P[1]");
            Codes(f, 16, 8, "channel");
            // One byte serves two channels: i = 3 is record byte 27 and belongs to channels 6 and
            // 7.
            for (int i = 0; i < 4; ++i)
                f.push_back({r(24 + i), r(24 + i), Kind::Byte,
                             "extra values of channels " + std::to_string(2 * i) + " and " +
                                 std::to_string(2 * i + 1)});
            break;
        case Family::Ao8:
            AnalogFrame(f, "setting from P[1] (low 8 bits)", "zero", "0x40 when P[0] is set",
                        "channel flags from P[18..25]");
            Codes(f, 16, 8, "channel");
            f.push_back({r(24), r(27), Kind::Bytes, "zero"});
            break;
        case Family::Ai4Ao4:
            // Byte 14 packs two settings: P[0] = 2 with all four input flags set reads 0x8F.
            AnalogFrame(f, "setting from P[1] (low 8 bits)", "setting from P[2] (low 4 bits)",
                        "P[0] in bits 6-7, input flags P[19..22] in bits 0-3", "zero");
            Codes(f, 16, 4, "input");
            Codes(f, 20, 4, "output");
            f.push_back({r(24), r(25), Kind::WordLowFirst, "P[23] + 1"});
            f.push_back({r(26), r(27), Kind::Bytes, "zero"});
            break;
        case Family::Ao4:
            AnalogFrame(f, "setting from P[1] (low 4 bits)", "zero", "0x40 when P[0] is not 0",
                        "channel flags from P[10..13]");
            Codes(f, 16, 4, "channel");
            Values(f, 20, 4, "raw output value, channel");
            break;
        case Family::Ao2:
            AnalogFrame(f, "setting from P[1] (low 2 bits)", "zero", "0x40 when P[0] is set",
                        "channel flags from P[6], P[7]");
            Codes(f, 16, 2, "channel");
            // Takes the place of the codes of channels 2 and 3, so the output values start at
            // record byte 20 as they do for four outputs.
            f.push_back({r(18), r(19), Kind::Bytes, "filler 0x19"});
            Values(f, 20, 2, "raw output value, channel");
            f.push_back({r(24), r(27), Kind::Bytes, "zero"});
            break;
        case Family::Ai8Groups:
            AnalogFrame(f, "setting from P[1] (low 4 bits)", "setting from P[2] (low 4 bits)",
                        "P[0] in bits 6-7", "group mask from P[12..15]");
            Codes(f, 16, 4, "group");
            Values(f, 20, 4, "limit, group");
            break;
        // Same frame and codes as Ai8Groups, but the eight limit bytes hold an upper and a lower
        // limit for groups 0 and 1 instead of one limit for each of four groups.
        case Family::Ai8LimitPairs:
            AnalogFrame(f, "setting from P[1] (low 4 bits)", "setting from P[2] (low 4 bits)",
                        "P[0] in bits 6-7", "group mask from P[12..15]");
            Codes(f, 16, 4, "group");
            f.push_back({r(20), r(21), Kind::WordHighFirst, "upper limit, group 0"});
            f.push_back({r(22), r(23), Kind::WordHighFirst, "lower limit, group 0"});
            f.push_back({r(24), r(25), Kind::WordHighFirst, "upper limit, group 1"});
            f.push_back({r(26), r(27), Kind::WordHighFirst, "lower limit, group 1"});
            break;
        case Family::Ai2:
            // The low two bits of 0xA8 are clear, so the sum runs from 0xA8 to 0xAB without a
            // carry.
            AnalogFrame(f, "setting from P[1] (low bit)", "setting from P[2] (low bit)",
                        "P[0] in bits 6-7", "0xA8 + P[5] (low 2 bits)");
            Codes(f, 16, 1, "group");
            f.push_back({r(17), r(19), Kind::Bytes, "filler 0x19"});
            f.push_back({r(20), r(21), Kind::WordHighFirst, "upper limit"});
            f.push_back({r(22), r(23), Kind::WordHighFirst, "lower limit"});
            // Read high byte first, the pair is 32767 and -32768, the widest limits a signed word
            // can hold.
            f.push_back({r(24), r(27), Kind::Bytes, "filler: the no-limit pair 7F FF 80 00"});
            break;
        case Family::Extended:
            ExtendedRecord(f);
            break;
        // Already returned above; listed so that the switch names each family and a compiler can
        // warn when a new one has no case.
        case Family::None:
            break;
    }
    return f;
}

}  // namespace tarsa::tool
