// Process I/O: digital words, word ranges, bits, analog values and the output shadow.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/WindowBases.h"
#include "io/OutputShadow.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::sim::LoggedAccess;
using tarsa::test::R;
using tarsa::test::SimCardTest;
using tarsa::test::W;

class ProcessIoTest : public SimCardTest {
  protected:
    void SetUp() override { OpenAndBringUp(); }
};

TEST_F(ProcessIoTest, WordWriteGoesByteByByteThenTheUpdateByte) {
    const uint64_t t = Now();
    EXPECT_EQ(KQ_SetExtIoValue(1, 0x00F0, 2), TARSA_OK);
    EXPECT_EQ(log().entries(),
              (std::vector<LoggedAccess>{
                  {t, W, 1282, 1, 0xF0}, {t + 1, W, 1283, 1, 0x00}, {t + 2, W, 508, 1, 0}}));
    EXPECT_EQ(Now() - t, 3u);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[2][1], 0x00F0);
    EXPECT_EQ(card.OutputWord(2, 1), 0x00F0);
}

TEST_F(ProcessIoTest, StationThreeWordTouchesItsOutputBytesAndTheUpdateByte) {
    EXPECT_EQ(KQ_SetExtIoValue(3, 0xBEEF, 3), TARSA_OK);
    const auto w = log().Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0].offset, 1792u + 6u);
    EXPECT_EQ(w[1].offset, 1793u + 6u);
    EXPECT_EQ(w[2].offset, 508u);
    EXPECT_EQ(card.OutputWord(3, 3), 0xBEEF);
}

TEST_F(ProcessIoTest, BitWriteStartsFromTheShadow) {
    ASSERT_EQ(KQ_SetExtIoValue(1, 0x00F0, 2), TARSA_OK);
    // Something else changes the window; the bit write does not look at it.
    card.window()[1282] = 0x00;
    log().Clear();
    EXPECT_EQ(KQ_SetExtIoBit(1, 0, 1, 2), TARSA_OK);
    const auto w = log().Writes();
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ((std::vector<uint16_t>{w[0].value, w[1].value, w[2].value}),
              (std::vector<uint16_t>{0xF1, 0x00, 0}));
    EXPECT_EQ((std::vector<uint32_t>{w[0].offset, w[1].offset, w[2].offset}),
              (std::vector<uint32_t>{1282, 1283, 508}));
    EXPECT_EQ(log().ReadsOf(1282), 0u);
    uint16_t v = 0;
    EXPECT_EQ(KQ_GetExtDoValue(1, &v, 2), TARSA_OK);
    EXPECT_EQ(v, 0x00F1);

    EXPECT_EQ(KQ_SetExtIoBit(1, 15, 1, 2), TARSA_OK);
    EXPECT_EQ(KQ_SetExtIoBit(1, 4, 0, 2), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[2][1], 0x80E1);
    EXPECT_EQ(card.OutputWord(2, 1), 0x80E1);

    // Any bit value other than 0 sets the bit.
    EXPECT_EQ(KQ_SetExtIoBit(1, 8, -1, 2), TARSA_OK);
    EXPECT_EQ(KQ_SetExtIoBit(1, 9, 2, 2), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[2][1], 0x83E1);
    EXPECT_EQ(card.OutputWord(2, 1), 0x83E1);
}

TEST_F(ProcessIoTest, ShadowBitReadBack) {
    tarsa::DefaultCard().outputShadow.word[5][0] = 0x8000;
    uint16_t v = 9;
    EXPECT_EQ(KQ_GetExtDoValueBit(0, 15, &v, 5), TARSA_OK);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(KQ_GetExtDoValueBit(0, 14, &v, 5), TARSA_OK);
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(ProcessIoTest, WordAndBitReads) {
    card.SetInputWord(4, 2, 0xA55A);
    uint16_t v = 0;
    EXPECT_EQ(KQ_GetExtIoValue(2, &v, 4), TARSA_OK);
    EXPECT_EQ(v, 0xA55A);
    EXPECT_EQ(log().entries(), (std::vector<LoggedAccess>{{Now(), R, 4 * 512 + 4, 1, 0x5A},
                                                          {Now(), R, 4 * 512 + 5, 1, 0xA5}}));
    for (int16_t bit = 0; bit < 16; ++bit) {
        EXPECT_EQ(KQ_GetExtIoBit(2, bit, &v, 4), TARSA_OK);
        EXPECT_EQ(v, (0xA55A >> bit) & 1) << bit;
    }
}

TEST_F(ProcessIoTest, RangeWriteAndRead) {
    struct Case {
        int16_t start, count;
    };
    const uint16_t values[4] = {0x0102, 0x0304, 0x0506, 0x0708};
    for (const Case c : {Case{0, 4}, Case{1, 3}}) {
        SCOPED_TRACE(testing::Message() << "from word " << c.start);
        tarsa::DefaultCard().outputShadow = {};
        tarsa::DefaultCard().outputShadow.word[6][0] = 0xAAAA;
        log().Clear();
        const uint64_t t = Now();
        EXPECT_EQ(KQ_SetExtIoValueEx(c.start, values, c.count, 6), TARSA_OK);
        const uint32_t bytes = 2u * static_cast<uint32_t>(c.count);
        EXPECT_EQ(Now() - t, bytes + 1);
        const auto w = log().Writes();
        ASSERT_EQ(w.size(), bytes + 1);
        // Output bytes 256 + 2 * start onward (258..263 from word 1), low byte first,
        // one every millisecond; then the update byte.
        const uint8_t expected[8] = {0x02, 0x01, 0x04, 0x03, 0x06, 0x05, 0x08, 0x07};
        const uint32_t first = 6 * 512 + 256 + 2 * static_cast<uint32_t>(c.start);
        for (uint32_t i = 0; i < bytes; ++i)
            EXPECT_EQ(w[i], (LoggedAccess{t + i, W, first + i, 1, expected[i]}));
        EXPECT_EQ(w[bytes], (LoggedAccess{t + bytes, W, 508, 1, 0}));
        // Shadow words start .. start + count - 1 take the values in order.
        for (int16_t k = 0; k < 4; ++k) {
            const bool written = k >= c.start && k < c.start + c.count;
            EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[6][k],
                      written ? values[k - c.start] : 0xAAAA)
                << k;
            if (written) {
                EXPECT_EQ(card.OutputWord(6, static_cast<uint32_t>(k)), values[k - c.start]);
            }
        }
    }

    card.SetInputWord(6, 1, 0x1111);
    card.SetInputWord(6, 2, 0x2222);
    card.SetInputWord(6, 3, 0x3333);
    uint16_t in[3] = {};
    EXPECT_EQ(KQ_GetExtIoValueEx(1, in, 3, 6), TARSA_OK);
    EXPECT_EQ((std::vector<uint16_t>(in, in + 3)), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333}));
}

TEST_F(ProcessIoTest, RangesOutsideWordsZeroToThreeAreRefused) {
    const uint16_t values[4] = {1, 2, 3, 4};
    uint16_t in[4] = {7, 7, 7, 7};
    struct Case {
        int16_t start, count;
    };
    for (const Case c : {Case{2, 3}, Case{0, 0}, Case{-1, 2}, Case{0, 5}, Case{4, 1}, Case{1, -1},
                         Case{32767, 1}}) {
        EXPECT_EQ(KQ_SetExtIoValueEx(c.start, values, c.count, 1), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(KQ_GetExtIoValueEx(c.start, in, c.count, 1), TARSA_ERR_ARGUMENT);
    }
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(in[0], 7);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[1][0], 0);
}

TEST_F(ProcessIoTest, AnalogOutputIsOneWordAccess) {
    const uint64_t t = Now();
    EXPECT_EQ(KQ_SetExtAoValue(119, 0x1234, 8), TARSA_OK);
    EXPECT_EQ(log().entries(), (std::vector<LoggedAccess>{{t, W, 8 * 512 + 256 + 238, 2, 0x1234},
                                                          {t, W, 508, 1, 0}}));
    EXPECT_EQ(platform::test::YieldCalls(), 1u);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[8][0],
              0);  // the shadow is for digital words only
}

TEST_F(ProcessIoTest, AnalogInputTakesTheMajorityOfThreeReadings) {
    struct Case {
        std::vector<uint16_t> readings;
        uint16_t value;
    };
    const uint32_t at = 9 * 512 + 2 * 7;
    for (const Case& c : {Case{{5, 7, 7}, 7}, Case{{5, 7, 5}, 5}, Case{{4, 4, 9}, 4},
                          Case{{0xFFFF, 0xFFFF, 0xFFFF}, 0xFFFF}}) {
        card.QueueWordReads(at, c.readings);
        uint16_t v = 0;
        EXPECT_EQ(KQ_GetExtAiValue(7, &v, 9), TARSA_OK);
        EXPECT_EQ(v, c.value);
    }
    EXPECT_TRUE(platform::test::DebugLines().empty());
    log().Clear();
    card.QueueWordReads(at, {5, 6, 7});
    uint16_t v = 1234;
    EXPECT_EQ(KQ_GetExtAiValue(7, &v, 9), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(v, 1234);
    EXPECT_EQ(platform::test::DebugLines(),
              (std::vector<std::string>{"Value0 = 5, Value1 = 6, Value2 = 7\n"}));
    EXPECT_EQ(log().ReadsOf(at), 3u);
    for (const auto& e : log().entries()) EXPECT_EQ(e.width, 2);
}

TEST_F(ProcessIoTest, AnalogMessagePrintsReadingsUnsigned) {
    card.QueueWordReads(0, {0xFFFF, 0x8000, 1});
    uint16_t v = 0;
    EXPECT_EQ(KQ_GetExtAiValue(0, &v, 0), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(platform::test::DebugLines().back(), "Value0 = 65535, Value1 = 32768, Value2 = 1\n");
}

TEST_F(ProcessIoTest, NoWindowLeavesTheShadowAndItStillAnswers) {
    ASSERT_EQ(KQ_SetExtIoValue(0, 0x4242, 1), TARSA_OK);
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    log().Clear();
    const uint16_t values[2] = {1, 2};
    uint16_t v = 0;
    EXPECT_EQ(KQ_SetExtIoValue(0, 0x1111, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_SetExtIoValueEx(0, values, 2, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_SetExtIoBit(0, 0, 1, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_SetExtAoValue(0, 5, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_GetExtIoValue(0, &v, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_GetExtIoBit(0, 0, &v, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_GetExtAiValue(0, &v, 1), TARSA_ERR_NO_WINDOW);
    uint16_t in[3] = {0x1111, 0x2222, 0x3333};
    EXPECT_EQ(KQ_GetExtIoValueEx(1, in, 3, 1), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ((std::vector<uint16_t>(in, in + 3)), (std::vector<uint16_t>{0x1111, 0x2222, 0x3333}));
    EXPECT_EQ(KQ_GetExtDoValue(0, &v, 1), TARSA_OK);
    EXPECT_EQ(v, 0x4242);
    EXPECT_TRUE(log().entries().empty());
}

// Numbers that would index past the shadow or the station's areas are refused before
// anything is read or written.
TEST_F(ProcessIoTest, ArgumentsOutsideTheTablesAreRefused) {
    uint16_t v = 0x7777;
    struct Case {
        int16_t station, index, bit, channel;
    };
    for (const Case c :
         {Case{16, 0, 0, 0}, Case{-1, 0, 0, 0}, Case{0, 4, 0, 0}, Case{0, -1, 0, 0},
          Case{0, 0, 16, 0}, Case{0, 0, -1, 0}, Case{0, 0, 0, 120}, Case{0, 0, 0, -1}}) {
        SCOPED_TRACE(testing::Message()
                     << c.station << "/" << c.index << "/" << c.bit << "/" << c.channel);
        const bool wordBad = c.station < 0 || c.station > 15 || c.index < 0 || c.index > 3;
        const bool bitBad = wordBad || c.bit < 0 || c.bit > 15;
        const bool channelBad = c.station < 0 || c.station > 15 || c.channel < 0 || c.channel > 119;
        const auto expect = [](bool bad, int16_t rc) {
            EXPECT_EQ(rc, bad ? TARSA_ERR_ARGUMENT : TARSA_OK);
        };
        expect(wordBad, KQ_SetExtIoValue(c.index, 1, c.station));
        expect(wordBad, KQ_GetExtIoValue(c.index, &v, c.station));
        expect(wordBad, KQ_GetExtDoValue(c.index, &v, c.station));
        expect(bitBad, KQ_SetExtIoBit(c.index, c.bit, 1, c.station));
        expect(bitBad, KQ_GetExtIoBit(c.index, c.bit, &v, c.station));
        expect(bitBad, KQ_GetExtDoValueBit(c.index, c.bit, &v, c.station));
        expect(channelBad, KQ_SetExtAoValue(c.channel, 1, c.station));
        expect(channelBad, KQ_GetExtAiValue(c.channel, &v, c.station));
    }
}

TEST_F(ProcessIoTest, NullPointersAreRefused) {
    EXPECT_EQ(KQ_GetExtIoValue(0, nullptr, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_SetExtIoValueEx(0, nullptr, 1, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_GetExtIoValueEx(0, nullptr, 1, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_GetExtAiValue(0, nullptr, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_GetExtIoBit(0, 0, nullptr, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_GetExtDoValue(0, nullptr, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_GetExtDoValueBit(0, 0, nullptr, 0), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(log().entries().empty());
}
