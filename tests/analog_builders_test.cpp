// Builders of the analog modules with the 14-word record, called directly. Expected
// bytes are worked out by hand from the modules' range tables.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "BuilderFixture.h"
#include "CardState.h"
#include "DownloadProbe.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "bus/StationTable.h"
#include "download/DownloadSession.h"
#include "modules/AnalogBuilders.h"
#include "modules/BuildParameterBlock.h"

using namespace tarsa::modules;
using tarsa::test::kInf;
using tarsa::test::kNaN;

namespace {

using Bytes = std::vector<uint8_t>;

// Fixture for calling one builder at a time on the inherited `d`, `block` and `built`. A
// full-image test sets up `d`, calls Build and then ExpectImage, in that order, since ExpectImage
// downloads the copy that Build took. The table tests call the builders directly and look at
// single bytes. The record starts at block byte 16, so record byte 20 is block byte 36.
class AnalogBuilderTest : public tarsa::test::BuilderTest {
  protected:
    // Builds directly, keeping the descriptor as the test set it up.
    int16_t Build(Builder builder) {
        // Builders write clamped values back into `d`. The copy keeps the unclamped input, so the
        // download in ExpectImage has the same clamping to do and its result can be compared with
        // `d` afterwards.
        original = d;
        return builder(d, block, built);
    }

    // The first 44 bytes must match; the rest of the 240 must be 0. The descriptor as
    // the test set it up (before Build) also goes through CFG_WriteModuleConfig to a
    // simulated station, which must receive exactly the golden bytes and write the same
    // clamped values back.
    void ExpectImage(uint16_t typeCode, const Bytes& golden) const {
        // 16 bytes before the record and 14 words of record: 16 + 14 * 2 = 44.
        ASSERT_EQ(golden.size(), 44u);
        EXPECT_EQ(Bytes(block.bytes, block.bytes + 44), golden);
        for (uint32_t j = 44; j < kBlockSize; ++j) EXPECT_EQ(block.bytes[j], 0) << "byte " << j;

        // A direct call to a builder needs no type code, but the download picks the builder by it,
        // so the caller of ExpectImage names it here.
        ModuleDescriptor m = original;
        m.typeCode = typeCode;
        m.slot &= 0xFF;  // only the low byte goes out; the download refuses slots above 31
        if (m.slot > 31) return;
        const auto outcome = tarsa::test::DownloadOneModule(m);
        EXPECT_EQ(outcome.result, TARSA_OK) << typeCode;
        EXPECT_EQ(outcome.block, golden) << "as received by the station, type " << typeCode;
        // Compared as bytes, since some tests leave a NaN in P and a NaN is not equal to itself
        // under ==. Both sides start from the same input, so an untouched NaN has the same bits in
        // both.
        EXPECT_EQ(std::memcmp(outcome.descriptor.P, d.P, sizeof d.P), 0);
    }
    void ExpectCounts(uint16_t in, uint16_t out) const {
        EXPECT_EQ(built.inputBytes, in);
        EXPECT_EQ(built.outputBytes, out);
    }
    // Record bytes k and k+1 (block bytes 16 + k).
    Bytes RecordPair(uint32_t k) const { return {block.bytes[16 + k], block.bytes[17 + k]}; }
};

// ---- Channel codes only: 10013, 10020, 10021 ----

TEST_F(AnalogBuilderTest, Ai8AllChannelsDeactivated) {
    // With P[2] to P[9] at 0 the eight channels are off and bytes 32 to 43 stay 0. The two
    // settings still go out: P[0] = 2 stands in byte 31, and P[1] = 1 gives 0x10 in byte 30, where
    // 0 gives 0x08 in the next test.
    d.slot = 3;
    d.P[0] = 2;
    d.P[1] = 1;
    ASSERT_EQ(Build(BuildAi8Block), TARSA_OK);
    ExpectImage(10013, {0x2C, 0x01, 0x03, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x00, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x10, 0x02, 0,
                        0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0});
    ExpectCounts(16, 0);
}

TEST_F(AnalogBuilderTest, Ai8ChannelCodesAndResistanceNibbles) {
    d.slot = 0x0105;  // only the low byte goes out
    d.P[0] = 1;
    d.P[1] = 0;
    // Types go to P[2 + i], ranges to P[10 + i], codes to byte 32 + i. Bytes 40 to 43 hold one
    // nibble per channel, the even channel in the high half: ranges 0 and 2 of type 4 give 4 and
    // 8, so byte 40 is 0x48, and range 6 on channel 2 gives 0xA0 in byte 41. Channels of other
    // types leave 0. Range 99 causes no failure on channel 6, which is off.
    const double types[8] = {4, 4, 4, 1, 2, 3, 0, 4};
    const double ranges[8] = {0, 2, 6, 0, 2, 1, 99, 7};
    for (int i = 0; i < 8; ++i) {
        d.P[2 + i] = types[i];
        d.P[10 + i] = ranges[i];
    }
    ASSERT_EQ(Build(BuildAi8Block), TARSA_OK);
    ExpectImage(10013, {0x2C, 0x01, 0x05, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x00, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x08, 0x01, 0x90,
                        0x91, 0x9A, 0x1B, 0x24, 0x58, 0x00, 0x96, 0x48, 0xA0, 0x00, 0x0A});
}

TEST_F(AnalogBuilderTest, Ai8ChannelTable) {
    struct Case {
        double type, range;
        uint8_t code;
    };
    // The rows go through channel 0. Ranges 0, 2, 6 and 7 of type 4 are covered by the test above;
    // ranges 4 and 6 share the code 0x9A, and ranges 5 and 7 share 0x96.
    const Case cases[] = {
        {1, 0, 0x1B},
        {1, 1, 0x13},
        {1, 2, 0x14},
        {1, 3, 0x16},
        {1, 4, 0x19},
        {1, 5, 0x17},
        {1, 6, 0x18},
        {2, 0, 0x22},
        {2, 1, 0x23},
        {2, 2, 0x24},
        {3, 0, 0x56},
        {3, 1, 0x58},
        {4, 1, 0x92},
        {4, 3, 0x93},
        {4, 4, 0x9A},
        {4, 5, 0x96},
        // Truncation toward zero: 0.9 and -0.5 are deactivated (range not read), 1.5 is 1.
        {0.9, kNaN, 0x00},
        {-0.5, 7, 0x00},
        {1.5, 1.99, 0x13},
    };
    for (const Case& c : cases) {
        // Starts the row from a fresh descriptor, so that no parameter of an earlier row is still
        // set.
        SetUp();
        d.P[2] = c.type;
        d.P[10] = c.range;
        ASSERT_EQ(BuildAi8Block(d, block, built), TARSA_OK) << c.type << "/" << c.range;
        EXPECT_EQ(block.bytes[32], c.code) << c.type << "/" << c.range;
    }
}

// The codes run in step with the range: 0x17 to 0x19 for type 1 and 0x22 to 0x24 for type 2. P[1]
// = 300 is 0x12C and leaves 0x2C in byte 22. Channels 6 and 7 are off, so their ranges 55 and NaN
// cause no failure.
TEST_F(AnalogBuilderTest, Ao8SettingsCodesAndFlags) {
    d.slot = 31;
    d.P[0] = 1;
    d.P[1] = 300;  // low 8 bits
    const double types[8] = {1, 1, 1, 2, 2, 2, 0, 0};
    const double ranges[8] = {0, 1, 2, 0, 1, 2, 55, kNaN};
    for (int i = 0; i < 8; ++i) {
        d.P[2 + i] = types[i];
        d.P[10 + i] = ranges[i];
    }
    // P[18] to P[25] are one flag per channel, channel 0 in bit 0 of byte 31. Here P[18] sets bit
    // 0 and P[25] sets bit 7, which makes 0x81.
    d.P[18] = -1;   // negative flags count
    d.P[19] = 0.7;  // truncates to 0
    d.P[25] = 2;
    ASSERT_EQ(Build(BuildAo8Block), TARSA_OK);
    ExpectImage(10020, {0x2C, 0x01, 0x1F, 0xE8, 0x25, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x2C, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x40, 0x81, 0x17,
                        0x18, 0x19, 0x22, 0x23, 0x24, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
    ExpectCounts(0, 16);
}

// A channel type of NaN or 2^32 fails the build, but these settings and flags fall back to 0 when
// they have no 32-bit integer. 1e12 is finite and still too large, so its flag counts as not set,
// although a small non-zero number would set it.
TEST_F(AnalogBuilderTest, FlagsAndLowBitsWithoutIntegerStandForZero) {
    d.P[0] = kNaN;
    d.P[1] = kInf;
    d.P[18] = 1e12;
    d.P[19] = -kInf;
    ASSERT_EQ(BuildAo8Block(d, block, built), TARSA_OK);
    EXPECT_EQ(block.bytes[16 + 6], 0x00);
    EXPECT_EQ(block.bytes[16 + 14], 0x00);
    EXPECT_EQ(block.bytes[16 + 15], 0x00);

    SetUp();
    d.P[23] = kNaN;  // 0 + 1
    ASSERT_EQ(BuildAi4Ao4Block(d, block, built), TARSA_OK);
    EXPECT_EQ(RecordPair(24), (Bytes{0x01, 0x00}));
}

// P holds the input types from P[3], the output types from P[7], the input ranges from P[11] and
// the output ranges from P[15]. 511 leaves 0xFF in byte 22, and 19 (0x13) leaves 3 in byte 23.
// Byte 30 joins P[0] = 3 in the top two bits, 0xC0, with the flags P[19] and P[21] in bits 0 and
// 2, 0x05, to 0xC5.
TEST_F(AnalogBuilderTest, Ai4Ao4FullImage) {
    d.slot = 9;
    d.P[0] = 3;
    d.P[1] = 511;
    d.P[2] = 19;
    const double inTypes[4] = {1, 1, 2, 0}, inRanges[4] = {0, 4, 2, 9};
    const double outTypes[4] = {1, 1, 0, 0}, outRanges[4] = {0, 1, 99, 0};
    for (int i = 0; i < 4; ++i) {
        d.P[3 + i] = inTypes[i];
        d.P[11 + i] = inRanges[i];
        d.P[7 + i] = outTypes[i];
        d.P[15 + i] = outRanges[i];
    }
    d.P[19] = 1;
    d.P[21] = -3;
    d.P[23] = 255;
    ASSERT_EQ(Build(BuildAi4Ao4Block), TARSA_OK);
    ExpectImage(10021, {0x2C, 0x01, 0x09, 0xE5, 0x55, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0xFF, 0x03, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0xC5, 0x00, 0x14,
                        0x1C, 0x23, 0x00, 0x18, 0x19, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00});
    ExpectCounts(8, 8);
}

TEST_F(AnalogBuilderTest, Ai4Ao4SettingOneAboveTheCallersNumber) {
    struct Case {
        double p23;
        Bytes bytes;
    };
    // The sum is cut to 16 bits and sent low byte first: 255 + 1 = 0x0100 gives 00 01, 65535 + 1
    // wraps to 0, and -1 + 1 is 0 as well. The last row adds 1 to the largest signed 32-bit
    // integer, and the low 16 bits still have to be 0.
    const Case cases[] = {{0, {0x01, 0x00}},
                          {255, {0x00, 0x01}},
                          {-1, {0x00, 0x00}},
                          {65535, {0x00, 0x00}},
                          {2147483647.0, {0x00, 0x00}}};
    for (const Case& c : cases) {
        SetUp();
        d.P[23] = c.p23;
        ASSERT_EQ(BuildAi4Ao4Block(d, block, built), TARSA_OK) << c.p23;
        EXPECT_EQ(RecordPair(24), c.bytes) << c.p23;
    }
}

// Input rows that the full image leaves out, through channel 0: type in P[3], range in P[11], code
// in byte 32. The numbering is the module's own: type 1 range 1 is 0x15 here and 0x13 on the
// 8-input module.
TEST_F(AnalogBuilderTest, Ai4Ao4InputCodes) {
    struct Case {
        double range;
        uint8_t code;
    };
    for (const Case& c : {Case{1, 0x15}, Case{2, 0x18}, Case{3, 0x19}}) {
        SetUp();
        d.P[3] = 1;
        d.P[11] = c.range;
        ASSERT_EQ(BuildAi4Ao4Block(d, block, built), TARSA_OK);
        EXPECT_EQ(block.bytes[32], c.code);
    }
    SetUp();
    d.P[3] = 2;
    d.P[11] = 0;
    ASSERT_EQ(BuildAi4Ao4Block(d, block, built), TARSA_OK);
    EXPECT_EQ(block.bytes[32], 0x21);
}

// ---- Outputs with substitute values: 10000/10027, 10026 ----

TEST_F(AnalogBuilderTest, Ao4FullImageWithClampWriteBack) {
    // Raw values are signed 16-bit numbers, high byte first, with 27648 (0x6C00) at the nominal
    // end. 10 of 20 mA gives 13824, 0x3600; 12 V is cut to 10 V and gives 0x6C00; -20 mA gives
    // -27648, 0x9400.
    d.slot = 2;
    d.P[0] = 0.5;  // tested as a double: enables
    d.P[1] = 31;   // low 4 bits
    // P[10] to P[13] take 0, 1 or 2, and a 1 sets the channel's bit in byte 31. The 1.9 on channel
    // 3 truncates to 1, so bits 0 and 3 make 0x09; the 2 on channel 2 is accepted but sets
    // nothing.
    d.P[10] = 1;
    d.P[11] = 0;
    d.P[12] = 2;
    d.P[13] = 1.9;
    const double types[4] = {1, 2, 1, 2}, ranges[4] = {2, 0, 1, 2};
    const double values[4] = {10, 10, 12, -20};
    for (int i = 0; i < 4; ++i) {
        d.P[2 + i] = types[i];
        d.P[6 + i] = ranges[i];
        d.P[14 + i] = values[i];
    }
    ASSERT_EQ(Build(BuildAo4Block), TARSA_OK);
    ExpectImage(10000, {0x2C, 0x01, 0x02, 0xE0, 0x25, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x0F, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x40, 0x09, 0x19,
                        0x22, 0x18, 0x24, 0x6C, 0x00, 0x36, 0x00, 0x6C, 0x00, 0x94, 0x00});
    EXPECT_EQ(d.P[14], 10.0);
    EXPECT_EQ(d.P[15], 10.0);
    EXPECT_EQ(d.P[16], 10.0);  // 12 clamped to the 0 to 10 V bound
    EXPECT_EQ(d.P[17], -20.0);
    ExpectCounts(0, 8);
}

// This module lets values run past the nominal end, where the 4-output module does not: 12 V is
// cut to 11.759 V, and 11.759 * 2764.8 = 32511.28 is sent as 32511, 0x7EFF. On 0 to 20 mA, -5 is
// cut to -3.519, and -3.519 * 1382.4 = -4864.67 is sent as -4864, 0xED00, so the fraction is
// dropped toward zero.
TEST_F(AnalogBuilderTest, Ao2FullImageWithClampWriteBack) {
    d.slot = 4;
    d.P[0] = 0.5;  // truncated: stays off
    d.P[1] = 7;    // low 2 bits
    d.P[2] = 1;
    d.P[4] = 2;
    d.P[8] = 12;
    d.P[3] = 2;
    d.P[5] = 0;
    d.P[9] = -5;
    d.P[6] = 2;  // only 1 sets the bit, nothing fails
    d.P[7] = 1;
    ASSERT_EQ(Build(BuildAo2Block), TARSA_OK);
    ExpectImage(10026, {0x2C, 0x01, 0x04, 0xD8, 0x25, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x03, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x00, 0x02, 0x19,
                        0x22, 0x19, 0x19, 0x7E, 0xFF, 0xED, 0x00, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(d.P[8], 11.759);
    EXPECT_EQ(d.P[9], -3.519);
    ExpectCounts(0, 4);
}

// The output range rows of both output modules: code, raw value and clamped value.
// The 4-output module takes channel 0's range from P[6] and its value from P[14], the
// 2-output module from P[4] and P[8].
TEST_F(AnalogBuilderTest, OutputRangeRows) {
    using BuilderFn = int16_t (*)(ModuleDescriptor&, ParameterBlock&, ModuleIdentity&);
    // Holds what differs between the two builders, so that one loop can run the rows of both. The
    // type of channel 0 is in P[2] for either.
    struct Module {
        const char* name;
        BuilderFn build;
        uint32_t rangeParam, valueParam;
    };
    const Module ao4{"ao4", BuildAo4Block, 6, 14};
    const Module ao2{"ao2", BuildAo2Block, 4, 8};
    struct Case {
        const Module& module;
        double type, range, value;
        uint8_t code;
        double clamped;
        Bytes raw;
    };
    // The 4-output module cuts at the nominal ends, the 2-output module at wider bounds except on
    // 0 to 10 V. Infinities are cut like other large values. The 2-output row with 18.814 * 1728 =
    // 32510.59, sent as 32510 (0x7EFE), tells truncation from rounding, which would give 0x7EFF.
    const Case cases[] = {
        {ao4, 0, 7, 3, 0x00, 0, {0x00, 0x00}},  // deactivated: value forced to 0
        {ao4, 0, 0, -3, 0x00, 0, {0x00, 0x00}},
        {ao4, 1, 0, 3, 0x17, 3, {0x36, 0x00}},  // live zero: (3 - 1) * 6912
        {ao4, 1, 0, 9, 0x17, 5, {0x6C, 0x00}},
        {ao4, 1, 0, 0, 0x17, 1, {0x00, 0x00}},
        {ao4, 1, 1, 2.5, 0x18, 2.5, {0x1B, 0x00}},
        {ao4, 1, 1, -1, 0x18, 0, {0x00, 0x00}},
        {ao4, 1, 2, 10, 0x19, 10, {0x6C, 0x00}},
        {ao4, 1, 2, -10, 0x19, -10, {0x94, 0x00}},
        {ao4, 1, 2, 12, 0x19, 10, {0x6C, 0x00}},
        {ao4, 1, 2, kInf, 0x19, 10, {0x6C, 0x00}},
        {ao4, 1, 2, -kInf, 0x19, -10, {0x94, 0x00}},
        {ao4, 2, 0, 25, 0x22, 20, {0x6C, 0x00}},
        {ao4, 2, 0, -1, 0x22, 0, {0x00, 0x00}},
        {ao4, 2, 1, 12, 0x23, 12, {0x36, 0x00}},  // live zero: (12 - 4) * 1728
        {ao4, 2, 1, 2, 0x23, 4, {0x00, 0x00}},
        {ao4, 2, 1, 30, 0x23, 20, {0x6C, 0x00}},
        {ao4, 2, 2, -30, 0x24, -20, {0x94, 0x00}},
        {ao4, 2, 2, 20, 0x24, 20, {0x6C, 0x00}},
        {ao2, 0, -4, 3, 0x00, 0, {0x00, 0x00}},
        {ao2, 1, 0, 9, 0x17, 5.704, {0x7F, 0x02}},  // (5.704 - 1) * 6912 = 32514.05
        {ao2, 1, 0, 0, 0x17, 0.296, {0xEC, 0xFE}},  // -0.704 * 6912 = -4866.05
        {ao2, 1, 1, 12, 0x18, 10, {0x6C, 0x00}},    // no overrange on 0 to 10 V
        {ao2, 1, 1, -1, 0x18, 0, {0x00, 0x00}},
        {ao2, 1, 2, 12, 0x19, 11.759, {0x7E, 0xFF}},    // 32511.28
        {ao2, 1, 2, -12, 0x19, -11.759, {0x81, 0x01}},  // -32511.28
        {ao2, 2, 0, 30, 0x22, 23.518, {0x7E, 0xFF}},
        {ao2, 2, 0, -5, 0x22, -3.519, {0xED, 0x00}},  // -4864.67
        {ao2, 2, 1, 30, 0x23, 22.814, {0x7E, 0xFE}},  // 18.814 * 1728 = 32510.59
        {ao2, 2, 1, 0, 0x23, 1.185, {0xED, 0x00}},    // -2.815 * 1728 = -4864.32
        {ao2, 2, 2, 30, 0x24, 23.518, {0x7E, 0xFF}},
        {ao2, 2, 2, -30, 0x24, -23.518, {0x81, 0x01}},
    };
    for (const Case& c : cases) {
        SetUp();
        const Module& m = c.module;
        d.P[2] = c.type;
        d.P[m.rangeParam] = c.range;
        d.P[m.valueParam] = c.value;
        ASSERT_EQ(m.build(d, block, built), TARSA_OK) << m.name << " " << c.type << "/" << c.range;
        EXPECT_EQ(block.bytes[32], c.code)
            << m.name << " " << c.type << "/" << c.range << " " << c.value;
        EXPECT_EQ(RecordPair(20), c.raw)
            << m.name << " " << c.type << "/" << c.range << " " << c.value;
        EXPECT_EQ(d.P[m.valueParam], c.clamped)
            << m.name << " " << c.type << "/" << c.range << " " << c.value;
    }
}

TEST_F(AnalogBuilderTest, EnableByteReadsTheDoubleIn4OutputsAndTheIntegerIn2Outputs) {
    struct Case {
        double p0;
        uint8_t ao4, ao2;
    };
    // As doubles, 0.5, -0.5 and NaN differ from 0 and enable the 4-output module, while -0.0
    // equals 0 and does not. Cut to integers, 0.5 and -0.5 become 0, and NaN, which has no
    // integer, counts as 0, so of these rows just P[0] = 1 gives 0x40 on the 2-output module.
    const Case cases[] = {{0.5, 0x40, 0x00}, {-0.5, 0x40, 0x00}, {1, 0x40, 0x40},
                          {0, 0x00, 0x00},   {-0.0, 0x00, 0x00}, {kNaN, 0x40, 0x00}};
    for (const Case& c : cases) {
        SetUp();
        d.P[0] = c.p0;
        ASSERT_EQ(BuildAo4Block(d, block, built), TARSA_OK);
        EXPECT_EQ(block.bytes[30], c.ao4) << c.p0;
        SetUp();
        d.P[0] = c.p0;
        ASSERT_EQ(BuildAo2Block(d, block, built), TARSA_OK);
        EXPECT_EQ(block.bytes[30], c.ao2) << c.p0;
    }
}

TEST_F(AnalogBuilderTest, Ao4SharedByBothTypeCodes) {
    // Both blocks come from the same input but for the type code, and the whole block is compared,
    // so the code must leave no trace in it. The check inside is an EXPECT because an ASSERT
    // returns without a value and does not compile in a lambda that returns the block.
    auto build = [&](uint16_t typeCode) {
        SetUp();
        d.typeCode = typeCode;
        d.slot = 6;
        d.P[2] = 1;
        d.P[6] = 2;
        d.P[14] = 3.3;
        d.P[11] = 1;
        EXPECT_EQ(BuildAo4Block(d, block, built), TARSA_OK);
        return Bytes(block.bytes, block.bytes + kBlockSize);
    };
    EXPECT_EQ(build(10000), build(10027));
}

// ---- Inputs with limits: 10001/10016, 10019, 10028, 10022 ----

TEST_F(AnalogBuilderTest, Ai8GroupFullImage) {
    // A group has its type in P[3 + g], its range in P[7 + g], its mask in P[12 + g] and its limit
    // in P[16 + g]. P[0] = 2 stands in the top two bits of byte 30, 0x80, and 26 (0x1A) leaves
    // 0x0A in byte 22.
    d.slot = 5;
    d.P[0] = 2;
    d.P[1] = 26;  // low 4 bits
    d.P[2] = 5;
    const double types[4] = {1, 0, 6, 5}, ranges[4] = {7, 0, 4, 0};
    // Byte 31 packs two mask bits per group, group 0 lowest. Group 1 is off and its 3 is dropped:
    // 1 + (2 << 4) + (3 << 6) = 0xE1. Its limit 9999.5 still goes out as the no-limit mark 0x7FFF.
    // The scale depends on the type: 500 * 10 = 5000 is 0x1388, and 100 * 100 = 10000 is 0x2710.
    const double masks[4] = {1, 3, 2, 3}, limits[4] = {10, 9999.5, 500, 100};
    for (int g = 0; g < 4; ++g) {
        d.P[3 + g] = types[g];
        d.P[7 + g] = ranges[g];
        d.P[12 + g] = masks[g];
        d.P[16 + g] = limits[g];
    }
    d.P[11] = kNaN;  // not read
    ASSERT_EQ(Build(BuildAi8GroupBlock), TARSA_OK);
    ExpectImage(10001, {0x2C, 0x01, 0x05, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x0A, 0x05, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x80, 0xE1, 0x19,
                        0x00, 0xA8, 0x80, 0x6C, 0x00, 0x7F, 0xFF, 0x13, 0x88, 0x27, 0x10});
    EXPECT_EQ(d.P[17], 9999.5);  // a marker is not clamped
    ExpectCounts(16, 0);
}

// The mask 3 of group 0 is dropped because the group is off, while that of group 1 stands in bits
// 2 and 3 of byte 31 as 0x0C. The limit 12 of group 1 is cut to 11.759 and sent as 0x7EFF in bytes
// 38 and 39.
TEST_F(AnalogBuilderTest, Ai8GroupMaskOnlyForActiveGroups) {
    d.P[12] = 3;  // group 0 deactivated
    d.P[4] = 1;
    d.P[8] = 7;
    d.P[13] = 3;
    d.P[17] = 12;
    ASSERT_EQ(Build(BuildAi8GroupBlock), TARSA_OK);
    ExpectImage(10001, {0x2C, 0x01, 0x00, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x00, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x00, 0x0C, 0x00,
                        0x19, 0x00, 0x00, 0x00, 0x00, 0x7E, 0xFF, 0x00, 0x00, 0x00, 0x00});
    EXPECT_EQ(d.P[17], 11.759);
}

// The four limits belong to groups 0 and 1, upper before lower, in bytes 36 to 43. The same -9999
// is cut to -11.759 (0x8101) in the upper slot and sent as the mark 0x8000 in the lower one. A
// group without limits still sends its mask: 2 + (1 << 2) + (3 << 4) = 0x36, with group 3 off.
// P[2] = 20 leaves 4 in byte 23.
TEST_F(AnalogBuilderTest, Ai8LimitPairFullImage) {
    d.slot = 1;
    d.P[0] = 1;
    d.P[1] = 3;
    d.P[2] = 20;
    const double types[4] = {1, 2, 1, 0}, ranges[4] = {2, 1, 0, 7};
    const double masks[4] = {2, 1, 3, 3};
    for (int g = 0; g < 4; ++g) {
        d.P[3 + g] = types[g];
        d.P[7 + g] = ranges[g];
        d.P[12 + g] = masks[g];
    }
    d.P[16] = -9999;   // upper slot: not a marker
    d.P[17] = -9999;   // lower slot: marker
    d.P[18] = 9999.9;  // upper slot: marker
    d.P[19] = 12;      // 4 to 20 mA: (12 - 4) * 1728
    d.P[20] = 12345;   // groups 2 and 3 have no limits
    ASSERT_EQ(Build(BuildAi8LimitPairBlock), TARSA_OK);
    ExpectImage(10019, {0x2C, 0x01, 0x01, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x03, 0x04, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x40, 0x36, 0x19,
                        0x23, 0x16, 0x00, 0x81, 0x01, 0x80, 0x00, 0x7F, 0xFF, 0x36, 0x00});
    EXPECT_EQ(d.P[16], -11.759);
    EXPECT_EQ(d.P[17], -9999.0);
    EXPECT_EQ(d.P[18], 9999.9);
    EXPECT_EQ(d.P[20], 12345.0);
    ExpectCounts(16, 0);
}

// The range 9 on group 3 causes no failure, as type 3 does not look at its range. Group 1 is off,
// so its mask is missing from byte 31: 1 + (1 << 4) + (1 << 6) = 0x51. The limit 3 on group 2
// gives (3 - 1) * 6912 = 13824, 0x3600.
TEST_F(AnalogBuilderTest, Ai8BasicFullImage) {
    d.slot = 8;
    d.P[0] = 3;
    const double types[4] = {1, 0, 1, 3}, ranges[4] = {0, 0, 3, 9};
    const double limits[4] = {9999.5, 12000, 3, -9999};
    for (int g = 0; g < 4; ++g) {
        d.P[3 + g] = types[g];
        d.P[7 + g] = ranges[g];
        d.P[12 + g] = 1;
        d.P[16 + g] = limits[g];
    }
    ASSERT_EQ(Build(BuildAi8BasicBlock), TARSA_OK);
    ExpectImage(10028, {0x2C, 0x01, 0x08, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                        0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                        0x00, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0xC0, 0x51, 0x19,
                        0x00, 0x17, 0x33, 0x7E, 0xFF, 0x00, 0x00, 0x36, 0x00, 0x80, 0x00});
    EXPECT_EQ(d.P[16], 11.759);  // 9999.5 is no marker here
    EXPECT_EQ(d.P[17], 9999.0);  // deactivated group clamps to the marker bound, sends 0
    EXPECT_EQ(d.P[18], 3.0);
    EXPECT_EQ(d.P[19], -9999.0);
}

// The no-limit markers, per builder and slot, on a -10 to 10 V group.
TEST_F(AnalogBuilderTest, NoLimitMarkersPerBuilderAndSlot) {
    enum Slot { kGroup, kBasic, kPairUpper, kPairLower };
    struct Case {
        Slot slot;
        double limit;
        Bytes bytes;
        double after;
    };
    // The group module goes by the integer part, so 9999.5 and -9999.5 are markers while 9998.99
    // and 10000 are not. The basic module wants exactly 9999 or -9999. In the pair module the
    // upper slot knows 9999 and the lower one -9999, both with a fraction allowed. A marker goes
    // out as 0x7FFF or 0x8000 and stays in the descriptor; the other limits here are cut to 11.759
    // or -11.759.
    const Case cases[] = {
        {kGroup, 9999, {0x7F, 0xFF}, 9999},         {kGroup, 9999.5, {0x7F, 0xFF}, 9999.5},
        {kGroup, 10000, {0x7E, 0xFF}, 11.759},      {kGroup, -9999, {0x80, 0x00}, -9999},
        {kGroup, -9999.5, {0x80, 0x00}, -9999.5},   {kGroup, -10000, {0x81, 0x01}, -11.759},
        {kGroup, 9998.99, {0x7E, 0xFF}, 11.759},    {kBasic, 9999, {0x7F, 0xFF}, 9999},
        {kBasic, 9999.5, {0x7E, 0xFF}, 11.759},     {kBasic, -9999, {0x80, 0x00}, -9999},
        {kBasic, -9999.5, {0x81, 0x01}, -11.759},   {kPairUpper, 9999.5, {0x7F, 0xFF}, 9999.5},
        {kPairUpper, -9999, {0x81, 0x01}, -11.759}, {kPairLower, -9999.5, {0x80, 0x00}, -9999.5},
        {kPairLower, 9999, {0x7E, 0xFF}, 11.759},
    };
    for (const Case& c : cases) {
        SetUp();
        d.P[3] = 1;
        int16_t result = 0;
        // Points into `d`, so that after the build it shows the value written back.
        double* limit = nullptr;
        uint32_t at = 20;
        switch (c.slot) {
            case kGroup:
                // Range 7 here, 0 in the basic module and 2 in the pair module are the same -10 to
                // 10 V row, each in its module's own numbering.
                d.P[7] = 7;
                limit = &d.P[16];
                *limit = c.limit;
                result = BuildAi8GroupBlock(d, block, built);
                break;
            case kBasic:
                d.P[7] = 0;
                limit = &d.P[16];
                *limit = c.limit;
                result = BuildAi8BasicBlock(d, block, built);
                break;
            case kPairUpper:
            case kPairLower:
                d.P[7] = 2;
                limit = &d.P[c.slot == kPairUpper ? 16 : 17];
                // The lower limit follows the upper one in the record, two bytes further on.
                at = c.slot == kPairUpper ? 20 : 22;
                *limit = c.limit;
                result = BuildAi8LimitPairBlock(d, block, built);
                break;
        }
        ASSERT_EQ(result, TARSA_OK) << c.slot << " " << c.limit;
        EXPECT_EQ(RecordPair(at), c.bytes) << c.slot << " " << c.limit;
        EXPECT_EQ(*limit, c.after) << c.slot << " " << c.limit;
    }
}

// Every row of the full input table: one limit above the upper bound and, where the
// bounds are not mirrored, one below the lower bound; checked through group 0 of the
// 8-input group module, which writes the clamped limit back.
TEST_F(AnalogBuilderTest, FullInputTableRows) {
    struct Case {
        double type, range, limit;
        uint8_t code;
        double clamped;
        Bytes raw;
    };
    // 1e6 is beyond the upper bound of each range and no marker, so the limit written back is the
    // bound itself. Type 5 counts hundredths in ranges 0 and 1 (155 gives 15500, 0x3C8C) and
    // tenths in ranges 2 and 3 (295 gives 2950, 0x0B86). Type 1 range 5 is uneven, 5.879 above and
    // -5.88 below. Type 3 accepts 57 and NaN as its range, and type 0 forces the limit to 0.
    const Case cases[] = {
        {0, 3, 50, 0x00, 0, {0x00, 0x00}},          {1, 0, 1e6, 0x11, 94.07, {0x7E, 0xFE}},
        {1, 1, 1e6, 0x12, 293.97, {0x7E, 0xFE}},    {1, 2, 1e6, 0x13, 587.94, {0x7E, 0xFE}},
        {1, 3, 1e6, 0x14, 1.1759, {0x7E, 0xFF}},    {1, 4, 1e6, 0x15, 2.9398, {0x7E, 0xFF}},
        {1, 5, 1e6, 0x16, 5.879, {0x7E, 0xFC}},     {1, 5, -1e6, 0x16, -5.88, {0x80, 0xFE}},
        {1, 6, 1e6, 0x17, 5.704, {0x7F, 0x02}},     {1, 6, -1e6, 0x17, 0.296, {0xEC, 0xFE}},
        {1, 6, 3, 0x17, 3, {0x36, 0x00}},           {1, 7, 1e6, 0x19, 11.759, {0x7E, 0xFF}},
        {2, 0, 1e6, 0x20, 3.7628, {0x7E, 0xFE}},    {2, 0, -1e6, 0x20, -3.763, {0x81, 0x00}},
        {2, 1, 1e6, 0x21, 11.759, {0x7E, 0xFF}},    {2, 2, 1e6, 0x22, 23.518, {0x7E, 0xFF}},
        {2, 2, -1e6, 0x22, -3.519, {0xED, 0x00}},   {2, 3, 1e6, 0x23, 22.814, {0x7E, 0xFE}},
        {2, 3, -1e6, 0x23, 1.185, {0xED, 0x00}},    {2, 3, 20, 0x23, 20, {0x6C, 0x00}},
        {2, 4, -1e6, 0x24, -23.518, {0x81, 0x01}},  {3, 57, 12, 0x33, 12, {0x36, 0x00}},
        {3, kNaN, 1e6, 0x33, 22.814, {0x7E, 0xFE}}, {4, 0, 1e6, 0x42, 176.38, {0x7E, 0xFE}},
        {4, 0, -1, 0x42, 0, {0x00, 0x00}},          {4, 1, 1e6, 0x44, 352.77, {0x7E, 0xFF}},
        {4, 2, 1e6, 0x46, 705.53, {0x7E, 0xFE}},    {5, 0, 100, 0x80, 100, {0x27, 0x10}},
        {5, 0, 1e6, 0x80, 155, {0x3C, 0x8C}},       {5, 0, -1e6, 0x80, -145, {0xC7, 0x5C}},
        {5, 1, 1e6, 0x81, 295, {0x73, 0x3C}},       {5, 2, 1e6, 0x82, 1000, {0x27, 0x10}},
        {5, 2, -1e6, 0x82, -243, {0xF6, 0x82}},     {5, 3, 1e6, 0x83, 295, {0x0B, 0x86}},
        {6, 4, 500, 0xA8, 500, {0x13, 0x88}},       {6, 0, 1e6, 0xA1, 1300, {0x32, 0xC8}},
        {6, 0, -1e6, 0xA1, -270, {0xF5, 0x74}},     {7, 1, 1e6, 0xB2, 1000, {0x27, 0x10}},
        {8, 2, 1e6, 0xD5, 1200, {0x2E, 0xE0}},      {8, 2, -1e6, 0xD5, -210, {0xF7, 0xCC}},
        {8, 4, 1e6, 0xD8, 1372, {0x35, 0x98}},      {9, 3, 1e6, 0xE6, 900, {0x23, 0x28}},
        {9, 3, -1e6, 0xE6, -200, {0xF8, 0x30}},     {9, 0, 1e6, 0xE1, 1300, {0x32, 0xC8}},
        {7, 4, -kInf, 0xB8, -270, {0xF5, 0x74}},
    };
    for (const Case& c : cases) {
        SetUp();
        d.P[3] = c.type;
        d.P[7] = c.range;
        d.P[16] = c.limit;
        ASSERT_EQ(BuildAi8GroupBlock(d, block, built), TARSA_OK) << c.type << "/" << c.range;
        EXPECT_EQ(block.bytes[32], c.code) << c.type << "/" << c.range << " " << c.limit;
        // The raw value is computed from the clamped limit, not from the one passed in: 1300 on
        // type 6 range 0 gives 13000, 0x32C8, although the row passes 1e6.
        EXPECT_EQ(RecordPair(20), c.raw) << c.type << "/" << c.range << " " << c.limit;
        EXPECT_EQ(d.P[16], c.clamped) << c.type << "/" << c.range << " " << c.limit;
    }
}

// The reduced tables: each builder's own range numbering, checked by code and by a
// limit whose raw value shows the row behind it.
TEST_F(AnalogBuilderTest, ReducedInputTables) {
    using BuilderFn = int16_t (*)(ModuleDescriptor&, ParameterBlock&, ModuleIdentity&);
    struct Case {
        BuilderFn build;
        double type, range, limit;
        uint8_t code;
        Bytes raw;
    };
    // Limits at a nominal end give 0x6C00 or 0x9400, and the live zero of 4 mA gives 0, so a wrong
    // row would show in the raw value as well as in the code. The -5 on type 2 range 0 runs into
    // the bound -3.519 and gives 0xED00, which tells this row from one that stops at 0.
    const Case cases[] = {
        {BuildAi8LimitPairBlock, 0, 5, 3, 0x00, {0x00, 0x00}},
        {BuildAi8LimitPairBlock, 1, 0, 5, 0x16, {0x6C, 0x00}},
        {BuildAi8LimitPairBlock, 1, 1, 5, 0x17, {0x6C, 0x00}},
        {BuildAi8LimitPairBlock, 1, 2, 10, 0x19, {0x6C, 0x00}},
        {BuildAi8LimitPairBlock, 2, 0, -5, 0x22, {0xED, 0x00}},
        {BuildAi8LimitPairBlock, 2, 1, 4, 0x23, {0x00, 0x00}},
        {BuildAi8LimitPairBlock, 2, 2, -20, 0x24, {0x94, 0x00}},
        {BuildAi8BasicBlock, 0, -3, 5, 0x00, {0x00, 0x00}},
        {BuildAi8BasicBlock, 1, 0, 10, 0x19, {0x6C, 0x00}},
        {BuildAi8BasicBlock, 1, 1, 5, 0x16, {0x6C, 0x00}},
        {BuildAi8BasicBlock, 1, 2, 1, 0x14, {0x6C, 0x00}},
        {BuildAi8BasicBlock, 1, 3, 5, 0x17, {0x6C, 0x00}},
        {BuildAi8BasicBlock, 2, 0, -20, 0x24, {0x94, 0x00}},
        {BuildAi8BasicBlock, 2, 1, 20, 0x22, {0x6C, 0x00}},
        {BuildAi8BasicBlock, 2, 2, 20, 0x23, {0x6C, 0x00}},
        {BuildAi8BasicBlock, 3, 99, 4, 0x33, {0x00, 0x00}},
    };
    for (const Case& c : cases) {
        SetUp();
        d.P[3] = c.type;
        d.P[7] = c.range;
        d.P[16] = c.limit;
        ASSERT_EQ(c.build(d, block, built), TARSA_OK) << c.type << "/" << c.range;
        EXPECT_EQ(block.bytes[32], c.code) << c.type << "/" << c.range;
        EXPECT_EQ(RecordPair(20), c.raw) << c.type << "/" << c.range;
    }
}

// The greater limit is sent first, wherever it stands in P: 8 V gives 8 * 2764.8 = 22118.4, sent
// as 22118 (0x5666), and 2 V gives 5529.6, sent as 5529 (0x1599). P[5] = 7 leaves 3 in the lowest
// two bits of byte 31, 0xAB. Type and range come from P[3] and P[4], and their code 0x19 fills
// bytes 32 to 35.
TEST_F(AnalogBuilderTest, Ai2FullImage) {
    d.slot = 12;
    d.P[0] = 1;
    d.P[1] = 3;  // low bit
    d.P[2] = 2;
    d.P[5] = 7;  // low 2 bits
    d.P[3] = 1;
    d.P[4] = 7;
    d.P[6] = 2;
    d.P[7] = 8;
    ASSERT_EQ(Build(BuildAi2Block), TARSA_OK);
    const Bytes golden = {0x2C, 0x01, 0x0C, 0xC3, 0x15, 0,    0,    0,    0,    0,    0,
                          0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                          0x01, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x40, 0xAB, 0x19,
                          0x19, 0x19, 0x19, 0x56, 0x66, 0x15, 0x99, 0x7F, 0xFF, 0x80, 0x00};
    ExpectImage(10022, golden);
    ExpectCounts(4, 0);

    // Either order of the two limits gives the same block.
    SetUp();
    d.slot = 12;
    d.P[0] = 1;
    d.P[1] = 3;
    d.P[2] = 2;
    d.P[5] = 7;
    d.P[3] = 1;
    d.P[4] = 7;
    d.P[6] = 8;
    d.P[7] = 2;
    ASSERT_EQ(Build(BuildAi2Block), TARSA_OK);
    ExpectImage(10022, golden);
}

TEST_F(AnalogBuilderTest, Ai2LimitsClampCopiesAndMarkersPerSlot) {
    struct Case {
        double p6, p7;
        Bytes upper, lower;
    };
    // The two limits are put in order before markers and bounds are applied: the greater goes to
    // the upper slot, which knows 9999, the other to the lower slot, which knows -9999. So 9999
    // given twice is the mark 0x7FFF above but the bound 0x7EFF below, and swapped infinities
    // still land on the right sides.
    const Case cases[] = {
        {15, 2, {0x7E, 0xFF}, {0x15, 0x99}},       {9999, -9999, {0x7F, 0xFF}, {0x80, 0x00}},
        {-9999, -20, {0x81, 0x01}, {0x80, 0x00}},  // -20 is the greater: upper slot
        {9999, 9999, {0x7F, 0xFF}, {0x7E, 0xFF}},  // lower slot knows no 9999 marker
        {-kInf, kInf, {0x7E, 0xFF}, {0x81, 0x01}},
    };
    for (const Case& c : cases) {
        SetUp();
        d.P[3] = 1;
        d.P[4] = 7;
        d.P[6] = c.p6;
        d.P[7] = c.p7;
        ASSERT_EQ(BuildAi2Block(d, block, built), TARSA_OK) << c.p6 << "," << c.p7;
        EXPECT_EQ(RecordPair(20), c.upper) << c.p6 << "," << c.p7;
        EXPECT_EQ(RecordPair(22), c.lower) << c.p6 << "," << c.p7;
        EXPECT_EQ(d.P[6], c.p6);  // the descriptor is never written
        EXPECT_EQ(d.P[7], c.p7);
    }
}

// ---- Failures: 7, block all zero, counters unchanged ----

TEST_F(AnalogBuilderTest, FailuresLeaveBlockZeroAndCountersUnchanged) {
    using BuilderFn = int16_t (*)(ModuleDescriptor&, ParameterBlock&, ModuleIdentity&);
    // `set` puts the bad value into a fresh descriptor. In the names, "1/7" means type 1 with
    // range 7.
    struct Case {
        const char* what;
        BuilderFn build;
        std::function<void(ModuleDescriptor&)> set;
    };
    // Numbers are truncated first, so a range of -1.2 is -1 and fails, where a type of -0.5 passes
    // as 0 in the channel table. 2^32 has to fail too: its low 32 bits are 0, and cut down to them
    // it would pass for a channel that is off. Some rows put the bad value on a later channel,
    // such as P[9], the type of channel 7, which a check of channel 0 alone would miss. The NaN
    // values and limits stand on active channels or groups, since inactive ones accept them.
    const Case cases[] = {
        {"ai8 P0=3", BuildAi8Block, [](auto& m) { m.P[0] = 3; }},
        {"ai8 P1=2", BuildAi8Block, [](auto& m) { m.P[1] = 2; }},
        {"ai8 P0=-1", BuildAi8Block, [](auto& m) { m.P[0] = -1; }},
        {"ai8 P1=NaN", BuildAi8Block, [](auto& m) { m.P[1] = kNaN; }},
        {"ai8 type 5", BuildAi8Block, [](auto& m) { m.P[9] = 5; }},
        {"ai8 1/7", BuildAi8Block, [](auto& m) { m.P[2] = 1, m.P[10] = 7; }},
        {"ai8 2/3", BuildAi8Block, [](auto& m) { m.P[2] = 2, m.P[10] = 3; }},
        {"ai8 3/2", BuildAi8Block, [](auto& m) { m.P[2] = 3, m.P[10] = 2; }},
        {"ai8 4/8", BuildAi8Block, [](auto& m) { m.P[2] = 4, m.P[10] = 8; }},
        {"ai8 1/-1.2", BuildAi8Block, [](auto& m) { m.P[2] = 1, m.P[10] = -1.2; }},
        {"ai8 1/inf", BuildAi8Block, [](auto& m) { m.P[2] = 1, m.P[10] = kInf; }},
        {"ai8 type NaN", BuildAi8Block, [](auto& m) { m.P[2] = kNaN; }},
        {"ai8 type 2^32", BuildAi8Block, [](auto& m) { m.P[2] = 4294967296.0; }},
        {"ao8 3/0", BuildAo8Block, [](auto& m) { m.P[2] = 3; }},
        {"ao8 1/3", BuildAo8Block, [](auto& m) { m.P[9] = 1, m.P[17] = 3; }},
        {"ao8 2/-1", BuildAo8Block, [](auto& m) { m.P[2] = 2, m.P[10] = -1; }},
        {"ao8 type -inf", BuildAo8Block, [](auto& m) { m.P[2] = -kInf; }},
        {"ai4ao4 in 1/5", BuildAi4Ao4Block, [](auto& m) { m.P[3] = 1, m.P[11] = 5; }},
        {"ai4ao4 in 2/3", BuildAi4Ao4Block, [](auto& m) { m.P[6] = 2, m.P[14] = 3; }},
        {"ai4ao4 in 3/0", BuildAi4Ao4Block, [](auto& m) { m.P[3] = 3; }},
        {"ai4ao4 out 1/2", BuildAi4Ao4Block, [](auto& m) { m.P[10] = 1, m.P[18] = 2; }},
        {"ai4ao4 out 2/0", BuildAi4Ao4Block, [](auto& m) { m.P[7] = 2; }},
        {"ao4 P10=3", BuildAo4Block, [](auto& m) { m.P[10] = 3; }},
        {"ao4 P13=-1", BuildAo4Block, [](auto& m) { m.P[13] = -1; }},
        {"ao4 P11=NaN", BuildAo4Block, [](auto& m) { m.P[11] = kNaN; }},
        {"ao4 3/0", BuildAo4Block, [](auto& m) { m.P[4] = 3; }},
        {"ao4 1/3", BuildAo4Block, [](auto& m) { m.P[2] = 1, m.P[6] = 3; }},
        {"ao4 value NaN", BuildAo4Block, [](auto& m) { m.P[2] = 1, m.P[14] = kNaN; }},
        {"ao2 3/0", BuildAo2Block, [](auto& m) { m.P[3] = 3; }},
        {"ao2 2/3", BuildAo2Block, [](auto& m) { m.P[2] = 2, m.P[4] = 3; }},
        {"ao2 value NaN", BuildAo2Block, [](auto& m) { m.P[3] = 1, m.P[5] = 1, m.P[9] = kNaN; }},
        {"group type 10", BuildAi8GroupBlock, [](auto& m) { m.P[6] = 10; }},
        {"group type -1", BuildAi8GroupBlock, [](auto& m) { m.P[3] = -1; }},
        {"group 1/8", BuildAi8GroupBlock, [](auto& m) { m.P[3] = 1, m.P[7] = 8; }},
        {"group 2/5", BuildAi8GroupBlock, [](auto& m) { m.P[3] = 2, m.P[7] = 5; }},
        {"group 4/3", BuildAi8GroupBlock, [](auto& m) { m.P[3] = 4, m.P[7] = 3; }},
        {"group 5/4", BuildAi8GroupBlock, [](auto& m) { m.P[3] = 5, m.P[7] = 4; }},
        {"group 9/5", BuildAi8GroupBlock, [](auto& m) { m.P[3] = 9, m.P[7] = 5; }},
        {"group limit NaN", BuildAi8GroupBlock,
         [](auto& m) { m.P[6] = 1, m.P[10] = 7, m.P[19] = kNaN; }},
        {"pair type 3", BuildAi8LimitPairBlock, [](auto& m) { m.P[3] = 3; }},
        {"pair 1/3", BuildAi8LimitPairBlock, [](auto& m) { m.P[4] = 1, m.P[8] = 3; }},
        {"pair 4/0", BuildAi8LimitPairBlock, [](auto& m) { m.P[6] = 4; }},
        {"pair lower NaN", BuildAi8LimitPairBlock,
         [](auto& m) { m.P[4] = 2, m.P[8] = 0, m.P[19] = kNaN; }},
        {"basic limit NaN", BuildAi8BasicBlock, [](auto& m) { m.P[5] = 3, m.P[18] = kNaN; }},
        {"basic 2/3", BuildAi8BasicBlock, [](auto& m) { m.P[3] = 2, m.P[7] = 3; }},
        {"basic 1/4", BuildAi8BasicBlock, [](auto& m) { m.P[3] = 1, m.P[7] = 4; }},
        {"basic 4/0", BuildAi8BasicBlock, [](auto& m) { m.P[5] = 4; }},
        {"ai2 1/8", BuildAi2Block, [](auto& m) { m.P[3] = 1, m.P[4] = 8; }},
        {"ai2 type 10", BuildAi2Block, [](auto& m) { m.P[3] = 10; }},
        {"ai2 limit NaN", BuildAi2Block, [](auto& m) { m.P[3] = 1, m.P[4] = 7, m.P[7] = kNaN; }},
        {"ai2 both limits NaN", BuildAi2Block,
         [](auto& m) { m.P[3] = 2, m.P[4] = 2, m.P[6] = m.P[7] = kNaN; }},
    };
    for (const Case& c : cases) {
        SetUp();
        // 5 and 7 are not the counts of a module tested here, so a failed build that set or
        // cleared the counts would show.
        built.inputBytes = 5;
        built.outputBytes = 7;
        c.set(d);
        EXPECT_EQ(c.build(d, block, built), TARSA_ERR_ARGUMENT) << c.what;
        EXPECT_TRUE(BlockIsZero()) << c.what;
        ExpectCounts(5, 7);
    }
}

// The codes in P[10] to P[13] are checked before the first value is clamped. On success the 12 V
// of channel 0 would be cut to 10; that it is still 12 shows that the failure came first.
TEST_F(AnalogBuilderTest, Ao4BehaviourCodeFailsBeforeAnyValueIsClamped) {
    d.P[2] = 1;
    d.P[6] = 2;
    d.P[14] = 12;
    d.P[10] = 3;
    EXPECT_EQ(BuildAo4Block(d, block, built), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(d.P[14], 12.0);
    EXPECT_TRUE(BlockIsZero());
}

// Channels are worked through in order, and a failure does not undo the earlier ones. Channels 0
// and 1 are cut to 10 and 0, then channel 2 fails. Channel 3 is off, and a finished build would
// have set its 3 to 0. After an error the caller may thus hold a partly clamped descriptor beside
// a block of zeros.
TEST_F(AnalogBuilderTest, Ao4FailureKeepsEarlierChannelsClamped) {
    d.P[2] = 1, d.P[6] = 2, d.P[14] = 12;  // -10 to 10 V
    d.P[3] = 2, d.P[7] = 0, d.P[15] = -5;  // 0 to 20 mA
    d.P[4] = 3, d.P[16] = 50;              // no such output type
    d.P[17] = 3;
    EXPECT_EQ(BuildAo4Block(d, block, built), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(d.P[14], 10.0);
    EXPECT_EQ(d.P[15], 0.0);
    EXPECT_EQ(d.P[16], 50.0);
    EXPECT_EQ(d.P[17], 3.0);
    EXPECT_TRUE(BlockIsZero());
    ExpectCounts(0, 0);
}

// The input groups follow the same order: 12 becomes 11.759 and -5 becomes -3.519 before type 10
// ends the build at group 2. Group 3 is off, and its 40 would have become 0 had the build reached
// it.
TEST_F(AnalogBuilderTest, Ai8GroupFailureKeepsEarlierGroupsClamped) {
    d.P[3] = 1, d.P[7] = 7, d.P[16] = 12;  // -10 to 10 V
    d.P[4] = 2, d.P[8] = 2, d.P[17] = -5;  // 0 to 20 mA
    d.P[5] = 10, d.P[18] = 100;            // no such measuring type
    d.P[19] = 40;
    EXPECT_EQ(BuildAi8GroupBlock(d, block, built), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(d.P[16], 11.759);
    EXPECT_EQ(d.P[17], -3.519);
    EXPECT_EQ(d.P[18], 100.0);
    EXPECT_EQ(d.P[19], 40.0);
    EXPECT_TRUE(BlockIsZero());
    ExpectCounts(0, 0);
}

// The 0 also goes back into the descriptor, so the caller sees the value that was sent and not the
// one passed in.
TEST_F(AnalogBuilderTest, DeactivatedChannelsForceTheirValuesToZero) {
    d.P[14] = 3;
    d.P[15] = -2;
    ASSERT_EQ(BuildAo4Block(d, block, built), TARSA_OK);
    EXPECT_EQ(d.P[14], 0.0);
    EXPECT_EQ(d.P[15], 0.0);
    EXPECT_EQ(RecordPair(20), (Bytes{0x00, 0x00}));
}

// A NaN in a value or limit that the block does not use is no error: a deactivated
// channel or group sends raw 0 whatever its value. The block is the one built with 0 in
// its place, the NaN stays in the descriptor, and the download succeeds.
TEST_F(AnalogBuilderTest, NaNInAValueOrLimitTheBlockDoesNotUseBuildsAsRawZero) {
    using BuilderFn = int16_t (*)(ModuleDescriptor&, ParameterBlock&, ModuleIdentity&);
    struct Case {
        const char* what;
        uint16_t typeCode;
        BuilderFn build;
        std::function<void(ModuleDescriptor&)> set;  // an active channel beside the NaN
        std::vector<uint32_t> nanParams;
        uint32_t slot;  // record byte of the raw value of the deactivated channel or group
    };
    const Case cases[] = {
        {"ao4 channel 3 off",
         10000,
         BuildAo4Block,
         [](auto& m) { m.P[2] = 1, m.P[6] = 2, m.P[14] = 10; },
         {17},
         26},
        {"ao2 channel 1 off",
         10026,
         BuildAo2Block,
         [](auto& m) { m.P[2] = 2, m.P[4] = 0, m.P[8] = -5; },
         {9},
         22},
        {"group 3 off",
         10001,
         BuildAi8GroupBlock,
         [](auto& m) { m.P[3] = 1, m.P[7] = 7, m.P[16] = 10; },
         {19},
         26},
        {"pair group 1 off, both limits",
         10019,
         BuildAi8LimitPairBlock,
         [](auto& m) { m.P[3] = 1, m.P[7] = 2, m.P[16] = 5, m.P[17] = -5; },
         {18, 19},
         24},
        {"basic group 2 off",
         10028,
         BuildAi8BasicBlock,
         [](auto& m) { m.P[3] = 2, m.P[7] = 0, m.P[16] = 20; },
         {18},
         24},
        {"ai2 off, both limits", 10022, BuildAi2Block, [](auto&) {}, {6, 7}, 20},
        {"ai2 off, one limit", 10022, BuildAi2Block, [](auto& m) { m.P[6] = 5; }, {7}, 22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.set(d);
        ASSERT_EQ(c.build(d, block, built), TARSA_OK);
        const Bytes withZero(block.bytes, block.bytes + kBlockSize);

        SetUp();
        c.set(d);
        for (uint32_t k : c.nanParams) d.P[k] = kNaN;
        d.typeCode = c.typeCode;
        // The download comes before the direct build, because that build writes clamped values
        // into `d` and the download has to start from the parameters as they were set.
        const auto outcome = tarsa::test::DownloadOneModule(d);
        ASSERT_EQ(c.build(d, block, built), TARSA_OK);
        EXPECT_EQ(Bytes(block.bytes, block.bytes + kBlockSize), withZero);
        EXPECT_EQ(RecordPair(c.slot), (Bytes{0x00, 0x00}));
        // isnan, because a NaN compares unequal even to itself. A finite value on a channel that
        // is off is overwritten with 0, as the test above shows; a NaN is left as it is.
        for (uint32_t k : c.nanParams) EXPECT_TRUE(std::isnan(d.P[k])) << "P[" << k << "]";
        EXPECT_EQ(outcome.result, TARSA_OK);
        EXPECT_EQ(outcome.block, Bytes(withZero.begin(), withZero.begin() + 44));
    }
}

TEST_F(AnalogBuilderTest, CountsAddUpOverModules) {
    // Each build names its module's counts; the download adds them up.
    using BuilderFn = int16_t (*)(ModuleDescriptor&, ParameterBlock&, ModuleIdentity&);
    uint32_t in = 0, out = 0;
    // A builder sets both counts and does not add to them, or the sums would include the earlier
    // modules again. Inputs come to 16 + 8 + 0 + 4 and outputs to 0 + 8 + 4 + 0. With the channels
    // off, the one descriptor is valid for these four builders.
    for (BuilderFn build : {BuildAi8Block, BuildAi4Ao4Block, BuildAo2Block, BuildAi2Block}) {
        ASSERT_EQ(build(d, block, built), TARSA_OK);
        in += built.inputBytes;
        out += built.outputBytes;
    }
    EXPECT_EQ(in, 16u + 8 + 4);
    EXPECT_EQ(out, 8u + 4);
}

// ---- Through the type-code dispatch ----

TEST_F(AnalogBuilderTest, DispatchServesEveryAnalogCodeWithItsModuleId) {
    struct Case {
        uint16_t typeCode;
        uint8_t id0, id1;
        uint16_t in, out;
    };
    // Five of the type codes share the id 0xC5 0x15, so the id in a block does not tell which
    // builder made it.
    const Case cases[] = {
        {10013, 0xC5, 0x15, 16, 0}, {10020, 0xE8, 0x25, 0, 16}, {10021, 0xE5, 0x55, 8, 8},
        {10000, 0xE0, 0x25, 0, 8},  {10027, 0xE0, 0x25, 0, 8},  {10026, 0xD8, 0x25, 0, 4},
        {10001, 0xC5, 0x15, 16, 0}, {10016, 0xC5, 0x15, 16, 0}, {10019, 0xC5, 0x15, 16, 0},
        {10028, 0xC5, 0x15, 16, 0}, {10022, 0xC3, 0x15, 4, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        d.typeCode = c.typeCode;
        d.slot = 17;
        // A non-zero filling shows any checked byte that the build leaves alone: byte 44, the
        // first after the record, has to come back as 0.
        std::memset(block.bytes, 0xEE, sizeof block.bytes);
        ASSERT_EQ(BuildParameterBlock(&d, &block, built), TARSA_OK) << c.typeCode;
        EXPECT_EQ(Bytes(block.bytes, block.bytes + 5), (Bytes{0x2C, 0x01, 17, c.id0, c.id1}))
            << c.typeCode;
        EXPECT_EQ(block.bytes[15], 0x0E) << c.typeCode;
        EXPECT_EQ(block.bytes[44], 0x00) << c.typeCode;
        ExpectCounts(c.in, c.out);
    }
}

TEST_F(AnalogBuilderTest, SharedBuilderPairsGiveIdenticalBlocksThroughTheDispatch) {
    // Goes through BuildParameterBlock, so it also covers the choice of builder by type code,
    // which the direct comparison of 10000 and 10027 above does not reach.
    auto build = [&](uint16_t typeCode, const std::function<void(ModuleDescriptor&)>& set) {
        SetUp();
        d.typeCode = typeCode;
        d.slot = 6;
        set(d);
        EXPECT_EQ(BuildParameterBlock(&d, &block, built), TARSA_OK) << typeCode;
        return Bytes(block.bytes, block.bytes + kBlockSize);
    };
    auto outputs = [](ModuleDescriptor& m) {
        m.P[0] = 1, m.P[2] = 1, m.P[6] = 2, m.P[14] = 3.3, m.P[11] = 1, m.P[3] = 2, m.P[7] = 1,
        m.P[15] = 12;
    };
    auto inputs = [](ModuleDescriptor& m) {
        m.P[3] = 1, m.P[7] = 7, m.P[16] = 5, m.P[12] = 2, m.P[4] = 8, m.P[8] = 4, m.P[17] = 9999;
    };
    const Bytes ao4 = build(10000, outputs);
    EXPECT_EQ(ao4, build(10027, outputs));
    // Two equal blocks could also come from building the wrong module twice. Byte 32 holds 0x19,
    // the code of type 1 range 2, which shows that channel 0 was encoded from the parameters set.
    EXPECT_EQ(ao4[16 + 16], 0x19);
    const Bytes ai8 = build(10001, inputs);
    EXPECT_EQ(ai8, build(10016, inputs));
    // Byte 33 is the code of group 1: type 8 range 4 gives 0xD8, as in the full input table.
    EXPECT_EQ(ai8[16 + 17], 0xD8);
}

// Type 3 exists in the basic module but not in the limit-pair module behind 10019, so the build
// fails. The 0xEE filling must be gone afterwards, which means that zeros are written on failure
// too.
TEST_F(AnalogBuilderTest, DispatchPassesAFailureOnWithAZeroBlock) {
    d.typeCode = 10019;
    d.P[3] = 3;
    std::memset(block.bytes, 0xEE, sizeof block.bytes);
    EXPECT_EQ(BuildParameterBlock(&d, &block, built), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(BlockIsZero());
    ExpectCounts(0, 0);
}

// ---- End to end: CFG_WriteModuleConfig on the simulated card ----

class AnalogDownloadTest : public tarsa::test::SimCardTest {
  protected:
    // Opens the simulated card and brings it up before each test, as the downloads below go
    // through the whole library and not to a builder alone.
    void SetUp() override { OpenAndBringUp(); }
    // Returns a reference into the card's own record, or to a static empty vector when no block
    // has arrived, so that the caller's comparison fails without indexing an empty list. The
    // static keeps that reference valid after the return.
    const std::vector<uint8_t>& OnlyBlockOf(uint32_t station) {
        const auto& blocks = card.station(station).download.blocks;
        EXPECT_EQ(blocks.size(), 1u);
        static const std::vector<uint8_t> none;
        return blocks.empty() ? none : blocks[0].bytes;
    }
};

// The parameters are those of Ao2FullImageWithClampWriteBack but for P[0], 0 here and 0.5 there;
// both leave byte 30 at 0. Here the clamped values have to come back through the public call into
// the caller's own descriptor.
TEST_F(AnalogDownloadTest, TwoOutputModuleReachesTheStationByteForByte) {
    ModuleDescriptor m{};
    m.station = 4;
    m.slot = 4;
    m.typeCode = 10026;
    m.P[1] = 7, m.P[2] = 1, m.P[4] = 2, m.P[8] = 12, m.P[3] = 2, m.P[9] = -5, m.P[6] = 2,
    m.P[7] = 1;
    ASSERT_EQ(CFG_WriteModuleConfig(&m, 127), TARSA_OK);
    EXPECT_EQ(OnlyBlockOf(4),
              (Bytes{0x2C, 0x01, 0x04, 0xD8, 0x25, 0,    0,    0,    0,    0,    0,
                     0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                     0x03, 0x00, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x00, 0x02, 0x19,
                     0x22, 0x19, 0x19, 0x7E, 0xFF, 0xED, 0x00, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(m.P[8], 11.759);
    EXPECT_EQ(m.P[9], -3.519);
    // The mask has one bit per station, so a completed download to station 4 shows in bit 4.
    EXPECT_TRUE((tarsa::DefaultCard().stationTable.configuredMask >> 4) & 1);
}

// The same image as in Ai8GroupFullImage, sent under type code 10016 where that test uses 10001.
// P[11] is 0 here and NaN there, and the bytes agree because the builder does not read it.
TEST_F(AnalogDownloadTest, GroupInputModuleReachesTheStationByteForByte) {
    ModuleDescriptor m{};
    m.station = 9;
    m.slot = 5;
    m.typeCode = 10016;
    m.P[0] = 2, m.P[1] = 26, m.P[2] = 5;
    const double types[4] = {1, 0, 6, 5}, ranges[4] = {7, 0, 4, 0};
    const double masks[4] = {1, 3, 2, 3}, limits[4] = {10, 9999.5, 500, 100};
    for (int g = 0; g < 4; ++g) {
        m.P[3 + g] = types[g];
        m.P[7 + g] = ranges[g];
        m.P[12 + g] = masks[g];
        m.P[16 + g] = limits[g];
    }
    ASSERT_EQ(CFG_WriteModuleConfig(&m, 127), TARSA_OK);
    EXPECT_EQ(OnlyBlockOf(9),
              (Bytes{0x2C, 0x01, 0x05, 0xC5, 0x15, 0,    0,    0,    0,    0,    0,
                     0,    0,    0,    0,    0x0E, 0xF9, 0x03, 0xFF, 0x00, 0x08, 0x02,
                     0x0A, 0x05, 0xF9, 0x03, 0xFF, 0x00, 0x09, 0x0E, 0x80, 0xE1, 0x19,
                     0x00, 0xA8, 0x80, 0x6C, 0x00, 0x7F, 0xFF, 0x13, 0x88, 0x27, 0x10}));
}

// P[0] = 3 is above 2, the largest value the 8-input module takes, so the builder's error comes
// back as the result of the whole call. The bit of station 2 must stay clear, as the station got
// no valid configuration.
TEST_F(AnalogDownloadTest, RejectedParameterEndsTheDownloadWithSeven) {
    ModuleDescriptor m{};
    m.station = 2;
    m.typeCode = 10013;
    m.P[0] = 3;
    EXPECT_EQ(CFG_WriteModuleConfig(&m, 127), TARSA_ERR_ARGUMENT);
    EXPECT_FALSE((tarsa::DefaultCard().stationTable.configuredMask >> 2) & 1);
}

}  // namespace
