// describe_block: a module's block built without a card, with its named fields.
// Byte images are worked out by hand from the builders' worked examples.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "SimCardFixture.h"
#include "Tarsa300.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using tarsa300::FieldForm;

ModuleDescriptor Descriptor(uint16_t typeCode, uint16_t slot,
                            std::vector<std::pair<int, double>> parameters = {}) {
    ModuleDescriptor d{};
    d.typeCode = typeCode;
    d.slot = slot;
    d.paramCount = 128;
    for (const auto& [k, v] : parameters) d.P[k] = v;
    return d;
}

Bytes Slice(const tarsa300::ModuleBlock& b, size_t first, size_t count) {
    return Bytes(b.bytes.begin() + static_cast<long>(first),
                 b.bytes.begin() + static_cast<long>(first + count));
}

const tarsa300::BlockField* Named(const tarsa300::ModuleBlock& b, const std::string& name) {
    for (const auto& f : b.fields)
        if (f.name == name) return &f;
    return nullptr;
}

struct Expected {
    size_t offset;
    size_t width;
    const char* name;
    int value;
};

void ExpectFields(const tarsa300::ModuleBlock& b, const std::vector<Expected>& fields) {
    for (const auto& e : fields) {
        const auto* f = Named(b, e.name);
        ASSERT_NE(f, nullptr) << "no field \"" << e.name << "\"";
        EXPECT_EQ(f->offset, e.offset) << e.name;
        EXPECT_EQ(f->width, e.width) << e.name;
        EXPECT_EQ(f->value, e.value) << e.name;
    }
}

// The analog records' fixed frame (record bytes 0-5 and 8-13), low byte first.
const Bytes kFrameA = {0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02};
const Bytes kFrameB = {0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E};

Bytes AnalogBlock(uint8_t slot, uint8_t id0, uint8_t id1, Bytes settings67, Bytes rest) {
    Bytes b = {0x2C, 1, slot, id0, id1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 14};
    b.insert(b.end(), kFrameA.begin(), kFrameA.end());
    b.insert(b.end(), settings67.begin(), settings67.end());
    b.insert(b.end(), kFrameB.begin(), kFrameB.end());
    b.insert(b.end(), rest.begin(), rest.end());  // record bytes 14 to 27
    return b;
}

// ---- Worked examples, family by family ----

TEST(DescribeBlock, FixedLayoutModule) {
    // Type 10012 in slot 7: one input and one output byte.
    const auto b = tarsa300::describe_block(Descriptor(10012, 7));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 0, 24), (Bytes{24, 1, 7, 0xC9, 0xBF, 0,    0,    0,    0,    0,    0,   0, 0,
                                      0,  0, 4, 0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03}));
    EXPECT_EQ(Slice(b, 24, 216), Bytes(216, 0));
    EXPECT_EQ(b.input_bytes, 1);
    EXPECT_EQ(b.output_bytes, 1);
    EXPECT_EQ(b.builder, "BuildIn1Out1Block");
    EXPECT_EQ(b.module, "1 input and 1 output byte");
    // The whole field list, in byte order.
    const std::vector<Expected> all = {
        {0, 1, "blockLength (bytes transferred)", 24},
        {1, 1, "blockKind (1 = module parameters)", 1},
        {2, 1, "slot", 7},
        {3, 1, "moduleId, first byte", 0xC9},
        {4, 1, "moduleId, second byte", 0xBF},
        {15, 1, "wordCount (record words)", 4},
        {16, 2, "fixed word 0 (0x03F9)", 1017},
        {18, 2, "fixed word 1 (0x03F9)", 1017},
        {20, 2, "fixed word 2 (0x03F9)", 1017},
        {22, 2, "fixed word 3 (0x03F9)", 1017},
    };
    ASSERT_EQ(b.fields.size(), all.size());
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(b.fields[i].offset, all[i].offset) << i;
        EXPECT_EQ(b.fields[i].width, all[i].width) << i;
        EXPECT_EQ(b.fields[i].name, all[i].name) << i;
        EXPECT_EQ(b.fields[i].value, all[i].value) << i;
    }
    EXPECT_EQ(b.fields[6].form, FieldForm::word_low_first);
}

TEST(DescribeBlock, EightAnalogInputsWithSettingsAndExtraValues) {
    // P[0] = 2, P[1] = 1: record bytes 14, 15 = 0x10, 0x02. Channels 0 and 1 with (4, 0)
    // and (4, 2): codes 0x90 and 0x91, extra values 4 and 8 in record byte 24 = 0x48.
    const auto b = tarsa300::describe_block(
        Descriptor(10013, 2, {{0, 2}, {1, 1}, {2, 4}, {3, 4}, {10, 0}, {11, 2}}));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 0, 44),
              AnalogBlock(2, 0xC5, 0x15, {0, 0},
                          {0x10, 0x02, 0x90, 0x91, 0, 0, 0, 0, 0, 0, 0x48, 0, 0, 0}));
    EXPECT_EQ(b.input_bytes, 16);
    ExpectFields(b, {{30, 1, "conversion setting (P[0])", 0x10},
                     {31, 1, "filter setting (P[1])", 0x02},
                     {32, 1, "channel 0 code", 0x90},
                     {33, 1, "channel 1 code", 0x91},
                     {39, 1, "channel 7 code", 0},
                     {40, 1, "extra values of channel pair 0", 0x48},
                     {16, 2, "fixed word 0x03F9", 0x03F9},
                     {28, 2, "fixed word 0x0E09", 0x0E09}});
}

TEST(DescribeBlock, FourAnalogOutputsClampAndConvert) {
    // Channel 0: -10 to 10 V (type 1, range 2), 12 V clamped to 10: raw 27648 (0x6C00).
    // Channel 1: 0 to 20 mA (type 2, range 0), 10 mA: raw 13824 (0x3600). P[0] = 0.5
    // counts as set (0x40); P[1] = 31 gives its low 4 bits; P[11] = 1 sets bit 1 of
    // record byte 15.
    const auto given = Descriptor(
        10000, 4, {{0, 0.5}, {1, 31}, {2, 1}, {6, 2}, {14, 12}, {3, 2}, {7, 0}, {15, 10}, {11, 1}});
    const auto b = tarsa300::describe_block(given);
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 0, 44),
              AnalogBlock(4, 0xE0, 0x25, {0x0F, 0},
                          {0x40, 0x02, 0x19, 0x22, 0, 0, 0x6C, 0x00, 0x36, 0x00, 0, 0, 0, 0}));
    EXPECT_EQ(Slice(b, 44, 196), Bytes(196, 0));
    EXPECT_EQ(b.input_bytes, 0);
    EXPECT_EQ(b.output_bytes, 8);
    // The clamped value goes back into the descriptor the block reports, not the caller's.
    EXPECT_EQ(b.descriptor.P[14], 10.0);
    EXPECT_EQ(given.P[14], 12.0);
    ExpectFields(b, {{22, 1, "setting (low 4 bits of P[1])", 15},
                     {30, 1, "0x40 when P[0] is not 0", 0x40},
                     {31, 1, "channel behaviour bits (bit i from P[10+i])", 0x02},
                     {32, 1, "channel 0 code", 0x19},
                     {33, 1, "channel 1 code", 0x22},
                     {36, 2, "channel 0 output value (raw)", 27648},
                     {38, 2, "channel 1 output value (raw)", 13824},
                     {42, 2, "channel 3 output value (raw)", 0}});
    EXPECT_EQ(Named(b, "channel 0 output value (raw)")->form, FieldForm::word_high_first);
    // -10 V gives 0x94 0x00, read as the signed raw value -27648.
    const auto negative =
        tarsa300::describe_block(Descriptor(10000, 0, {{2, 1}, {6, 2}, {14, -10}}));
    EXPECT_EQ(Slice(negative, 36, 2), (Bytes{0x94, 0x00}));
    EXPECT_EQ(Named(negative, "channel 0 output value (raw)")->value, -27648);
}

TEST(DescribeBlock, TwoAnalogInputsWithLimitsAndFillers) {
    // -10 to 10 V (type 1, range 7), limits 2 and 8: upper 22118 (0x5666), lower 5529
    // (0x1599); record byte 15 = 0xA8; fillers 0x19 and the no-limit pair.
    const auto b = tarsa300::describe_block(Descriptor(10022, 9, {{3, 1}, {4, 7}, {6, 2}, {7, 8}}));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 0, 44), AnalogBlock(9, 0xC3, 0x15, {0, 0},
                                           {0x00, 0xA8, 0x19, 0x19, 0x19, 0x19, 0x56, 0x66, 0x15,
                                            0x99, 0x7F, 0xFF, 0x80, 0x00}));
    EXPECT_EQ(b.input_bytes, 4);
    ExpectFields(b, {{31, 1, "0xA8 + low 2 bits of P[5]", 0xA8},
                     {32, 1, "group 0 code", 0x19},
                     {36, 2, "group 0 upper limit (raw)", 22118},
                     {38, 2, "group 0 lower limit (raw)", 5529},
                     {40, 2, "filler: no upper limit", 32767},
                     {42, 2, "filler: no lower limit", -32768}});
    size_t fillers = 0;
    for (const auto& f : b.fields)
        if (f.name == "filler 0x19") {
            EXPECT_EQ(f.value, 0x19);
            ++fillers;
        }
    EXPECT_EQ(fillers, 3u);
}

TEST(DescribeBlock, EightInputsWithLimitPairsNameUpperAndLower) {
    // Group 0 and 1 at -10 to 10 V (type 1, range 2 of this module's table), limits 10
    // and -10 on group 0: 27648 and -27648; group 1's upper limit -9999 is no marker
    // there: clamped to -11.759, raw -32511 (0x8101).
    const auto b = tarsa300::describe_block(Descriptor(
        10019, 0, {{3, 1}, {7, 2}, {4, 1}, {8, 2}, {16, 10}, {17, -10}, {18, -9999}, {19, 0}}));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 36, 8), (Bytes{0x6C, 0x00, 0x94, 0x00, 0x81, 0x01, 0x00, 0x00}));
    ExpectFields(b, {{36, 2, "group 0 upper limit (raw)", 27648},
                     {38, 2, "group 0 lower limit (raw)", -27648},
                     {40, 2, "group 1 upper limit (raw)", -32511},
                     {42, 2, "group 1 lower limit (raw)", 0}});
}

// The extended record: a block of 86 bytes, record byte j at block byte 16 + j.
Bytes ExtendedBlock(uint8_t slot, Bytes record) {
    Bytes b = {0x56, 1, slot, 0xC1, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x23};
    b.insert(b.end(), record.begin(), record.end());
    return b;
}

TEST(DescribeBlock, ExtendedRecordWithEveryEntryOff) {
    // Type 10023, all parameters 0, slot 5: the record is 0 but for the fixed ones at 3,
    // 7, 19, 31, 43, 55, 67 and 0x15 at 56; the check byte is 0.
    const auto b = tarsa300::describe_block(Descriptor(10023, 5));
    ASSERT_EQ(b.result, 0);
    Bytes record(70, 0);
    for (size_t at : {3, 7, 19, 31, 43, 55, 67}) record[at] = 1;
    record[56] = 0x15;
    EXPECT_EQ(Slice(b, 0, 86), ExtendedBlock(5, record));
    EXPECT_EQ(Slice(b, 86, 154), Bytes(154, 0));
    EXPECT_EQ(b.input_bytes, 16);
    EXPECT_EQ(b.output_bytes, 0);
    ExpectFields(b, {{18, 2, "256 + record byte 0 - record byte 1", 256},
                     {82, 1, "check byte", 0},
                     {72, 1, "fixed 0x15", 0x15},
                     {23, 1, "fixed 1", 1}});
}

TEST(DescribeBlock, VoltageCurrentEntryWithTheSplitLimitWord) {
    // Entry 2 at -10 to 10 V (kind 1, range 2: range byte 9), limits on (P[0] = 2), its
    // first pair (-5, 8) = P[28], P[29]: U1 = 22118 (0x5666), L1 = -13824 (0xCA00). The
    // module takes L1 of entry 2 split around the fixed 1 at record byte 43.
    const auto b =
        tarsa300::describe_block(Descriptor(10023, 0, {{0, 2}, {5, 1}, {9, 2}, {28, -5}, {29, 8}}));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 16 + 16, 3), (Bytes{0x01, 0x09, 0x00}));
    EXPECT_EQ(Slice(b, 16 + 40, 5), (Bytes{0x56, 0x66, 0xCA, 0x01, 0x00}));
    ExpectFields(b, {{32, 1, "entry 2 kind", 1},
                     {33, 1, "entry 2 range", 9},
                     {56, 2, "entry 2 upper limit, pair 1", 22118},
                     {58, 1, "entry 2 lower limit, pair 1: high byte", 0xCA},
                     {60, 1, "entry 2 lower limit, pair 1: low byte", 0x00},
                     {20, 1, "module flags", 0x80}});
    EXPECT_EQ(Named(b, "entry 2 lower limit, pair 1"), nullptr);
}

TEST(DescribeBlock, ThermocoupleEntryClampedToItsType) {
    // Type K (8), kind 1, option code 2 with flag: limits -300 and 2000 clamped to -270
    // and 1372 (tenths of a degree: -2700 and 13720); the second pair holds the markers.
    const auto b = tarsa300::describe_block(Descriptor(10025, 0,
                                                       {{0, 2},
                                                        {11, 1},
                                                        {32, 3},
                                                        {3, 1},
                                                        {7, 8},
                                                        {33, 2},
                                                        {37, 1},
                                                        {16, -300},
                                                        {17, 2000},
                                                        {18, 9999},
                                                        {19, -9999}}));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 16 + 4, 9), (Bytes{0x81, 0x00, 0x81, 0x01, 0x03, 0x00, 0x0D, 0x08, 0x60}));
    EXPECT_EQ(Slice(b, 16 + 23, 8), (Bytes{0x35, 0x98, 0xF5, 0x74, 0x7F, 0xFF, 0x80, 0x00}));
    ExpectFields(b, {{20, 1, "module flags", 0x81},
                     {22, 1, "module flags (again)", 0x81},
                     {24, 1, "setting (low 2 bits of P[11]; of P[32] for type 10025)", 3},
                     {26, 1, "entry 0 kind", 0x0D},
                     {27, 1, "entry 0 range", 8},
                     {28, 1, "entry 0 option", 0x60},
                     {39, 2, "entry 0 upper limit, pair 1", 13720},
                     {41, 2, "entry 0 lower limit, pair 1", -2700},
                     {43, 2, "entry 0 upper limit, pair 2", 32767},
                     {45, 2, "entry 0 lower limit, pair 2", -32768}});
}

TEST(DescribeBlock, ResistanceEntry) {
    // Kind 1, range 1 (0 to 300 ohm, range byte 4), option code 1: limits (100, 400) give
    // 32511 and 9216, (-5, 50) give 4608 and 0.
    const auto b = tarsa300::describe_block(Descriptor(
        10024, 0,
        {{0, 2}, {32, 1}, {3, 1}, {7, 1}, {33, 1}, {16, 100}, {17, 400}, {18, -5}, {19, 50}}));
    ASSERT_EQ(b.result, 0);
    EXPECT_EQ(Slice(b, 16 + 4, 9), (Bytes{0x81, 0x00, 0x81, 0x01, 0x00, 0x00, 0x04, 0x04, 0x10}));
    EXPECT_EQ(Slice(b, 16 + 23, 8), (Bytes{0x7E, 0xFF, 0x24, 0x00, 0x12, 0x00, 0x00, 0x00}));
    ExpectFields(b, {{39, 2, "entry 0 upper limit, pair 1", 32511},
                     {41, 2, "entry 0 lower limit, pair 1", 9216},
                     {43, 2, "entry 0 upper limit, pair 2", 4608},
                     {45, 2, "entry 0 lower limit, pair 2", 0}});
}

// ---- What each type code is, and what the builders refuse ----

TEST(DescribeBlock, EveryTypeCodeItsBuilderAndByteCounts) {
    struct Row {
        uint16_t type;
        const char* builder;  // "" without a builder
        int length, in, out;
    };
    const Row rows[] = {
        {10000, "BuildAo4Block", 44, 0, 8},
        {10001, "BuildAi8GroupBlock", 44, 16, 0},
        {10002, "BuildIn4Block", 24, 4, 0},
        {10003, "", 0, 0, 0},
        {10004, "BuildIn2Block", 24, 2, 0},
        {10005, "", 0, 0, 0},
        {10006, "BuildIn2Block", 24, 2, 0},
        {10007, "BuildOut2Block", 24, 0, 2},
        {10008, "BuildOut4Block", 24, 0, 4},
        {10009, "BuildOut1Block", 24, 0, 1},
        {10010, "BuildOut1Block", 24, 0, 1},
        {10011, "BuildIn2Out2Block", 24, 2, 2},
        {10012, "BuildIn1Out1Block", 24, 1, 1},
        {10013, "BuildAi8Block", 44, 16, 0},
        {10014, "BuildOut2Block", 24, 0, 2},
        {10015, "BuildOut2Block", 24, 0, 2},
        {10016, "BuildAi8GroupBlock", 44, 16, 0},
        {10017, "BuildIn2Block", 24, 2, 0},
        {10018, "BuildOut2Block", 24, 0, 2},
        {10019, "BuildAi8LimitPairBlock", 44, 16, 0},
        {10020, "BuildAo8Block", 44, 0, 16},
        {10021, "BuildAi4Ao4Block", 44, 8, 8},
        {10022, "BuildAi2Block", 44, 4, 0},
        {10023, "BuildAiVoltCurrentBlock", 86, 16, 0},
        {10024, "BuildAiResistanceBlock", 86, 16, 0},
        {10025, "BuildAiThermocoupleBlock", 86, 16, 0},
        {10026, "BuildAo2Block", 44, 0, 4},
        {10027, "BuildAo4Block", 44, 0, 8},
        {10028, "BuildAi8BasicBlock", 44, 16, 0},
    };
    for (const auto& r : rows) {
        const auto b = tarsa300::describe_block(Descriptor(r.type, 0));
        EXPECT_EQ(b.builder, r.builder) << r.type;
        EXPECT_EQ(b.bytes[0], r.length) << r.type;
        EXPECT_EQ(b.input_bytes, r.in) << r.type;
        EXPECT_EQ(b.output_bytes, r.out) << r.type;
        if (r.length == 0) {
            EXPECT_EQ(b.result, TARSA_ERR_NOT_FOUND) << r.type;
            EXPECT_TRUE(b.module.empty()) << r.type;
        } else {
            EXPECT_EQ(b.result, 0) << r.type;
            EXPECT_FALSE(b.module.empty()) << r.type;
        }
    }
}

TEST(DescribeBlock, RefusedDescriptorsGiveTheResultAndAZeroBlock) {
    struct Case {
        const char* what;
        ModuleDescriptor d;
        int result;
    };
    ModuleDescriptor slot32 = Descriptor(10012, 32), station16 = Descriptor(10012, 0),
                     params = Descriptor(10012, 0), nan = Descriptor(10013, 0, {{2, 1}, {10, NAN}});
    station16.station = 16;
    params.paramCount = 129;
    const Case cases[] = {
        {"no builder", Descriptor(9999, 0), TARSA_ERR_NOT_FOUND},
        {"no builder 10029", Descriptor(10029, 0), TARSA_ERR_NOT_FOUND},
        {"slot above 31", slot32, TARSA_ERR_ARGUMENT},
        {"station above 15", station16, TARSA_ERR_ARGUMENT},
        {"paramCount above 128", params, TARSA_ERR_ARGUMENT},
        {"setting outside the table", Descriptor(10013, 0, {{0, 3}}), TARSA_ERR_ARGUMENT},
        {"range NaN", nan, TARSA_ERR_ARGUMENT},
        {"thermocouple type 12", Descriptor(10025, 0, {{3, 1}, {7, 12}}), TARSA_ERR_ARGUMENT},
    };
    for (const auto& c : cases) {
        const auto b = tarsa300::describe_block(c.d);
        EXPECT_EQ(b.result, c.result) << c.what;
        EXPECT_EQ(b.bytes, (std::array<uint8_t, 240>{})) << c.what;
        EXPECT_TRUE(b.fields.empty()) << c.what;
        EXPECT_EQ(b.input_bytes + b.output_bytes, 0) << c.what;
    }
}

// ---- Every field of every family against its bytes ----

// Descriptors that reach every family, the worked examples' settings among them.
std::vector<ModuleDescriptor> Descriptors() {
    std::vector<ModuleDescriptor> all;
    for (uint16_t type = 10000; type <= 10028; ++type)
        if (type != 10003 && type != 10005) all.push_back(Descriptor(type, 31));
    all.push_back(Descriptor(
        10000, 3,
        {{0, 1}, {1, 9}, {2, 1}, {6, 2}, {14, -3}, {3, 2}, {7, 2}, {15, 20}, {10, 1}, {13, 1}}));
    all.push_back(Descriptor(10026, 1, {{0, 1}, {2, 1}, {4, 2}, {8, 12}, {6, 1}}));
    all.push_back(Descriptor(10020, 0, {{0, 1}, {1, 300}, {2, 2}, {10, 2}, {18, -1}}));
    all.push_back(Descriptor(
        10021, 0,
        {{0, 3}, {1, 255}, {2, 15}, {3, 1}, {11, 4}, {7, 1}, {15, 1}, {19, 1}, {23, 255}}));
    all.push_back(Descriptor(
        10001, 0,
        {{0, 1}, {3, 6}, {7, 4}, {16, 500}, {4, 5}, {8, 0}, {17, 100}, {12, 3}, {13, 3}}));
    all.push_back(Descriptor(10028, 0, {{3, 1}, {7, 0}, {16, 9999.5}, {4, 3}, {17, 12}}));
    all.push_back(
        Descriptor(10013, 0, {{0, 1}, {2, 4}, {10, 6}, {3, 4}, {11, 7}, {8, 1}, {16, 5}}));
    all.push_back(Descriptor(10023, 0,
                             {{0, 7},
                              {1, 3},
                              {2, 5},
                              {3, 1},
                              {7, 2},
                              {16, 3},
                              {20, -5},
                              {21, 8},
                              {22, 20},
                              {23, -20},
                              {6, 2},
                              {10, 1},
                              {32, 4},
                              {33, 9999}}));
    all.push_back(Descriptor(10024, 0,
                             {{0, 2},
                              {4, 3},
                              {8, 16},
                              {34, 2},
                              {38, 7},
                              {24, -100},
                              {25, 100},
                              {26, 0},
                              {27, 50},
                              {6, 4},
                              {10, 20},
                              {40, 1}}));
    all.push_back(Descriptor(
        10025, 0, {{0, 6}, {6, 2}, {10, 5}, {35, 3}, {39, 1}, {28, -50}, {29, 800}, {14, 3}}));
    return all;
}

TEST(DescribeBlock, EveryFieldLiesInTheBlockAndReadsItsBytes) {
    for (const auto& d : Descriptors()) {
        const auto b = tarsa300::describe_block(d);
        ASSERT_EQ(b.result, 0) << d.typeCode;
        const size_t length = b.bytes[0];
        std::vector<int> owner(240, -1);
        size_t previous = 0;
        for (size_t i = 0; i < b.fields.size(); ++i) {
            const auto& f = b.fields[i];
            SCOPED_TRACE(std::to_string(d.typeCode) + " " + f.name);
            EXPECT_FALSE(f.name.empty());
            EXPECT_EQ(f.name.find('#'), std::string::npos);
            EXPECT_GE(f.offset, previous);  // in byte order
            previous = f.offset;
            ASSERT_EQ(f.width, f.form == FieldForm::byte ? 1u : 2u);
            // Inside the transferred part of the block, and no byte in two fields.
            ASSERT_LE(f.offset + f.width, length);
            for (size_t j = f.offset; j < f.offset + f.width; ++j) {
                EXPECT_EQ(owner[j], -1) << "byte " << j << " is also in field " << owner[j];
                owner[j] = static_cast<int>(i);
            }
            const uint8_t b0 = b.bytes[f.offset];
            const uint8_t b1 = f.width == 2 ? b.bytes[f.offset + 1] : 0;
            switch (f.form) {
                case FieldForm::byte:
                    EXPECT_EQ(f.value, b0);
                    break;
                case FieldForm::word_low_first:
                    EXPECT_EQ(f.value, b0 + 256 * b1);
                    break;
                case FieldForm::word_high_first:
                    EXPECT_EQ(f.value, static_cast<int16_t>(b0 * 256 + b1));
                    break;
            }
        }
        // The bytes no field names are 0.
        for (size_t j = 0; j < 240; ++j) {
            if (owner[j] == -1) {
                EXPECT_EQ(b.bytes[j], 0) << d.typeCode << " byte " << j;
            }
        }
    }
}

// ---- The same block as the download sends ----

class DescribeBlockOnStation : public tarsa::test::SimCardTest {
  protected:
    void SetUp() override { OpenAndBringUp(); }
};

TEST_F(DescribeBlockOnStation, TheStationReceivesTheDescribedBytes) {
    for (ModuleDescriptor d : Descriptors()) {
        const auto described = tarsa300::describe_block(d);
        d.station = 6;
        card.station(6).download.blocks.clear();
        ASSERT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_OK) << d.typeCode;
        const auto& blocks = card.station(6).download.blocks;
        ASSERT_EQ(blocks.size(), 1u) << d.typeCode;
        EXPECT_EQ(blocks[0].bytes, Slice(described, 0, described.bytes[0])) << d.typeCode;
        // The descriptor the download leaves is the one describe_block reports.
        for (int k = 0; k < 128; ++k) EXPECT_EQ(d.P[k], described.descriptor.P[k]) << k;
    }
}

}  // namespace
