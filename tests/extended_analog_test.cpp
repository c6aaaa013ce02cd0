// The 35-word analog input record and its three builders: voltage/current (10023),
// thermocouple (10025) and resistance (10024). Expected images are worked out by hand.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "BuilderFixture.h"
#include "CardState.h"
#include "DownloadProbe.h"
#include "Tarsa300.h"
#include "download/DownloadSession.h"
#include "modules/BuildParameterBlock.h"
#include "modules/ExtendedAnalogBuilders.h"
#include "modules/ExtendedAnalogRecord.h"

using namespace tarsa;
using namespace tarsa::modules;
using tarsa::test::kInf;
using tarsa::test::kNaN;

namespace {

using Record = std::array<uint8_t, 70>;
using Image = std::array<uint8_t, 240>;

// The record every builder starts from: the fixed 1s, 0x15 at 56, and byte 3 = 1
// because bytes 0 and 1 are equal.
Record BaseRecord() {
    Record r{};
    // Byte 3 is computed, not fixed: bytes 2 and 3 hold 256 + byte 0 - byte 1, low byte first, so
    // equal bytes give 256, stored as 00 01. A test that sets P[1] and P[2] apart must override
    // both bytes.
    for (uint32_t at : {3u, 7u, 19u, 31u, 43u, 55u, 67u}) r[at] = 1;
    r[56] = 0x15;
    return r;
}

// Wraps a record in the block the builders should produce. Byte 0 is 0x56 = 86, the 16 header
// bytes plus the 70 record bytes, and byte 15 is 0x23 = 35, the record's length in words. What is
// not set here stays 0, so a comparison also proves that the builder wrote nothing else in the 240
// bytes.
Image ExpectedBlock(uint8_t slot, const Record& record) {
    Image b{};
    b[0] = 0x56;
    b[1] = 0x01;
    b[2] = slot;
    b[3] = 0xC1;
    b[4] = 0x08;
    b[15] = 0x23;
    std::memcpy(b.data() + 16, record.data(), record.size());
    return b;
}

// Shared harness for the three builders: a test calls Descriptor(), sets the parameters it needs
// in d.P, calls Build() and then reads the block through the helpers below.
class ExtendedAnalogTest : public test::BuilderTest {
  protected:
    // Tests rely on this call to clear the parameters, also when it is repeated within one test:
    // VoltCurrentAcceptsWhatItDoesNotRead leaves P[7] at 99, then switches entry 0 on after a
    // second call and expects success.
    ModuleDescriptor& Descriptor(uint16_t typeCode, uint16_t slot = 0) {
        return BuilderTest::Descriptor(typeCode, slot, 41);
    }

    // Builds directly, and checks that the same descriptor sent through
    // CFG_WriteModuleConfig gives the same result and reaches the station byte for byte.
    int16_t Build(Builder builder) {
        // Clears what an earlier build left, so that stale bytes can neither hide a byte the
        // builder failed to write nor upset the all-zero check in ExpectRejected().
        std::memset(&block, 0, sizeof block);
        // Only where the type code names this builder (a few tests reuse one descriptor).
        if (BuilderFor(d.typeCode) != builder) return builder(d, block, built);
        // The download is given only the descriptor, so block and built show the results of the
        // direct call that follows. Both paths must agree on failures as well as on successes.
        const auto outcome = test::DownloadOneModule(d);
        const int16_t result = builder(d, block, built);
        EXPECT_EQ(outcome.result, result) << "through the download, type " << d.typeCode;
        if (result == TARSA_OK) {
            // 0x56 is 86 bytes, header plus record. The zero tail of the block is not part of what
            // the station receives.
            EXPECT_EQ(outcome.block, std::vector<uint8_t>(block.bytes, block.bytes + 0x56))
                << "as received by the station, type " << d.typeCode;
        }
        return result;
    }

    // Copies all 240 bytes, so comparing with an expected image covers the unused tail too.
    Image Bytes() const {
        Image b{};
        std::memcpy(b.data(), block.bytes, b.size());
        return b;
    }
    // Record positions in these tests count from the start of the record, which sits behind the 16
    // header bytes.
    uint8_t RecordByte(uint32_t j) const { return block.bytes[16 + j]; }
    // A limit word, high byte first, whose high byte is at record byte `high`.
    uint16_t Word(uint32_t high, uint32_t low) const {
        // The two positions are passed separately because a word's bytes need not be neighbours:
        // the lower limit of entry 2 has its high byte at 42 and its low byte at 44, with the
        // fixed 1 at 43 between them.
        return static_cast<uint16_t>(RecordByte(high) << 8 | RecordByte(low));
    }
    // Entry 0's limit words U1, L1, U2, L2 (record bytes 23 to 30).
    std::array<uint16_t, 4> Entry0Words() const {
        // Entry 0 is the handiest one to check because its four words lie together, with no fixed
        // byte among them.
        return {Word(23, 24), Word(25, 26), Word(27, 28), Word(29, 30)};
    }

    // A failing build leaves the block zero and the counters where they were.
    void ExpectRejected(Builder builder) {
        // Two different nonzero values that no successful build here gives (those give 16 and 0),
        // so a builder that sets the counts before it has checked the parameters is caught.
        built.inputBytes = 5;
        built.outputBytes = 9;
        EXPECT_EQ(Build(builder), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(Bytes(), Image{});
        EXPECT_EQ(built.inputBytes, 5);
        EXPECT_EQ(built.outputBytes, 9);
    }
};

// ---- The record itself ----

TEST(ExtendedRecordChecksumTest, CoversExactlyTheModuleCheckedBytes) {
    // Bytes 8-18, 20-30, 32-42, 44-54 and 57-65; not the 1s, the 0x15 or the tail.
    auto covered = [](uint32_t j) {
        // These five runs hold 11 + 11 + 11 + 11 + 9 = 53 bytes. The gaps at 19, 31, 43, 55 and 56
        // are the fixed bytes, and 66 is where the builders store the result.
        return (j >= 8 && j <= 18) || (j >= 20 && j <= 30) || (j >= 32 && j <= 42) ||
               (j >= 44 && j <= 54) || (j >= 57 && j <= 65);
    };
    for (uint32_t j = 0; j < 70; ++j) {
        // With a single nonzero byte in the record, the XOR is that byte if it is covered and 0 if
        // it is not, so each pass decides one position.
        uint8_t record[70] = {};
        record[j] = 0xA5;
        // Starts at a value that is neither expected result, which shows that the function
        // overwrites the output instead of folding into it or leaving it alone.
        uint8_t check = 0x11;
        ASSERT_EQ(ExtendedRecordChecksum(record, &check), TARSA_OK);
        EXPECT_EQ(check, covered(j) ? 0xA5 : 0x00) << "byte " << j;
    }
    uint8_t mixed[70] = {};
    // One byte from each of four different runs, including the edges 8, 30, 44 and 65, to show
    // that the runs are combined into one value.
    mixed[8] = 0x0F, mixed[30] = 0xF0, mixed[44] = 0x3C, mixed[65] = 0x01;
    uint8_t check = 0;
    ExtendedRecordChecksum(mixed, &check);
    EXPECT_EQ(check, 0xC2);  // 0F ^ F0 ^ 3C ^ 01
}

TEST(ExtendedRecordChecksumTest, NullPointersAreRejected) {
    uint8_t record[70] = {};
    // Marker value: a refused call must leave the caller's check byte as it was.
    uint8_t check = 0x5A;
    EXPECT_EQ(ExtendedRecordChecksum(nullptr, &check), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(check, 0x5A);
    EXPECT_EQ(ExtendedRecordChecksum(record, nullptr), TARSA_ERR_ARGUMENT);
}

// ---- Voltage and current inputs, 10023 ----

TEST_F(ExtendedAnalogTest, VoltCurrentAllZeroGivesTheBareRecord) {
    // With P all 0 the four entries are off and the limits are switched off. The fixed 1s and the
    // 0x15 lie outside the checked bytes, so the check byte is 0 as well.
    Descriptor(10023, 5);
    ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
    EXPECT_EQ(Bytes(), ExpectedBlock(0x05, BaseRecord()));  // check byte 0
    // The module reports its 16 input bytes even with all four entries off; the count does not
    // depend on how many are in use.
    EXPECT_EQ(built.inputBytes, 16);
    EXPECT_EQ(built.outputBytes, 0);
}

TEST_F(ExtendedAnalogTest, VoltCurrentTenVoltEntryWithClampedLimits) {
    Descriptor(10023, 5);
    d.P[0] = 2;   // limit words on
    d.P[3] = 1;   // entry 0: voltage
    d.P[7] = 2;   // -10 to 10 V
    d.P[16] = 3;  // option code
    // The limits of entry 0 are two pairs, P[20]/P[21] and P[22]/P[23], and each later entry's
    // four values follow on. Here 10 V is 27648 counts, or 2764.8 per volt: 8 V gives 22118.4, cut
    // to 22118 (0x5666), and -5 V gives -13824 (0xCA00). The second pair is out of range and
    // clamps to 32511 (0x7EFF) and -32511 (0x8101).
    d.P[20] = -5;
    d.P[21] = 8;
    d.P[22] = 20;
    d.P[23] = -20;
    ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);

    Record r = BaseRecord();
    r[4] = r[6] = 0x80;
    // Each entry has three bytes: kind, range byte and option byte. The range byte comes from a
    // table (range 2 gives 9), and the option code moves to the high nibble, so 3 becomes 0x30.
    r[10] = 0x01, r[11] = 0x09, r[12] = 0x30;
    const uint8_t limits[] = {0x56, 0x66, 0xCA, 0x00, 0x7E, 0xFF, 0x81, 0x01};
    std::memcpy(&r[23], limits, sizeof limits);
    // The XOR of the checked bytes: 01 ^ 09 ^ 30 = 38 for the entry, FB for the eight limit bytes,
    // and 38 ^ FB = C3.
    r[66] = 0xC3;
    EXPECT_EQ(Bytes(), ExpectedBlock(0x05, r));
    // The descriptor is never written: 20 stays 20 although it was clamped.
    EXPECT_EQ(d.P[22], 20.0);
}

TEST_F(ExtendedAnalogTest, VoltCurrentLastTwoEntriesFillTheSplitAndCopiedWords) {
    // Entries 2 and 3 hold the words that the record splits (L1 of entry 2 around byte
    // 43) and repeats (57 to 63, and 68).
    Descriptor(10023, 31);
    d.P[0] = 2;
    d.P[3] = 0, d.P[7] = 99, d.P[16] = 1;  // entry 0 off, its option code still counts
    d.P[5] = 1, d.P[9] = 1, d.P[18] = 1;   // entry 2: 1 to 5 V
    d.P[28] = 1, d.P[29] = 3;              // 0 and (3 - 1) x 6912 = 13824
    d.P[30] = 4.5, d.P[31] = 2;            // 24192 and 6912
    d.P[6] = 2, d.P[10] = 0, d.P[19] = 5;  // entry 3: 0 to 20 mA
    // 20 mA is 27648 counts, so 2 mA is 2764.8 and is stored as 2764: the fraction is cut off, not
    // rounded.
    d.P[32] = 15, d.P[33] = 2;             // 20736 and 2764
    d.P[34] = 5, d.P[35] = 20;             // 27648 and 6912
    ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);

    // Bytes 57 to 63 repeat bytes 45 to 51, and byte 68 repeats byte 46. The last limit word, the
    // second lower limit of entry 3, stands apart at 64 and 65.
    const Record r = {
        0x00, 0x00, 0x00, 0x01, 0x80, 0x00, 0x80, 0x01, 0x00, 0x00,  // 0-9
        0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x01, 0x07, 0x10, 0x01,  // 10-19
        0x02, 0x02, 0x50, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 20-29
        0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // 30-39
        0x36, 0x00, 0x00, 0x01, 0x00, 0x5E, 0x80, 0x1B, 0x00, 0x51,  // 40-49
        0x00, 0x0A, 0xCC, 0x6C, 0x00, 0x01, 0x15, 0x5E, 0x80, 0x1B,  // 50-59
        0x00, 0x51, 0x00, 0x0A, 0x1B, 0x00, 0xDB, 0x01, 0x80, 0x00,  // 60-69
    };
    EXPECT_EQ(Bytes(), ExpectedBlock(31, r));
}

// The builder takes the larger value of a pair as the upper limit, whichever comes first. Only
// then does it look for markers: an upper limit that truncates to 9999 gives 0x7FFF and a lower
// limit that truncates to -9999 gives 0x8000, both meaning no limit.
TEST_F(ExtendedAnalogTest, LimitPairsOrderMarkersAndSwitch) {
    struct Case {
        const char* what;
        double p0;
        double a, b;
        std::array<uint16_t, 2> pair1;
    };
    // The case with -9999 and -10000 depends on that order of steps. -9999 is the larger, so it
    // becomes the upper limit, where it is no marker, and clamps to -32511 (0x8101) like its
    // partner.
    const Case cases[] = {
        {"lower first", 2, -5, 8, {22118, 0xCA00}},
        {"upper first", 2, 8, -5, {22118, 0xCA00}},
        {"markers by truncation", 2, 9999.5, -9999, {0x7FFF, 0x8000}},
        {"marker just inside", 2, 9999.999, -9999.999, {0x7FFF, 0x8000}},
        {"10000 is no marker", 2, 10000, -10000, {32511, 0x8101}},
        {"-9999 as upper is a value", 2, -9999, -10000, {0x8101, 0x8101}},
        {"infinities clamp", 2, kInf, -kInf, {32511, 0x8101}},
        {"limits switched off", 0, 8, -5, {0x7FFF, 0x8000}},
        {"bit 1 of P[0] only", 5, 8, -5, {0x7FFF, 0x8000}},
        {"negative P[0] has bit 1", -2, 8, -5, {22118, 0xCA00}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Descriptor(10023);
        // Only bit 1 of the truncated P[0] switches the limits on. 5 is binary 101 and leaves it
        // clear, while -2 in two's complement has it set.
        d.P[0] = c.p0;
        d.P[3] = 1, d.P[7] = 2;  // -10 to 10 V
        d.P[20] = c.a, d.P[21] = c.b;
        // The second pair gets the same two values in reverse, so each case checks both orders and
        // both must give the same words.
        d.P[22] = c.b, d.P[23] = c.a;
        ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
        const auto w = Entry0Words();
        EXPECT_EQ(w[0], c.pair1[0]);
        EXPECT_EQ(w[1], c.pair1[1]);
        EXPECT_EQ(w[2], c.pair1[0]);
        EXPECT_EQ(w[3], c.pair1[1]);
    }
}

TEST_F(ExtendedAnalogTest, LimitsOffGivesNoLimitWordsButOffEntriesKeepZeros) {
    Descriptor(10023);
    d.P[3] = 1;  // entry 0 on, the others off; P[0] = 0
    ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
    // An entry that is on but has its limits switched off gets the no-limit words 0x7FFF and
    // 0x8000 in both pairs, not zeros.
    const uint8_t expected[] = {0x7F, 0xFF, 0x80, 0x00, 0x7F, 0xFF, 0x80, 0x00};
    EXPECT_EQ(0, std::memcmp(&block.bytes[16 + 23], expected, sizeof expected));
    // Bytes 32 to 54 hold the words of entries 1 to 3 apart from the last one, which is checked
    // separately at 64 and 65. Byte 43 is skipped because it is a fixed 1.
    for (uint32_t j = 32; j <= 54; ++j) {
        if (j != 43) {
            EXPECT_EQ(RecordByte(j), 0) << j;
        }
    }
    EXPECT_EQ(Word(64, 65), 0);
}

TEST_F(ExtendedAnalogTest, ModuleWideBytes) {
    struct Case {
        double p1, p2;
        uint8_t b2, b3;
    };
    // Bytes 2, 3: 256 + byte 0 - byte 1, low byte first.
    const Case pairs[] = {
        {3, 5, 0xFE, 0x00},  {5, 3, 0x02, 0x01},
        {5, 5, 0x00, 0x01},  {19, 5, 0xFE, 0x00},  // 19 & 0x0F = 3
        {0, 15, 0xF1, 0x00}, {15, 0, 0x0F, 0x01},
    };
    for (const Case& c : pairs) {
        Descriptor(10023);
        d.P[1] = c.p1, d.P[2] = c.p2;
        ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
        EXPECT_EQ(RecordByte(0), static_cast<int>(c.p1) & 0x0F);
        EXPECT_EQ(RecordByte(1), static_cast<int>(c.p2) & 0x0F);
        EXPECT_EQ(RecordByte(2), c.b2) << c.p1 << " " << c.p2;
        EXPECT_EQ(RecordByte(3), c.b3) << c.p1 << " " << c.p2;
    }

    struct Flags {
        double p0;
        uint8_t flags;
    };
    // P[0] is truncated to an integer and its low three bits are moved: bit 0 to 0x40, bit 1 to
    // 0x80 and bit 2 to 0x04. So 7 gives 0xC4, 1.9 counts as 1, and 8 has none of the three bits.
    // NaN and infinity are accepted here and give 0.
    const Flags flags[] = {{1, 0x40},  {2, 0x80},   {4, 0x04},    {7, 0xC4},   {8, 0x00},
                           {-1, 0xC4}, {1.9, 0x40}, {kNaN, 0x00}, {kInf, 0x00}};
    for (const Flags& f : flags) {
        Descriptor(10023);
        d.P[0] = f.p0;
        d.P[11] = 1;  // byte 8 only: 10023 has no flag bit 0
        ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
        // Bytes 4 and 6 carry the same flags, so a change to one must be made to the other.
        EXPECT_EQ(RecordByte(4), f.flags) << f.p0;
        EXPECT_EQ(RecordByte(6), f.flags) << f.p0;
        EXPECT_EQ(RecordByte(8), 1);
    }

    Descriptor(10023);
    d.P[11] = 7;  // & 3
    // Byte 9 packs the low two bits of P[12] to P[15], lowest entry first. 6 & 3 = 2, which lands
    // at the top as 0x80.
    d.P[12] = 1, d.P[13] = 2, d.P[14] = 3, d.P[15] = 6;
    ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
    EXPECT_EQ(RecordByte(8), 3);
    EXPECT_EQ(RecordByte(9), 0x01 | 0x08 | 0x30 | 0x80);
}

TEST_F(ExtendedAnalogTest, VoltCurrentRangeRows) {
    // Bounds from limits of +-infinity; the middle value shows the factor (and, for the
    // live-zero rows, the subtracted start: 3 V and 12 mA are half their span).
    struct Row {
        int kind, range;
        uint8_t rangeByte;
        double middle;
        int16_t upper, lower, middleRaw;
    };
    // The middle column gives 13824, half of 27648, in each row. For 4 to 20 mA that is (12 - 4) x
    // 1728, so leaving out the subtraction would show at once. The bounds differ by a few counts
    // from range to range and must not be merged into one constant.
    const Row rows[] = {
        {1, 0, 6, 2.5, 32514, -32514, 13824},  // -5 to 5 V
        {1, 1, 7, 3, 32514, -4866, 13824},     // 1 to 5 V
        {1, 2, 9, 5, 32511, -32511, 13824},    // -10 to 10 V
        {2, 0, 2, 10, 32511, -4864, 13824},    // 0 to 20 mA
        {2, 1, 3, 12, 32510, -4864, 13824},    // 4 to 20 mA
        {2, 2, 4, 10, 32511, -32511, 13824},   // -20 to 20 mA
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.kind << "/" << row.range);
        Descriptor(10023);
        d.P[0] = 2;
        d.P[3] = row.kind, d.P[7] = row.range;
        // The infinities read both clamp bounds from pair 1, while pair 2 puts the middle value in
        // the upper place by pairing it with minus infinity.
        d.P[20] = kInf, d.P[21] = -kInf;
        d.P[22] = row.middle, d.P[23] = -kInf;
        ASSERT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
        EXPECT_EQ(RecordByte(10), row.kind);
        EXPECT_EQ(RecordByte(11), row.rangeByte);
        const auto w = Entry0Words();
        EXPECT_EQ(static_cast<int16_t>(w[0]), row.upper);
        EXPECT_EQ(static_cast<int16_t>(w[1]), row.lower);
        EXPECT_EQ(static_cast<int16_t>(w[2]), row.middleRaw);
    }
}

TEST_F(ExtendedAnalogTest, VoltCurrentRejectsCodesOutsideItsTable) {
    struct Case {
        const char* what;
        uint32_t index;
        double value;
    };
    // Values that do not fit an integer, such as NaN, infinity and 1e10, must be refused like any
    // other unknown code and not be converted into one that happens to match.
    const Case cases[] = {
        {"kind 3 on entry 0", 3, 3},
        {"kind 3 on entry 3", 6, 3},
        {"kind -1", 4, -1},
        {"kind NaN", 3, kNaN},
        {"kind 1e10", 3, 1e10},
        {"current range 3", 7, 3},
        {"voltage range -1", 7, -1},
        {"range infinity", 7, kInf},
        {"NaN limit, limits on", 20, kNaN},
        {"NaN in second pair", 23, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Descriptor(10023);
        d.P[0] = 2;
        // Kinds 1 and 2 both accept range 0, which Descriptor() leaves in P[7] to P[10], so the
        // single value changed below is the only reason for a refusal.
        d.P[3] = 2, d.P[4] = 1, d.P[5] = 1, d.P[6] = 2;  // all entries on, good ranges
        d.P[c.index] = c.value;
        ExpectRejected(BuildAiVoltCurrentBlock);
    }
}

TEST_F(ExtendedAnalogTest, VoltCurrentAcceptsWhatItDoesNotRead) {
    // An off entry's range and limits are not read; with the limits off no limit is.
    Descriptor(10023);
    d.P[0] = 2;
    d.P[7] = 99;
    d.P[8] = kNaN;
    d.P[20] = kNaN;
    d.P[16] = kNaN;  // option code: stands for 0
    EXPECT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
    EXPECT_EQ(RecordByte(11), 0);
    EXPECT_EQ(RecordByte(12), 0);

    Descriptor(10023);
    // Entry 0 is now on, but P[0] is 0, so its NaN limit is not looked at and the no-limit word is
    // written.
    d.P[3] = 1;
    d.P[20] = kNaN;
    EXPECT_EQ(Build(BuildAiVoltCurrentBlock), TARSA_OK);
    EXPECT_EQ(Entry0Words()[0], 0x7FFF);
}

TEST_F(ExtendedAnalogTest, CountsAddUpOverModules) {
    // Each build names its module's counts; the download adds them up.
    uint32_t in = 0, out = 0;
    const std::pair<uint16_t, Builder> modules[] = {{10023, BuildAiVoltCurrentBlock},
                                                    {10025, BuildAiThermocoupleBlock},
                                                    {10024, BuildAiResistanceBlock}};
    for (const auto& [code, builder] : modules) {
        Descriptor(code);
        ASSERT_EQ(Build(builder), TARSA_OK);
        in += built.inputBytes;
        out += built.outputBytes;
    }
    // 16 input bytes for each of the three modules.
    EXPECT_EQ(in, 48u);
    EXPECT_EQ(out, 0u);
}

TEST_F(ExtendedAnalogTest, BuildersNeverWriteTheDescriptor) {
    const Builder builders[] = {BuildAiVoltCurrentBlock, BuildAiThermocoupleBlock,
                                BuildAiResistanceBlock};
    for (Builder builder : builders) {
        // The type code stays 10023 for all three builders, so for the other two Build() takes its
        // early return and compares nothing with a download.
        Descriptor(10023);
        d.P[0] = 2;
        for (uint32_t k = 0; k < 4; ++k) d.P[3 + k] = 1;
        // Limits far outside the ranges force clamping, the step most likely to tempt a builder
        // into writing the corrected value back to the descriptor.
        for (uint32_t j = 16; j < 32; ++j) d.P[j] = (j % 2) ? -5000.0 : 5000.0;
        ModuleDescriptor before;
        // Copied and compared as raw bytes, so the whole descriptor is covered, padding included.
        std::memcpy(&before, &d, sizeof d);
        ASSERT_EQ(Build(builder), TARSA_OK);
        EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
        // 77 is no valid kind for any of the three builders. It sits in the last entry, after
        // three good ones, so the refusal must also leave nothing of those three in the block.
        d.P[6] = 77;  // a failing build leaves it alone too
        std::memcpy(&before, &d, sizeof d);
        ExpectRejected(builder);
        EXPECT_EQ(0, std::memcmp(&before, &d, sizeof d));
    }
}

// ---- Thermocouple inputs, 10025 ----

TEST_F(ExtendedAnalogTest, ThermocoupleTypeKEntryWithClampsAndMarkers) {
    Descriptor(10025, 2);
    d.P[0] = 2;
    // 10025 and 10024 use P[11] and P[32] the other way round: here P[11] is flag bit 0 and P[32]
    // goes to byte 8, while 10024 takes the flag from P[32] and byte 8 from P[11].
    d.P[11] = 1;  // flag bit 0
    d.P[32] = 3;  // byte 8
    d.P[3] = 1, d.P[7] = 8, d.P[33] = 2, d.P[37] = 1;
    // Thermocouple limits start at P[16], not at P[20] as for 10023, and are stored in tenths of a
    // degree. Type 8 runs from -270 to 1372, so the pair becomes -2700 (0xF574) and 13720
    // (0x3598).
    d.P[16] = -300, d.P[17] = 2000;
    d.P[18] = 9999, d.P[19] = -9999;
    ASSERT_EQ(Build(BuildAiThermocoupleBlock), TARSA_OK);

    Record r = BaseRecord();
    r[4] = 0x81, r[6] = 0x81, r[8] = 0x03;
    // The option byte joins the option code 2 in the high nibble (0x20) with 0x40 for the nonzero
    // flag.
    r[10] = 0x0D, r[11] = 0x08, r[12] = 0x60;
    const uint8_t limits[] = {0x35, 0x98, 0xF5, 0x74, 0x7F, 0xFF, 0x80, 0x00};
    std::memcpy(&r[23], limits, sizeof limits);
    r[66] = 0x4A;
    EXPECT_EQ(Bytes(), ExpectedBlock(0x02, r));
    EXPECT_EQ(built.inputBytes, 16);
}

TEST_F(ExtendedAnalogTest, ThermocoupleFourEntriesGoldenImage) {
    Descriptor(10025, 9);
    d.P[0] = 7;  // flags bits 6, 7, 2
    d.P[1] = 19, d.P[2] = 5;
    d.P[11] = 1;
    d.P[12] = 1, d.P[13] = 2, d.P[14] = 3, d.P[15] = 0;
    d.P[32] = 2;
    // Kinds 1 to 4 become 0x0D, 0x0E, 0x0A and 0x0B, while the type number goes into the record
    // unchanged.
    const double kinds[] = {1, 2, 3, 4}, types[] = {8, 5, 1, 2};
    const double codes[] = {0, 1, 2, 3}, flags[] = {1, 0, 0, -1};
    for (uint32_t k = 0; k < 4; ++k) {
        d.P[3 + k] = kinds[k], d.P[7 + k] = types[k];
        d.P[33 + k] = codes[k], d.P[37 + k] = flags[k];
    }
    // Entry 1's -250 lies below type J's -210 and is clamped (-2100, 0xF7CC).
    const double limits[16] = {100, -100, -50, 50,  -200, 200, 300, -250,
                               400, 10,   20,  600, 700,  30,  800, 40};
    for (uint32_t j = 0; j < 16; ++j) d.P[16 + j] = limits[j];
    ASSERT_EQ(Build(BuildAiThermocoupleBlock), TARSA_OK);

    // Entry 2 shows the split word: its lower limit 10 is 100 counts, 0x0064, with 00 at byte 42
    // and 64 at byte 44. The last limit, 40 degrees, is 0x0190 at bytes 64 and 65. Bytes 2 and 3
    // are 256 + 3 - 5 = 254.
    const Record r = {
        0x03, 0x05, 0xFE, 0x00, 0xC5, 0x00, 0xC5, 0x01, 0x02, 0x39,  // 0-9
        0x0D, 0x08, 0x40, 0x0E, 0x05, 0x10, 0x0A, 0x01, 0x20, 0x01,  // 10-19
        0x0B, 0x02, 0x70, 0x03, 0xE8, 0xFC, 0x18, 0x01, 0xF4, 0xFE,  // 20-29
        0x0C, 0x01, 0x07, 0xD0, 0xF8, 0x30, 0x0B, 0xB8, 0xF7, 0xCC,  // 30-39
        0x0F, 0xA0, 0x00, 0x01, 0x64, 0x17, 0x70, 0x00, 0xC8, 0x1B,  // 40-49
        0x58, 0x01, 0x2C, 0x1F, 0x40, 0x01, 0x15, 0x17, 0x70, 0x00,  // 50-59
        0xC8, 0x1B, 0x58, 0x01, 0x01, 0x90, 0x81, 0x01, 0x70, 0x00,  // 60-69
    };
    EXPECT_EQ(Bytes(), ExpectedBlock(9, r));
}

TEST_F(ExtendedAnalogTest, ThermocoupleTypeRows) {
    struct Row {
        int type;
        int16_t upper, lower;
    };
    // Bounds in tenths of a degree. Type 0 starts at 45 degrees, so even a limit of 0 lies below
    // its range and is raised to 450.
    const Row rows[] = {
        {0, 18020, 450},   {1, 13000, -2700}, {2, 10000, -2700}, {3, 17680, -500},
        {4, 17680, -500},  {5, 12000, -2100}, {6, 9000, -2000},  {7, 4000, -2700},
        {8, 13720, -2700}, {9, 6000, -2000},  {10, 15300, 0},    {11, 10500, -2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        Descriptor(10025);
        d.P[0] = 2;
        d.P[3] = 2, d.P[7] = row.type;
        d.P[16] = 1e6, d.P[17] = -1e6;
        d.P[18] = 0, d.P[19] = 0;  // type 0: 0 is clamped to 45
        ASSERT_EQ(Build(BuildAiThermocoupleBlock), TARSA_OK);
        EXPECT_EQ(RecordByte(10), 0x0E);
        EXPECT_EQ(RecordByte(11), row.type);
        const auto w = Entry0Words();
        EXPECT_EQ(static_cast<int16_t>(w[0]), row.upper);
        EXPECT_EQ(static_cast<int16_t>(w[1]), row.lower);
        const int16_t zero = row.type == 0 ? 450 : 0;
        EXPECT_EQ(static_cast<int16_t>(w[2]), zero);
        EXPECT_EQ(static_cast<int16_t>(w[3]), zero);
    }
}

TEST_F(ExtendedAnalogTest, ThermocoupleKindAndOptionBytes) {
    const uint8_t kindBytes[] = {0x0D, 0x0E, 0x0A, 0x0B};
    for (int kind = 1; kind <= 4; ++kind) {
        Descriptor(10025);
        d.P[6] = kind;  // entry 3
        // The flag is truncated before it is tested, so 0.5 counts as off, while -1 in the golden
        // image counts as on.
        d.P[36] = 3, d.P[40] = 0.5;
        ASSERT_EQ(Build(BuildAiThermocoupleBlock), TARSA_OK);
        EXPECT_EQ(RecordByte(20), kindBytes[kind - 1]);
        EXPECT_EQ(RecordByte(22), 0x30);  // flag 0.5 truncates to 0
    }
}

TEST_F(ExtendedAnalogTest, ThermocoupleRejectsCodesOutsideItsTable) {
    struct Case {
        const char* what;
        uint32_t index;
        double value;
    };
    // An option code outside 0 to 3 is refused here, NaN included, whereas 10023 takes a NaN
    // option code as 0. The NaN limit at P[31] is the very last limit, which shows that the check
    // reaches the end of entry 3.
    const Case cases[] = {
        {"type 12", 7, 12},         {"type -1 on entry 3", 10, -1}, {"type NaN", 8, kNaN},
        {"kind 5", 3, 5},           {"kind -1 on entry 2", 5, -1},  {"option code 4", 33, 4},
        {"option code -1", 36, -1}, {"option code NaN", 34, kNaN},  {"NaN limit", 31, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Descriptor(10025);
        d.P[0] = 2;
        for (uint32_t k = 0; k < 4; ++k) d.P[3 + k] = 1;
        d.P[c.index] = c.value;
        ExpectRejected(BuildAiThermocoupleBlock);
    }
}

TEST_F(ExtendedAnalogTest, ThermocoupleOffEntryIsAllZero) {
    // Type, option code, flag and limits of an off entry are not used; its limit
    // words are 0 with the limits on, and the check byte sees those zeros.
    Descriptor(10025);
    d.P[0] = 2;
    // Unlike 10023 and 10024, this builder drops the option code of an entry that is off: byte 12
    // stays 0, and the invalid code 9 is not refused.
    d.P[7] = 99, d.P[33] = 9, d.P[37] = 1;
    d.P[16] = 100, d.P[17] = -100, d.P[18] = kNaN;
    ASSERT_EQ(Build(BuildAiThermocoupleBlock), TARSA_OK);
    Record r = BaseRecord();
    r[4] = r[6] = 0x80;
    EXPECT_EQ(Bytes(), ExpectedBlock(0, r));
}

// ---- Resistance and resistance-thermometer inputs, 10024 ----

TEST_F(ExtendedAnalogTest, ResistanceThreeHundredOhmEntry) {
    Descriptor(10024, 1);
    d.P[0] = 2;
    d.P[32] = 1;  // flag bit 0
    d.P[3] = 1, d.P[7] = 1, d.P[33] = 1;
    // 300 ohm is 27648 counts, 92.16 per ohm: 100 gives 9216 (0x2400) and 50 gives 4608 (0x1200).
    // 400 clamps to 32511, and -5 is raised to 0 because resistance ranges have no negative part.
    d.P[16] = 100, d.P[17] = 400;
    d.P[18] = -5, d.P[19] = 50;
    ASSERT_EQ(Build(BuildAiResistanceBlock), TARSA_OK);

    Record r = BaseRecord();
    r[4] = 0x81, r[6] = 0x81;
    r[10] = 0x04, r[11] = 0x04, r[12] = 0x10;
    const uint8_t limits[] = {0x7E, 0xFF, 0x24, 0x00, 0x12, 0x00, 0x00, 0x00};
    std::memcpy(&r[23], limits, sizeof limits);
    r[66] = 0xA7;
    EXPECT_EQ(Bytes(), ExpectedBlock(0x01, r));
}

TEST_F(ExtendedAnalogTest, ResistanceThermometerSensorCode16) {
    Descriptor(10024, 1);
    d.P[0] = 2;
    d.P[3] = 3, d.P[7] = 16, d.P[33] = 2, d.P[37] = 7;  // group 3: option not used
    // This sensor code counts in hundredths of a degree and ends at -60, so -100 is stored as
    // -6000 (0xE890) while 100 becomes 10000 (0x2710).
    d.P[16] = -100, d.P[17] = 100;
    d.P[18] = 0, d.P[19] = 50;
    d.P[11] = 2;  // byte 8 comes from P[11] here
    ASSERT_EQ(Build(BuildAiResistanceBlock), TARSA_OK);

    Record r = BaseRecord();
    r[4] = 0x80, r[6] = 0x80, r[8] = 0x02;
    // The option byte is 2 << 4 for the option code, joined with the low nibble 0x0C that belongs
    // to this sensor code.
    r[10] = 0x08, r[11] = 0x0E, r[12] = 0x2C;
    const uint8_t limits[] = {0x27, 0x10, 0xE8, 0x90, 0x13, 0x88, 0x00, 0x00};
    std::memcpy(&r[23], limits, sizeof limits);
    r[66] = 0xFC;  // FE without byte 8's 02
    EXPECT_EQ(Bytes(), ExpectedBlock(0x01, r));
}

TEST_F(ExtendedAnalogTest, ResistanceRows) {
    struct Row {
        int kind, range;
        uint8_t kindByte, rangeByte;
        double middle;
        int16_t upper;
    };
    const Row rows[] = {
        {1, 0, 4, 2, 75, 32510},   // 0 to 150 ohm
        {1, 1, 4, 4, 150, 32511},  // 0 to 300 ohm
        {2, 2, 5, 6, 300, 32510},  // 0 to 600 ohm
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range);
        Descriptor(10024);
        d.P[0] = 2;
        d.P[3] = row.kind, d.P[7] = row.range, d.P[33] = 1, d.P[37] = 3;  // option unused
        d.P[16] = kInf, d.P[17] = -kInf;
        // The middle of each range gives 13824, and -1 is raised to 0. The sensor option in P[37]
        // has no effect on a plain resistance entry.
        d.P[18] = row.middle, d.P[19] = -1;
        ASSERT_EQ(Build(BuildAiResistanceBlock), TARSA_OK);
        EXPECT_EQ(RecordByte(10), row.kindByte);
        EXPECT_EQ(RecordByte(11), row.rangeByte);
        EXPECT_EQ(RecordByte(12), 0x10);
        const auto w = Entry0Words();
        EXPECT_EQ(static_cast<int16_t>(w[0]), row.upper);
        EXPECT_EQ(static_cast<int16_t>(w[1]), 0);
        EXPECT_EQ(static_cast<int16_t>(w[2]), 13824);
        EXPECT_EQ(static_cast<int16_t>(w[3]), 0);
    }
}

TEST_F(ExtendedAnalogTest, ResistanceThermometerSensorCodes) {
    // Per code and sensor option: range byte, low nibble of the option byte and the
    // bounds in counts (degrees x 100 or x 10).
    struct Row {
        int code;
        double option;
        uint8_t rangeByte, nibble;
        int32_t upper, lower;
    };
    // How the option sets the nibble depends on the code. Codes 0 to 7 store it as it is, and
    // codes 18 and 19 add it to 8. Codes 8 to 15 only ask whether it truncates to 0, giving 9 if
    // so and 8 if not, so 0.9 gives 9. Codes 16 and 17 ignore it and store 0x0C.
    const Row rows[] = {
        {0, 0, 0x00, 0, 15500, -14500},      {1, 1, 0x07, 1, 15500, -14500},
        {2, 3, 0x08, 3, 15500, -14500},      {3, 4, 0x09, 4, 15500, -14500},
        {4, 0, 0x02, 0, 10000, -2430},       {5, 2, 0x0B, 2, 10000, -2430},
        {6, 4, 0x04, 4, 10000, -2430},       {7, 1, 0x05, 1, 10000, -2430},
        {8, 0, 0x01, 9, 29500, -10500},      {9, 7, 0x0D, 8, 29500, -10500},
        {10, -1, 0x11, 8, 29500, -10500},    {11, 0.9, 0x13, 9, 29500, -10500},
        {12, 0, 0x03, 9, 2950, -1050},       {13, 1, 0x0C, 8, 2950, -1050},
        {14, 0, 0x10, 9, 2950, -1050},       {15, 2, 0x12, 8, 2950, -1050},
        {16, 0, 0x0E, 0x0C, 18000, -6000},   {16, 99, 0x0E, 0x0C, 18000, -6000},
        {17, kNaN, 0x0F, 0x0C, 3120, -2400}, {18, 0, 0x0A, 8, 29500, -10500},
        {18, 2, 0x0A, 0x0A, 29500, -10500},  {19, 1, 0x06, 9, 2950, -1050},
        {20, 0, 0x14, 5, 15500, -14500},     {21, 1, 0x16, 4, 15500, -14500},
        {22, 0, 0x18, 5, 15500, -14500},     {23, 5, 0x1A, 4, 15500, -14500},
        {24, 0, 0x15, 5, 12950, -2730},      {25, 1, 0x17, 4, 10000, -2430},
        {26, 0, 0x19, 5, 12950, -2730},      {27, -3, 0x1B, 4, 10000, -2430},
        {28, 0, 0x1C, 0x0B, 18000, -6000},   {29, 1, 0x1E, 0x0D, 18000, -6000},
        {30, 0, 0x20, 0x0B, 18000, -6000},   {31, 0, 0x1D, 0x0B, 2400, -600},
        {32, 2, 0x1F, 0x0D, 2400, -2400},    {33, 0, 0x21, 0x0B, 2400, -600},
        {34, 0, 0x22, 7, 21240, -10500},     {35, 5, 0x23, 7, 2124, -1050},
        {8, kNaN, 0x01, 9, 29500, -10500},  // a NaN zero test stands for 0
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "code " << row.code << " option " << row.option);
        Descriptor(10024);
        d.P[0] = 2;
        // Entry 1 is used so that the second group of bytes, 13 to 15, and the words from byte 32
        // on are covered as well. Kind 4 is stored as 9.
        d.P[4] = 4, d.P[8] = row.code, d.P[34] = 1, d.P[38] = row.option;  // entry 1
        d.P[20] = kInf, d.P[21] = -kInf, d.P[22] = 0, d.P[23] = 0;
        ASSERT_EQ(Build(BuildAiResistanceBlock), TARSA_OK);
        EXPECT_EQ(RecordByte(13), 9);
        EXPECT_EQ(RecordByte(14), row.rangeByte);
        EXPECT_EQ(RecordByte(15), 0x10 + row.nibble);
        EXPECT_EQ(static_cast<int16_t>(Word(32, 33)), row.upper);
        EXPECT_EQ(static_cast<int16_t>(Word(34, 35)), row.lower);
    }
}

TEST_F(ExtendedAnalogTest, ResistanceRejectsCodesOutsideItsTable) {
    struct Case {
        const char* what;
        double kind, code, option;
    };
    // Whether an option can be refused depends on the sensor code. Code 1 stores the option itself
    // and refuses NaN, while code 8 above only tests for zero and accepts it.
    const Case cases[] = {
        {"sensor code 36", 3, 36, 0},
        {"sensor code -1", 4, -1, 0},
        {"kind 5", 5, 0, 0},
        {"kind -1", -1, 0, 0},
        {"resistance range 3", 1, 3, 0},
        {"resistance range NaN", 2, kNaN, 0},
        {"group 0 option 5", 3, 0, 5},
        {"group 1 option -1", 4, 5, -1},
        {"group 5 option 3", 3, 18, 3},
        {"group 0 option NaN", 3, 1, kNaN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Descriptor(10024);
        d.P[0] = 2;
        // Entry 0 is valid on purpose: the block must still come out all zero, so an entry
        // accepted before the failing one may not leave its bytes behind.
        d.P[3] = 1;  // entry 0 fine, entry 2 fails
        d.P[5] = c.kind, d.P[9] = c.code, d.P[39] = c.option;
        ExpectRejected(BuildAiResistanceBlock);
    }
}

TEST_F(ExtendedAnalogTest, ResistanceOptionCodeAndOffEntry) {
    Descriptor(10024);
    d.P[0] = 2;
    d.P[3] = 0, d.P[7] = 99, d.P[33] = 3, d.P[37] = 99;  // off entry: code still counts
    d.P[16] = 100, d.P[17] = -100;
    // 17 << 4 is 0x110, which no longer fits a byte and leaves 0x10. With sensor option 2 the
    // result is 0x12, so a large option code is cut down, not refused.
    d.P[4] = 3, d.P[8] = 0, d.P[34] = 17, d.P[38] = 2;  // 17 << 4 loses bit 4
    ASSERT_EQ(Build(BuildAiResistanceBlock), TARSA_OK);
    EXPECT_EQ(RecordByte(10), 0);
    EXPECT_EQ(RecordByte(11), 0);
    EXPECT_EQ(RecordByte(12), 0x30);
    // The limits are on and P[16] and P[17] are set, yet an entry that is off keeps zero words
    // instead of values or no-limit markers.
    for (uint32_t j = 23; j <= 30; ++j) EXPECT_EQ(RecordByte(j), 0) << j;
    EXPECT_EQ(RecordByte(15), 0x12);
}

}  // namespace

namespace {

// The type-code table hands each extended code to its builder.
TEST_F(ExtendedAnalogTest, DispatchServesTheThreeExtendedCodes) {
    struct Case {
        uint16_t code;
        Builder builder;
    };
    for (const Case c : {Case{10023, BuildAiVoltCurrentBlock}, Case{10024, BuildAiResistanceBlock},
                         Case{10025, BuildAiThermocoupleBlock}}) {
        Descriptor(c.code, 3);
        // Kind 1 with range or type 0 is valid for all three modules, so one setting serves each
        // case.
        d.P[3] = 1;
        ASSERT_EQ(Build(c.builder), TARSA_OK) << c.code;
        const Image direct = Bytes();
        // The block still holds the correct image from the direct build. Spoiling its first byte
        // shows that BuildParameterBlock() really wrote the block again, since doing nothing would
        // otherwise pass.
        block.bytes[0] = 0xAA;
        ASSERT_EQ(BuildParameterBlock(&d, &block, built), TARSA_OK) << c.code;
        EXPECT_EQ(Bytes(), direct) << c.code;
        EXPECT_EQ(block.bytes[0], 0x56);
    }
}

}  // namespace
