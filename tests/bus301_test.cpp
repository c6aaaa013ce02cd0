// The second-generation word-register bus against the simulated card: reset, scan,
// initialisation, module word access and the encoder records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::sim::LoggedAccess;
using tarsa::test::R;
using tarsa::test::SimCardTest;
using tarsa::test::W;

namespace {
constexpr uint16_t kSentinel = 0xEEEE;

using Words = std::vector<uint16_t>;

LoggedAccess Wr(uint64_t t, uint32_t offset, uint16_t value) {
    return {t, W, offset, 2, value};
}
LoggedAccess Rd(uint64_t t, uint32_t offset, uint16_t value) {
    return {t, R, offset, 2, value};
}
}  // namespace

class Bus301Test : public SimCardTest {
  protected:
    void SetUp() override {
        OpenCallerWindow();
        Modules({});
    }

    void Modules(Words ids) { card.SetSecondGeneration(std::move(ids)); }
    void PutWord(uint32_t offset, uint16_t value) {
        card.window()[offset] = static_cast<uint8_t>(value & 0xFF);
        card.window()[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    int16_t Initialise() {
        return CFG_BusInitial301(ids.data(), &count, addresses.data(), sizes.data());
    }
    Words First(const std::array<uint16_t, 64>& a, size_t n) const {
        return Words(a.begin(), a.begin() + n);
    }
    // Writes of the log from entry `from` on.
    std::vector<LoggedAccess> WritesFrom(size_t from) const {
        std::vector<LoggedAccess> out;
        for (size_t i = from; i < log().entries().size(); ++i)
            if (log().entries()[i].write) out.push_back(log().entries()[i]);
        return out;
    }
    uint64_t Yields() const { return platform::test::YieldCalls(); }

    std::array<uint16_t, 64> ids{}, addresses{}, sizes{};
    uint16_t count = kSentinel;
};

// What the scan does, in order: the count register to 64, the scan request in every ID
// register, the run register to 1, each 1 ms after it; then the 64 ID registers read
// back-to-back. Begins at time `t0`.
std::vector<LoggedAccess> ExpectedScan(uint64_t t0, const Words& answers) {
    std::vector<LoggedAccess> e{Wr(t0, 512, 64)};
    for (uint32_t i = 0; i < 64; ++i) e.push_back(Wr(t0 + 1 + i, 2 * i, 0x0055));
    e.push_back(Wr(t0 + 65, 514, 1));
    for (uint32_t i = 0; i < 64; ++i)
        e.push_back(Rd(t0 + 66, 2 * i, i < answers.size() ? answers[i] : 0x0055));
    return e;
}

// The run register to 0, then every ID register cleared, each 1 ms after it.
std::vector<LoggedAccess> ExpectedStop(uint64_t t0) {
    std::vector<LoggedAccess> e{Wr(t0, 514, 0)};
    for (uint32_t i = 0; i < 64; ++i) e.push_back(Wr(t0 + 1 + i, 2 * i, 0));
    return e;
}

TEST_F(Bus301Test, ScanOrderSpacingAndStoppedBus) {
    Modules({72, 38, 81});
    EXPECT_EQ(CFG_BusScan301(ids.data(), &count), TARSA_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(First(ids, 3), (Words{72, 38, 81}));
    EXPECT_EQ(ids[3], 0);  // nothing stored past the modules found

    auto expected = ExpectedScan(0, {72, 38, 81});
    const auto stop = ExpectedStop(66);
    expected.insert(expected.end(), stop.begin(), stop.end());
    EXPECT_EQ(log().entries(), expected);
    EXPECT_EQ(Now(), 131u);
    // Each of the 1 + 64 + 1 + 64 + 1 + 64 word accesses is followed by a yield.
    EXPECT_EQ(Yields(), 195u);
    // Stopped, every ID register 0.
    EXPECT_EQ(card.Word(514), 0);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(card.Word(2 * i), 0) << i;
}

TEST_F(Bus301Test, WorkedExampleLaysOutThreeModules) {
    Modules({72, 38, 81});
    EXPECT_EQ(Initialise(), TARSA_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(First(ids, 3), (Words{72, 38, 81}));
    EXPECT_EQ(First(addresses, 3), (Words{2, 12, 16}));
    EXPECT_EQ(First(sizes, 3), (Words{8, 2, 48}));

    auto expected = ExpectedScan(0, {72, 38, 81});
    expected.push_back(Rd(66, 512, 3));  // the card's count agrees
    const auto stop = ExpectedStop(66);
    expected.insert(expected.end(), stop.begin(), stop.end());
    const std::vector<LoggedAccess> layout = {
        Wr(131, 512, 3),     Wr(132, 0, 0x0455),  // 72: 4 data words
        Wr(133, 10, 0x0155), Wr(134, 12, 0),      // 38: 1 data word, cleared
        Wr(135, 14, 0x1855),                      // 81: 24 data words
        Wr(136, 514, 1),
    };
    expected.insert(expected.end(), layout.begin(), layout.end());
    EXPECT_EQ(log().entries(), expected);
    EXPECT_EQ(Now(), 137u);

    EXPECT_EQ(card.Word(0), 0x0455);
    EXPECT_EQ(card.Word(10), 0x0155);
    EXPECT_EQ(card.Word(14), 0x1855);
    EXPECT_EQ(card.Word(514), 1);
    // The card took every block: all three modules online where the library said.
    EXPECT_EQ(card.bus301().onlineCount(), 3u);
    EXPECT_EQ(card.bus301().DataAddress(1), 12u);
    EXPECT_EQ(card.bus301().DataAddress(2), 16u);
    uint16_t online = 0;
    EXPECT_EQ(CFG_ReadOnlineSlaveNum(&online), TARSA_OK);
    EXPECT_EQ(online, 3);
}

TEST_F(Bus301Test, NoPauseAfterTheHeaderOfId82) {
    struct Case {
        uint16_t id;
        uint64_t secondHeaderAt;
    };
    for (const Case c : {Case{81, 133}, Case{82, 132}}) {
        Modules({c.id, 38});
        log().Clear();
        const uint64_t t0 = card.NowMs();
        EXPECT_EQ(Initialise(), TARSA_OK);
        const auto w = log().Writes();
        // ..., count register, header of c.id at 0, header of 38 at 50, its data word, run.
        ASSERT_GE(w.size(), 5u);
        const std::vector<LoggedAccess> tail(w.end() - 5, w.end());
        const uint64_t second = t0 + c.secondHeaderAt;
        EXPECT_EQ(tail, (std::vector<LoggedAccess>{Wr(t0 + 131, 512, 2), Wr(t0 + 132, 0, 0x1855),
                                                   Wr(second, 50, 0x0155), Wr(second + 1, 52, 0),
                                                   Wr(second + 2, 514, 1)}))
            << c.id;
        EXPECT_EQ(card.bus301().onlineCount(), 2u) << c.id;
    }
}

TEST_F(Bus301Test, EveryModuleTypeTakesItsBlock) {
    Modules({39, 55, 82, 72, 38});
    EXPECT_EQ(Initialise(), TARSA_OK);
    EXPECT_EQ(count, 5);
    // Headers at 0, 4, 10, 60, 70; each data address 2 past its header.
    EXPECT_EQ(First(addresses, 5), (Words{2, 6, 12, 62, 72}));
    EXPECT_EQ(First(sizes, 5), (Words{2, 4, 48, 8, 2}));
    EXPECT_EQ((Words{card.Word(0), card.Word(4), card.Word(10), card.Word(60), card.Word(70)}),
              (Words{0x0155, 0x0255, 0x1855, 0x0455, 0x0155}));
    EXPECT_EQ(card.bus301().onlineCount(), 5u);
}

TEST_F(Bus301Test, UnknownIdIsSkipped) {
    Modules({72, 40, 38});
    EXPECT_EQ(CFG_BusScan301(ids.data(), &count), TARSA_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(First(ids, 2), (Words{72, 38}));
    // The card answered 40 in the second ID register; the library read it and went on.
    EXPECT_EQ(log().entries()[67], Rd(66, 2, 40));

    log().Clear();
    EXPECT_EQ(Initialise(), TARSA_OK);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(First(addresses, 2), (Words{2, 12}));  // no hole for the unknown module
    EXPECT_EQ(card.bus301().onlineCount(), 2u);
}

TEST_F(Bus301Test, CountMismatchStoresTheIdsFoundAndLeavesTheBus) {
    Modules({72, 38, 81});
    card.bus301().SetReportedCount(2);
    addresses.fill(kSentinel);
    sizes.fill(kSentinel);
    EXPECT_EQ(Initialise(), TARSA_ERR_READ_LENGTH);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(First(ids, 3), (Words{72, 38, 81}));
    EXPECT_EQ(addresses[0], kSentinel);
    EXPECT_EQ(sizes[0], kSentinel);
    // The scan, then one read of the count register, and nothing written after.
    auto expected = ExpectedScan(0, {72, 38, 81});
    expected.push_back(Rd(66, 512, 2));
    EXPECT_EQ(log().entries(), expected);
    // Running, with the ID registers as the card left them.
    EXPECT_EQ(card.Word(514), 1);
    EXPECT_EQ((Words{card.Word(0), card.Word(2), card.Word(4), card.Word(6)}),
              (Words{72, 38, 81, 0x0055}));
}

TEST_F(Bus301Test, EmptyBus) {
    Modules({});
    EXPECT_EQ(Initialise(), TARSA_OK);
    EXPECT_EQ(count, 0);
    auto expected = ExpectedScan(0, {});
    expected.push_back(Rd(66, 512, 0));
    const auto stop = ExpectedStop(66);
    expected.insert(expected.end(), stop.begin(), stop.end());
    expected.push_back(Wr(131, 512, 0));
    expected.push_back(Wr(132, 514, 1));
    EXPECT_EQ(log().entries(), expected);
    for (uint32_t i = 0; i < 64; ++i) EXPECT_EQ(card.Word(2 * i), 0) << i;
    EXPECT_EQ(card.Word(514), 1);
}

TEST_F(Bus301Test, ResetClearsSixHundredDownToTwoAndLeavesZero) {
    Modules({72});
    EXPECT_EQ(Initialise(), TARSA_OK);
    PutWord(0, 0xABCD);
    PutWord(604, 0x1234);
    log().Clear();
    const uint64_t t0 = Now(), y0 = Yields();
    EXPECT_EQ(CFG_BusReset301(), TARSA_OK);
    std::vector<LoggedAccess> expected;
    for (uint32_t offset = 602; offset >= 2; offset -= 2) expected.push_back(Wr(t0, offset, 0));
    EXPECT_EQ(log().entries(), expected);
    EXPECT_EQ(Yields() - y0, 301u);  // a yield after each word, no other wait
    EXPECT_EQ(card.Word(0), 0xABCD);
    EXPECT_EQ(card.Word(604), 0x1234);
    EXPECT_EQ(card.Word(512), 0);
    EXPECT_EQ(card.Word(514), 0);
    EXPECT_FALSE(card.bus301().running());
}

TEST_F(Bus301Test, OpenForBusType301ThenInitialise) {
    ASSERT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    Modules({81});
    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0), TARSA_OK);
    EXPECT_EQ(Now(), 100u);
    EXPECT_TRUE(log().entries().empty());  // no first-generation bring-up
    EXPECT_EQ(Initialise(), TARSA_OK);
    EXPECT_EQ(First(addresses, 1), (Words{2}));
}

// ---- Module word access ----

TEST_F(Bus301Test, ModuleDataIsReadAndWrittenWordByWord) {
    Modules({72, 38});
    ASSERT_EQ(Initialise(), TARSA_OK);
    // The digital module reports an input; the library reads it at its data address.
    ASSERT_TRUE(card.bus301().SetDataWord(1, 0, 0x00F0));
    uint16_t in[1] = {0};
    EXPECT_EQ(CFG_ReadModule301(addresses[1], in, sizes[1]), TARSA_OK);
    EXPECT_EQ(in[0], 0x00F0);

    log().Clear();
    const uint64_t t0 = Now(), y0 = Yields();
    const uint16_t out[4] = {0x1111, 0x2222, 0x3333, 0x4444};
    EXPECT_EQ(CFG_WriteModule301(addresses[0], out, sizes[0]), TARSA_OK);
    EXPECT_EQ(log().entries(), (std::vector<LoggedAccess>{Wr(t0, 2, 0x1111), Wr(t0, 4, 0x2222),
                                                          Wr(t0, 6, 0x3333), Wr(t0, 8, 0x4444)}));
    EXPECT_EQ(Yields() - y0, 4u);
    for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(card.bus301().DataWord(0, k), out[k]) << k;
}

TEST_F(Bus301Test, OddLengthsDropTheLastByte) {
    const uint16_t out[3] = {0xA1A1, 0xB2B2, 0xC3C3};
    EXPECT_EQ(CFG_WriteModule301(16, out, 5), TARSA_OK);
    EXPECT_EQ(log().entries(), (std::vector<LoggedAccess>{Wr(0, 16, 0xA1A1), Wr(0, 18, 0xB2B2)}));
    EXPECT_EQ(card.Word(20), 0);

    log().Clear();
    uint16_t in[4] = {kSentinel, kSentinel, kSentinel, kSentinel};
    EXPECT_EQ(CFG_ReadModule301(16, in, 7), TARSA_OK);
    EXPECT_EQ(log().entries(),
              (std::vector<LoggedAccess>{Rd(0, 16, 0xA1A1), Rd(0, 18, 0xB2B2), Rd(0, 20, 0)}));
    EXPECT_EQ((Words{in[0], in[1], in[2], in[3]}), (Words{0xA1A1, 0xB2B2, 0, kSentinel}));
}

TEST_F(Bus301Test, LengthsZeroAndOneTouchNothing) {
    uint16_t data[1] = {kSentinel};
    for (uint16_t length : {0, 1}) {
        EXPECT_EQ(CFG_WriteModule301(16, data, length), TARSA_OK) << length;
        EXPECT_EQ(CFG_ReadModule301(16, data, length), TARSA_OK) << length;
    }
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(data[0], kSentinel);
    EXPECT_EQ(Yields(), 0u);
}

TEST_F(Bus301Test, ReadAllReadsTheFirstSixteenRegisters) {
    for (uint32_t i = 0; i < 17; ++i) PutWord(2 * i, static_cast<uint16_t>(0x0100 + i));
    std::array<uint16_t, 17> data{};
    data[16] = kSentinel;
    EXPECT_EQ(CFG_ReadAll(data.data()), TARSA_OK);
    std::vector<LoggedAccess> expected;
    for (uint32_t i = 0; i < 16; ++i) {
        expected.push_back(Rd(0, 2 * i, static_cast<uint16_t>(0x0100 + i)));
        EXPECT_EQ(data[i], 0x0100 + i) << i;
    }
    EXPECT_EQ(log().entries(), expected);
    EXPECT_EQ(data[16], kSentinel);
}

// ---- Encoder records ----

TEST_F(Bus301Test, EncoderConfigurationWritesThreeWordsAndTenValues) {
    EncoderChannelConfig config{};
    config.words[0] = 0x0A0A;
    config.words[1] = 0x0B0B;
    config.words[2] = 0x0C0C;
    config.reserved = 0xDEAD;  // the gap: never sent
    config.values[0] = 65538;  // 0x0001'0002
    for (uint32_t k = 1; k < 10; ++k) config.values[k] = 0x00100000u * k + k;
    EXPECT_EQ(CFG_Tarsa301EncoderChannelCfg(16, &config), TARSA_OK);

    // Registers 16, 18, 20, then value k low at 22 + 4k and high at 24 + 4k: 23 words
    // covering 16..61, ascending.
    std::vector<LoggedAccess> expected = {Wr(0, 16, 0x0A0A), Wr(0, 18, 0x0B0B), Wr(0, 20, 0x0C0C),
                                          Wr(0, 22, 2), Wr(0, 24, 1)};
    for (uint32_t k = 1; k < 10; ++k) {
        expected.push_back(Wr(0, 22 + 4 * k, static_cast<uint16_t>(k)));
        expected.push_back(Wr(0, 24 + 4 * k, static_cast<uint16_t>(0x10 * k)));
    }
    EXPECT_EQ(log().entries(), expected);
    EXPECT_EQ(Yields(), 23u);
    EXPECT_EQ(card.Word(22), 2);
    EXPECT_EQ(card.Word(24), 1);
    EXPECT_EQ(card.Word(62), 0);
}

TEST_F(Bus301Test, EncoderReadbackPacksTheValuesFromByteSix) {
    PutWord(16, 0x0A0A);
    PutWord(18, 0x0B0B);
    PutWord(20, 0x0C0C);
    PutWord(22, 2);
    PutWord(24, 1);
    PutWord(26, 0x5678);
    PutWord(28, 0x1234);
    PutWord(38, 0xFFFF);  // past the record
    EncoderChannelReadback readback{};
    EXPECT_EQ(CFG_ReadTarsa301EncoderChannel(16, &readback), TARSA_OK);
    std::array<uint8_t, 22> bytes{};
    std::memcpy(bytes.data(), &readback, sizeof bytes);
    EXPECT_EQ(bytes, (std::array<uint8_t, 22>{0x0A, 0x0A, 0x0B, 0x0B, 0x0C, 0x0C, 0x02, 0x00,
                                              0x01, 0x00, 0x78, 0x56, 0x34, 0x12, 0,    0,
                                              0,    0,    0,    0,    0,    0}));
    // The record is packed: its values are read by copy, never bound to a reference.
    EXPECT_EQ(uint32_t{readback.values[0]}, 65538u);
    // 11 reads, ascending, 16..36.
    ASSERT_EQ(log().entries().size(), 11u);
    for (uint32_t i = 0; i < 11; ++i) EXPECT_EQ(log().entries()[i].offset, 16 + 2 * i);
    EXPECT_EQ(Yields(), 11u);
}

TEST_F(Bus301Test, EncoderModuleCountsReachTheReadback) {
    Modules({38, 81});
    ASSERT_EQ(Initialise(), TARSA_OK);
    const uint16_t channel = addresses[1];  // 6
    EncoderChannelConfig config{};
    config.words[0] = 3;
    ASSERT_EQ(CFG_Tarsa301EncoderChannelCfg(channel, &config), TARSA_OK);
    ASSERT_TRUE(card.bus301().SetEncoderCount(1, 0, 65538));
    ASSERT_TRUE(card.bus301().SetEncoderCount(1, 3, 0xFFFFFFFE));
    EncoderChannelReadback readback{};
    EXPECT_EQ(CFG_ReadTarsa301EncoderChannel(channel, &readback), TARSA_OK);
    EXPECT_EQ(readback.words[0], 3);
    EXPECT_EQ(uint32_t{readback.values[0]}, 65538u);
    EXPECT_EQ(uint32_t{readback.values[3]}, 0xFFFFFFFEu);
    EXPECT_EQ(card.Word(channel + 6), 2);
    EXPECT_EQ(card.Word(channel + 8), 1);
}

// ---- Decisions: no window, null pointers, ranges ----

TEST_F(Bus301Test, WithoutAWindowNothingIsTouched) {
    ASSERT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    Modules({72});
    ids.fill(kSentinel);
    addresses.fill(kSentinel);
    sizes.fill(kSentinel);
    EncoderChannelConfig config{};
    EncoderChannelReadback readback{};
    std::memset(&readback, 0x5A, sizeof readback);
    uint16_t data[16];
    std::fill(std::begin(data), std::end(data), kSentinel);

    EXPECT_EQ(CFG_BusReset301(), TARSA_ERR_NO_WINDOW);
    // The scan finds no module: it hands back a count of 0 and no ID.
    EXPECT_EQ(CFG_BusScan301(ids.data(), &count), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(CFG_BusScan301(nullptr, nullptr), TARSA_ERR_NO_WINDOW);
    uint16_t online = kSentinel;
    EXPECT_EQ(CFG_ReadOnlineSlaveNum(&online), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(online, 0);
    EXPECT_EQ(CFG_WriteModule301(16, data, 4), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_ReadModule301(16, data, 4), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_ReadAll(data), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_Tarsa301EncoderChannelCfg(16, &config), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_ReadTarsa301EncoderChannel(16, &readback), TARSA_ERR_NO_WINDOW);
    // The initialisation keeps its mismatch code and hands back a count of 0.
    EXPECT_EQ(Initialise(), TARSA_ERR_READ_LENGTH);
    EXPECT_EQ(count, 0);
    // The window comes first, also before a null pointer; but a null encoder
    // configuration is refused as such, window or not.
    EXPECT_EQ(CFG_ReadOnlineSlaveNum(nullptr), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_Tarsa301EncoderChannelCfg(16, nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_ReadTarsa301EncoderChannel(16, nullptr), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_BusInitial301(ids.data(), nullptr, addresses.data(), sizes.data()),
              TARSA_ERR_READ_LENGTH);

    EXPECT_EQ(ids[0], kSentinel);
    EXPECT_EQ(addresses[0], kSentinel);
    EXPECT_EQ(sizes[0], kSentinel);
    for (uint16_t d : data) EXPECT_EQ(d, kSentinel);
    EXPECT_EQ(readback.words[0], 0x5A5A);
    EXPECT_EQ(uint32_t{readback.values[0]}, 0x5A5A5A5Au);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Now(), 0u);
    EXPECT_EQ(Yields(), 0u);
}

TEST_F(Bus301Test, NullPointersAreRefusedBeforeAnyAccess) {
    Modules({72});
    EXPECT_EQ(CFG_BusScan301(nullptr, &count), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_BusScan301(ids.data(), nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_BusInitial301(nullptr, &count, addresses.data(), sizes.data()),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_BusInitial301(ids.data(), nullptr, addresses.data(), sizes.data()),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_BusInitial301(ids.data(), &count, nullptr, sizes.data()), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_BusInitial301(ids.data(), &count, addresses.data(), nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_ReadOnlineSlaveNum(nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_WriteModule301(16, nullptr, 4), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_ReadModule301(16, nullptr, 4), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_ReadAll(nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_Tarsa301EncoderChannelCfg(16, nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_ReadTarsa301EncoderChannel(16, nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(count, kSentinel);
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(Bus301Test, BlocksLeavingTheWindowAreRefusedWhole) {
    uint16_t data[4] = {1, 2, 3, 4};
    EncoderChannelConfig config{};
    EncoderChannelReadback readback{};
    const auto write4 = [&](uint16_t a) { return CFG_WriteModule301(a, data, 4); };
    const auto read3 = [&](uint16_t a) { return CFG_ReadModule301(a, data, 7); };
    const auto configure = [&](uint16_t a) { return CFG_Tarsa301EncoderChannelCfg(a, &config); };
    const auto readBack = [&](uint16_t a) { return CFG_ReadTarsa301EncoderChannel(a, &readback); };
    struct Op {
        const char* what;
        std::function<int16_t(uint16_t)> call;
        uint16_t lastInside;  // highest address whose registers all lie in the window
    };
    const Op ops[] = {{"write 2 words", write4, 16380},
                      {"read 3 words", read3, 16378},
                      {"encoder configuration", configure, 16384 - 46},
                      {"encoder readback", readBack, 16384 - 22}};
    for (const Op& op : ops) {
        for (const uint16_t address : {uint16_t(op.lastInside + 1), uint16_t(op.lastInside + 2),
                                       uint16_t(16384), uint16_t(65534)}) {
            log().Clear();
            EXPECT_EQ(op.call(address), TARSA_ERR_ARGUMENT) << op.what << " at " << address;
            EXPECT_TRUE(log().entries().empty()) << op.what << " at " << address;
        }
        // The last block that fits reaches the window's last byte (a guard page follows).
        log().Clear();
        EXPECT_EQ(op.call(op.lastInside), TARSA_OK) << op.what;
        EXPECT_FALSE(log().entries().empty()) << op.what;
    }
    // A word length of 0 at any address moves nothing and is no range fault.
    EXPECT_EQ(CFG_WriteModule301(65535, data, 1), TARSA_OK);
}

// With no word to move there is nothing to refuse: a null buffer is refused only when
// at least one word is moved.
TEST_F(Bus301Test, LengthsThatMoveNoWordTakeANullBuffer) {
    EXPECT_EQ(CFG_WriteModule301(16, nullptr, 0), TARSA_OK);
    EXPECT_EQ(CFG_WriteModule301(16, nullptr, 1), TARSA_OK);
    EXPECT_EQ(CFG_ReadModule301(16, nullptr, 0), TARSA_OK);
    EXPECT_EQ(CFG_ReadModule301(16, nullptr, 1), TARSA_OK);
    EXPECT_EQ(CFG_ReadModule301(65535, nullptr, 1), TARSA_OK);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Yields(), 0u);
    // One word is a move: then the buffer is needed.
    EXPECT_EQ(CFG_WriteModule301(16, nullptr, 2), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_ReadModule301(16, nullptr, 3), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(log().entries().empty());
}
