// Bus bring-up, station setup, status and maintenance against the simulated card.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/WindowBases.h"
#include "bus/BusBringUp.h"
#include "bus/StationTable.h"
#include "mailbox/MailboxExchange.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::sim::LoggedAccess;
using tarsa::test::R;
using tarsa::test::SimCardTest;
using tarsa::test::W;

// Runs the library's calls against a simulated card and checks the logged accesses, their times,
// the station table and the result codes. The first fixture only opens the window, so its tests
// run the bring-up themselves; the other two bring the bus up first and start with an empty log.
// Table and window base live in the shared DefaultCard(), which tests change directly to stage a
// state. On the simulated clock a write takes 1 ms and a read none, so expected times are writes
// plus waits. Station s owns window bytes s * 512 to s * 512 + 511; registers 0x2000 and 0x2002
// lie above all sixteen.
class BringUpTest : public SimCardTest {
  protected:
    void SetUp() override { OpenCallerWindow(); }
    // Counts reads of the ready register, which include the one made before the request is
    // written.
    size_t ReadyPolls() const { return log().ReadsOf(0x2000); }
    // Collects control byte 509 of the sixteen stations in station order. Bit 0 enables a station
    // and bits 1 and 2 hold its baud code.
    std::vector<uint8_t> Controls() const {
        std::vector<uint8_t> c;
        for (uint32_t s = 0; s < 16; ++s) c.push_back(card.Byte(At(s, 509)));
        return c;
    }
};

// Pins the whole order of the standard form: one ready read, sixteen disables, the request and
// confirm, then one presence test per station.
TEST_F(BringUpTest, StandardFormAccessSequence) {
    card.station(5).SetFlag(0x02);  // does not answer
    // Station 0 starts enabled with its upper bits set, so the test can tell clearing bit 0 (0xF9
    // to 0xF8) from overwriting the byte.
    card.window()[At(0, 509)] = 0xF9;
    EXPECT_EQ(CFG_BusInitial(), TARSA_OK);
    const auto& e = log().entries();
    // Ready already: no polling, request and confirm still written.
    std::vector<LoggedAccess> head(e.begin(), e.begin() + 4);
    EXPECT_EQ(head, (std::vector<LoggedAccess>{{0, R, 0x2000, 1, 1},
                                               {0, R, At(0, 509), 1, 0xF9},
                                               {0, W, At(0, 509), 1, 0xF8},
                                               {1, R, At(1, 509), 1, 0}}));
    // After 16 disables (16 ms): request, confirm; then per station 511, 510,
    // enable, 4 ms, flag, disable.
    const size_t hs = 1 + 2 * 16;
    // Index 33 skips the ready read and sixteen read and write pairs. Those sixteen writes have
    // taken 16 ms, hence the time of the request.
    EXPECT_EQ(e[hs], (LoggedAccess{16, W, 0x2002, 1, 0x55}));
    EXPECT_EQ(e[hs + 1], (LoggedAccess{17, W, 0x2002, 1, 0xAA}));
    // Takes eight entries: the seven of station 0 and the first of station 1, which proves that
    // station 0 is finished and disabled again before station 1 is touched.
    const std::vector<LoggedAccess> station0(e.begin() + hs + 2, e.begin() + hs + 2 + 8);
    // The enable is written at 20 and ends at 21; the 4 ms wait then puts the flag read at 25. The
    // flag has to be read between enable and disable, as presence counts only while the station is
    // enabled.
    EXPECT_EQ(station0, (std::vector<LoggedAccess>{{18, W, At(0, 511), 1, 0},
                                                   {19, W, At(0, 510), 1, 0},
                                                   {20, R, At(0, 509), 1, 0xF8},
                                                   {20, W, At(0, 509), 1, 0xF9},
                                                   {25, R, At(0, 255), 1, 0x00},
                                                   {25, R, At(0, 509), 1, 0xF9},
                                                   {25, W, At(0, 509), 1, 0xF8},
                                                   {26, W, At(1, 511), 1, 0}}));
    // Seven accesses per station: 33 + 2 + 112 = 147 entries, so nothing else touches the card.
    EXPECT_EQ(e.size(), hs + 2 + 16 * 7);
    // A station costs four writes and the 4 ms wait, 8 ms together: 18 + 128 = 146 ms.
    EXPECT_EQ(Now(), 18u + 16u * 8u);  // about 150 ms

    // Only station 5, whose flag has bit 1 set, ends up absent. Toggle 0xFF and baud code 0 are
    // the values a bring-up leaves for each station.
    for (uint32_t s = 0; s < 16; ++s) {
        EXPECT_EQ(tarsa::DefaultCard().stationTable.present[s], s == 5 ? 0 : 1) << s;
        EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[s], 0xFF);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[s], 0);
    }
    EXPECT_EQ(Controls(),
              (std::vector<uint8_t>{0xF8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The mailbox gets its window base only from a standard bring-up that succeeds; after a
    // timeout or the extended form it is still 0.
    EXPECT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), card.base());
}

TEST_F(BringUpTest, PresenceIsBitOneOfTheFlagWhileEnabled) {
    struct Case {
        uint8_t flag;
        uint8_t present;
    };
    // Bit 1 alone decides, and it is inverted: 0xFD has every other bit set and is present, while
    // 0x02 is absent. Bit 0 has no say, as 0x01 is present too.
    const Case cases[] = {{0x00, 1}, {0xFD, 1}, {0x02, 0}, {0xFF, 0}, {0x01, 1}};
    for (uint32_t i = 0; i < std::size(cases); ++i) card.station(i).SetFlag(cases[i].flag, 0x02);
    EXPECT_EQ(CFG_BusInitial(), TARSA_OK);
    for (uint32_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(tarsa::DefaultCard().stationTable.present[i], cases[i].present)
            << int{cases[i].flag};
}

// Outside the bring-up the presence test runs only on a station set up in nothing: on
// one that is enabled or has lengths it would take a working station off the bus.
TEST_F(BringUpTest, IdlePresenceTestRefusesAStationThatIsSetUp) {
    struct Case {
        const char* what;
        uint8_t control, input, output;
        int16_t result;
    };
    // Control 0x06 has only baud bits, so the station counts as idle; 0x07 adds the enable bit and
    // is refused. A nonzero length is enough to refuse a station even when it is disabled.
    const Case cases[] = {
        {"disabled, baud bits set", 0x06, 0, 0, TARSA_OK},
        {"enabled", 0x07, 0, 0, TARSA_ERR_ARGUMENT},
        {"input bytes", 0x00, 4, 0, TARSA_ERR_ARGUMENT},
        {"output bytes", 0x00, 0, 2, TARSA_ERR_ARGUMENT},
    };
    card.station(3).SetFlag(0x00);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        card.window()[At(3, 509)] = c.control;
        card.window()[At(3, 511)] = c.input;
        card.window()[At(3, 510)] = c.output;
        // Cleared for each case, so that the empty write list below proves a refusal came before
        // any write.
        log().Clear();
        // A start value that differs from the expected 0x00 shows that the call really stored the
        // flag.
        uint8_t flag = 0xEE;
        EXPECT_EQ(bus::TestIdleStationPresence(DeviceWindow(DefaultCard()), 3, flag), c.result);
        if (c.result == TARSA_OK) {
            EXPECT_EQ(flag, 0x00);
            // The test sets bit 0 and clears it again, 0x06 to 0x07 to 0x06, so the baud bits
            // survive.
            EXPECT_EQ(log().WritesTo(At(3, 509)), (std::vector<uint16_t>{0x07, 0x06}));
        } else {
            EXPECT_TRUE(log().Writes().empty());
        }
    }
    // A window without a base is reported as an access error, not as an argument error, although
    // the station number is valid.
    uint8_t flag = 0;
    EXPECT_EQ(bus::TestIdleStationPresence(board::Window{0, nullptr}, 3, flag), TARSA_ERR_ACCESS);
}

// Fills the table with leftovers of an earlier setup, as a second bring-up must not inherit
// configured stations, lengths, baud codes or toggles.
TEST_F(BringUpTest, BringUpResetsTheTable) {
    tarsa::DefaultCard().stationTable.configuredMask = 0xFFFF;
    tarsa::DefaultCard().stationTable.outputLength[3] = 8;
    tarsa::DefaultCard().stationTable.baudCode[3] = 2;
    tarsa::DefaultCard().stationTable.mailboxToggle[3] = 1;
    EXPECT_EQ(CFG_BusInitial(), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[3], 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[3], 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[3], 0xFF);
}

// The card is polled at most 100 times, 1 ms apart, after the request.
TEST_F(BringUpTest, ReadyOnTheHundredthPollSucceeds) {
    card.SetReadyAfterRequest(100);
    EXPECT_EQ(CFG_BusInitial(), TARSA_OK);
    // One read before the request and one hundred after it. The confirm 0xAA is written only once
    // the card has become ready.
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
}

TEST_F(BringUpTest, ReadyOneMillisecondTooLateTimesOut) {
    // One step past the limit: the card would be ready at poll 101, but polling stops at 100.
    card.SetReadyAfterRequest(101);
    // Stale values in two fields show how far the table reset gets: presence is cleared before the
    // wait, while the configured mask is cleared only after the card is ready.
    tarsa::DefaultCard().stationTable.present[4] = 1;
    tarsa::DefaultCard().stationTable.configuredMask = 0x10;
    EXPECT_EQ(CFG_BusInitial(), TARSA_ERR_TIMEOUT);
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    // Sixteen disable writes, the request write and one hundred waits of 1 ms make 117 ms.
    EXPECT_EQ(Now(), 16u + 1u + 100u);
    // Only the request was written; stations disabled; table as after its first step.
    EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.present[4], 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x10);
    EXPECT_EQ(log().WritesTo(At(0, 511)), std::vector<uint16_t>{});
    EXPECT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), 0u);
}

// The extended form resets every station's download bytes before the request, so a
// card that never gets ready leaves them written; nothing follows the request.
TEST_F(BringUpTest, ExtendedFormTimingOutLeavesTheStationResetsAndTheRequest) {
    card.SetNeverReady();
    tarsa::DefaultCard().stationTable.configuredMask = 0x0204;
    EXPECT_EQ(CFG_BusInitialEx(), TARSA_ERR_TIMEOUT);
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    // The station resets come first and cost 8 ms each, five writes and a 3 ms wait, so 128 + 1 +
    // 100 = 229 ms.
    EXPECT_EQ(Now(), 16u * 8u + 1u + 100u);
    EXPECT_EQ(log().WritesTo(0x2002), (std::vector<uint16_t>{0x55}));
    // A timeout leaves the mask alone in this form too, so the stations configured before stay
    // marked.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x0204);
    for (uint32_t s = 0; s < 16; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(log().WritesTo(At(s, 498)), std::vector<uint16_t>{0xFF});
        EXPECT_EQ(log().WritesTo(At(s, 511)), std::vector<uint16_t>{0});
        EXPECT_EQ(log().WritesTo(At(s, 510)), std::vector<uint16_t>{0});
        EXPECT_EQ(log().WritesTo(At(s, 500)), std::vector<uint16_t>{0xFF});
    }
    // The station writes, the request, then only the polls.
    const auto w = log().Writes();
    // Five writes per station (498, 509, 511, 510, 500) and the request make 81. The last entry
    // being the request shows that no confirm followed.
    ASSERT_EQ(w.size(), 16u * 5u + 1u);
    EXPECT_EQ(w.back(), (LoggedAccess{16 * 8, W, 0x2002, 1, 0x55}));
}

// A card that reads all ones (pulled from the bus, or its function's memory decoding
// off) times out as one that never gets ready, and the debug line says why; a card that
// is merely never ready says nothing of the bus. The open keeps its result, 32.
TEST_F(BringUpTest, ACardThatReadsAllOnesIsSaidNotToAnswerOnTheBus) {
    const std::vector<std::string> noAnswer{
        "tarsa300: the card does not answer on the bus: its ready and handshake registers "
        "read 0xff\n"};
    card.SetNeverReady();
    EXPECT_EQ(CFG_BusInitial(), TARSA_ERR_TIMEOUT);
    EXPECT_EQ(CFG_BusInitialEx(), TARSA_ERR_TIMEOUT);
    // Both forms have timed out by now without a debug line, so the line that follows can come
    // only from the all-ones card.
    EXPECT_TRUE(platform::test::DebugLines().empty());

    card.SetOffTheBus(true);
    // Restarts the counts, so that the polls and the single handshake read below belong to one
    // bring-up.
    log().Clear();
    EXPECT_EQ(CFG_BusInitial(), TARSA_ERR_TIMEOUT);
    EXPECT_EQ(platform::test::DebugLines(), noAnswer);
    // One read of the handshake register after the polls, nothing else.
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    EXPECT_EQ(log().ReadsOf(0x2002), 1u);
    // The card is closed first so that the open runs a bring-up of its own. It reports the failure
    // under its own code and adds the second debug line, as the lines add up over the test.
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_BRINGUP);
    EXPECT_EQ(platform::test::DebugLines().size(), 2u);
    EXPECT_EQ(platform::test::DebugLines().back(), noAnswer.front());
}

TEST_F(BringUpTest, NoWindowFailsAtTheFirstRead) {
    // A device base of 0 stands for no window. The calls return an access error and nothing
    // reaches the card, as the empty log shows.
    tarsa::DefaultCard().windowBases.device = 0;
    tarsa::DefaultCard().stationTable.outputLength[2] = 9;
    tarsa::DefaultCard().stationTable.present[2] = 1;
    EXPECT_EQ(CFG_BusInitial(), TARSA_ERR_ACCESS);
    EXPECT_EQ(CFG_BusInitialEx(), TARSA_ERR_ACCESS);
    // The table was cleared although the card could not be reached, because that step comes before
    // the first access.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[2], 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.present[2], 0);
    EXPECT_TRUE(log().entries().empty());
}

// The preset toggle and baud code must outlast the extended form, whereas the standard form resets
// both.
TEST_F(BringUpTest, ExtendedFormResetsDownloadBytesAndTestsNoPresence) {
    tarsa::DefaultCard().stationTable.mailboxToggle[1] = 1;
    tarsa::DefaultCard().stationTable.baudCode[1] = 3;
    // Station 2 starts enabled with both baud bits set; the disable clears bit 0 only and leaves
    // 0x06.
    card.window()[At(2, 509)] = 0x07;
    EXPECT_EQ(CFG_BusInitialEx(), TARSA_OK);
    // Entry 0 is the ready read, so station 0 fills entries 1 to 6. The first write ends at 1 and
    // the 3 ms wait puts the disable at 4.
    const auto& e = log().entries();
    // Per station: 498 = 0xFF, 3 ms, disable, 511, 510, 500 = 0xFF.
    const std::vector<LoggedAccess> station0(e.begin() + 1, e.begin() + 7);
    EXPECT_EQ(station0, (std::vector<LoggedAccess>{{0, W, At(0, 498), 1, 0xFF},
                                                   {4, R, At(0, 509), 1, 0},
                                                   {4, W, At(0, 509), 1, 0},
                                                   {5, W, At(0, 511), 1, 0},
                                                   {6, W, At(0, 510), 1, 0},
                                                   {7, W, At(0, 500), 1, 0xFF}}));
    EXPECT_EQ(card.Byte(At(2, 509)), 0x06);
    // Six entries per station after the ready read put the request at index 97, after 16 * 8 = 128
    // ms.
    EXPECT_EQ(e[1 + 16 * 6], (LoggedAccess{16 * 8, W, 0x2002, 1, 0x55}));
    EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
    // This form clears presence but does not test it, so all stations count as absent until a
    // standard bring-up has run.
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(tarsa::DefaultCard().stationTable.present[s], 0);
    // Mailbox state and base untouched; no station read its flag.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[1], 1);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[1], 3);
    EXPECT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), 0u);
    EXPECT_EQ(log().ReadsOf(At(0, 255)), 0u);

    // With nobody present, station setup skips every station but 7.
    log().Clear();
    // Skipped stations still return TARSA_OK. The caller cannot tell a skip from a setup by the
    // result, only by the configured mask.
    for (int16_t s = 0; s < 16; ++s) EXPECT_EQ(CFG_Confige_HMI(s, 2, 2, 0), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 1u << 7);
    for (const auto& a : log().Writes()) EXPECT_EQ(a.offset / 512, 7u);
}

// ---- Station setup ----

class StationSetupTest : public SimCardTest {
  protected:
    void SetUp() override { OpenAndBringUp(); }
};

TEST_F(StationSetupTest, ConfigeHmiWritesLengthsAndControl) {
    EXPECT_EQ(CFG_Confige_HMI(2, 16, 8, 4), TARSA_OK);
    // Three writes of 1 ms each end at Now(), so they began at Now() - 3, and the read before them
    // took no time. The control byte 5 is the baud argument 4 plus the enable bit, written last,
    // after both lengths.
    EXPECT_EQ(log().entries(),
              (std::vector<LoggedAccess>{{Now() - 3, R, 8192 + 2 * 512, 1, card.Byte(9216)},
                                         {Now() - 3, W, At(2, 511), 1, 16},
                                         {Now() - 2, W, At(2, 510), 1, 8},
                                         {Now() - 1, W, At(2, 509), 1, 5}}));
    // The table keeps the baud argument shifted right by one, so 4 becomes code 2.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[2], 2);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 1u << 2);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[2], 8);
}

TEST_F(StationSetupTest, RejectsAndSkips) {
    EXPECT_EQ(CFG_Confige_HMI(16, 1, 1, 0), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_Confige_HMI(-1, 1, 1, 0), TARSA_ERR_ARGUMENT);
    // A number out of range is an error, but a valid station that is absent is passed over with
    // success, no access and no mask bit.
    tarsa::DefaultCard().stationTable.present[3] = 0;
    EXPECT_EQ(CFG_Confige_HMI(3, 1, 1, 0), TARSA_OK);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
}

// Station 7 is exempt from the presence check. Baud argument 2 gives control 2 + 1 = 3 and code 1.
TEST_F(StationSetupTest, StationSevenIsConfiguredEvenWhenAbsent) {
    tarsa::DefaultCard().stationTable.present[7] = 0;
    EXPECT_EQ(CFG_Confige_HMI(7, 16, 8, 2), TARSA_OK);
    EXPECT_EQ(card.Byte(At(7, 511)), 16);
    EXPECT_EQ(card.Byte(At(7, 510)), 8);
    EXPECT_EQ(card.Byte(At(7, 509)), 3);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[7], 1);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 1u << 7);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[7], 8);
}

TEST_F(StationSetupTest, LongOutputLengthIsCutByTheOutputReset) {
    EXPECT_EQ(CFG_Confige_HMI(1, 4, 300, 0), TARSA_OK);
    // The table keeps the full length while the card's byte holds only the low eight bits: 300 -
    // 256 = 44.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[1], 300);
    EXPECT_EQ(card.Byte(At(1, 510)), 44);
    for (uint32_t i = 0; i < 240; ++i) card.window()[At(1, 256 + i)] = 0x5A;
    // Marks the first byte past the output area, which spans 256 to 495. Offsets from 496 up serve
    // other purposes, such as the bytes an alarm clear writes, so the reset has to stop before
    // them.
    card.window()[At(1, 496)] = 0x5A;
    log().Clear();
    const uint64_t start = Now();
    EXPECT_EQ(CFG_AllOutputReset(), TARSA_OK);
    // The reset cuts the stored length from 300 to the 240 bytes of the output area and keeps the
    // cut value. It writes one byte at a time, hence 240 writes and 240 ms.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[1], 240);
    EXPECT_EQ(log().Writes().size(), 240u);
    EXPECT_EQ(Now() - start, 240u);
    for (uint32_t i = 0; i < 240; ++i) EXPECT_EQ(card.Byte(At(1, 256 + i)), 0);
    EXPECT_EQ(card.Byte(At(1, 496)), 0x5A);
}

TEST_F(StationSetupTest, OutputResetTouchesOnlyConfiguredStations) {
    EXPECT_EQ(CFG_Confige_HMI(4, 0, 3, 0), TARSA_OK);
    // A length without the mask bit must not cause writes, because the mask decides which stations
    // are reset. Only the three output bytes of station 4 are written.
    tarsa::DefaultCard().stationTable.outputLength[5] = 8;  // not configured
    log().Clear();
    EXPECT_EQ(CFG_AllOutputReset(), TARSA_OK);
    EXPECT_EQ(log().Writes().size(), 3u);
    for (const auto& w : log().Writes()) EXPECT_EQ(w.offset / 512, 4u);
}

TEST_F(StationSetupTest, BaudrateAndEnableKeepTheOtherBits) {
    struct Case {
        uint8_t before;
        bool baud;  // else enable
        int16_t arg;
        uint8_t after;
    };
    // The baud call replaces bits 1 and 2: 0xFF loses both and gets 4, giving 0xFD. The enable
    // call changes bit 0 alone: -3 turns 0xF8 into 0xF9, so the argument's other bits do not leak
    // into the control byte.
    for (const Case c :
         {Case{0x03, true, 4, 0x05}, Case{0xFF, true, 4, 0xFD}, Case{0x05, false, 0, 0x04},
          Case{0x04, false, 1, 0x05}, Case{0xF8, false, -3, 0xF9}}) {
        card.window()[At(9, 509)] = c.before;
        const int16_t rc = c.baud ? CFG_Confige_Baudrate(9, c.arg) : CFG_EnableStation(9, c.arg);
        EXPECT_EQ(rc, TARSA_OK);
        EXPECT_EQ(card.Byte(At(9, 509)), c.after) << int{c.before};
    }
    // Both calls work on the card only; the stored baud code and the configured mask stay as the
    // bring-up left them.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[9], 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
}

TEST_F(StationSetupTest, ReadStationFlag) {
    card.window()[At(6, 255)] = 0xFD;
    // The flag byte is returned unmasked. A bad station number or a closed window gives 0, the
    // same value as a flag of 0, so this call cannot report a failure; KQ_GetStsExtMdl has a
    // separate result for that.
    EXPECT_EQ(CFG_ReadStationFlag(6), 0xFD);
    EXPECT_EQ(CFG_ReadStationFlag(16), 0);
    EXPECT_EQ(CFG_ReadStationFlag(-2), 0);
    tarsa::DefaultCard().windowBases.device = 0;
    EXPECT_EQ(CFG_ReadStationFlag(6), 0);
}

TEST_F(StationSetupTest, FinishEnablesConfiguredStations) {
    ASSERT_EQ(CFG_ConfigStart(), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(1, 2, 2, 6), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(3, 2, 2, 0), TARSA_OK);
    card.window()[At(3, 509)] = 0x00;  // disabled behind the library's back
    // Set by hand to show that a successful finish ends the download state that the flag records.
    tarsa::DefaultCard().download.stationsReset = true;
    log().Clear();
    EXPECT_EQ(CFG_AllConfigFinish(0), TARSA_OK);
    EXPECT_FALSE(tarsa::DefaultCard().download.stationsReset);
    // Station 1 was still enabled and gets its 0x07 written again, baud bits 6 plus enable.
    // Station 3 has baud 0 and gets 0x01.
    EXPECT_EQ(log().WritesTo(At(1, 509)), (std::vector<uint16_t>{0x07}));
    EXPECT_EQ(log().WritesTo(At(3, 509)), (std::vector<uint16_t>{0x01}));
    EXPECT_EQ(log().Writes().size(), 2u);
    // Bits 1 and 3 stay set: finishing keeps the configured mask, which the output reset relies
    // on.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x0A);
}

// Each configured station is enabled and has its download handshake byte set to 0
// before the next station is enabled.
TEST_F(StationSetupTest, FinishExAlsoOpensTheDownloadHandshake) {
    ASSERT_EQ(CFG_Confige_HMI(2, 2, 2, 0), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(5, 2, 2, 4), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(11, 2, 2, 6), TARSA_OK);
    log().Clear();
    const uint64_t t = Now();
    EXPECT_EQ(CFG_AllConfigFinishEx(0), TARSA_OK);
    // Each control value is the baud argument plus the enable bit: 0, 4 and 6 become 1, 5 and 7.
    // Stations follow in ascending order, 1 ms per write.
    EXPECT_EQ(log().Writes(), (std::vector<LoggedAccess>{{t, W, At(2, 509), 1, 0x01},
                                                         {t + 1, W, At(2, 498), 1, 0},
                                                         {t + 2, W, At(5, 509), 1, 0x05},
                                                         {t + 3, W, At(5, 498), 1, 0},
                                                         {t + 4, W, At(11, 509), 1, 0x07},
                                                         {t + 5, W, At(11, 498), 1, 0}}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, (1u << 2) | (1u << 5) | (1u << 11));
}

TEST_F(StationSetupTest, FinishWithNothingConfiguredTouchesNothing) {
    EXPECT_EQ(CFG_AllConfigFinish(0), TARSA_OK);
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(StationSetupTest, AbortResetsEveryStation) {
    ASSERT_EQ(CFG_Confige_HMI(2, 16, 8, 4), TARSA_OK);
    // A nonzero argument means the setup is abandoned: the call resets the stations and hands the
    // same value back as its result.
    EXPECT_EQ(CFG_AllConfigFinish(5), 5);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    // Checks all sixteen stations, as the abort does not limit itself to the configured ones.
    for (uint32_t s = 0; s < 16; ++s) {
        EXPECT_EQ(card.Byte(At(s, 509)) & 1, 0);
        EXPECT_EQ(card.Byte(At(s, 510)), 0);
        EXPECT_EQ(card.Byte(At(s, 511)), 0);
    }
    EXPECT_EQ(card.Byte(At(2, 509)), 0x04);  // baud bits kept

    // The extended reset path, with several stations configured: per station 511, 510,
    // the disable write of 509, then 498 = 0xFF, before the next station.
    ASSERT_EQ(CFG_Confige_HMI(2, 16, 8, 4), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(9, 4, 4, 2), TARSA_OK);
    log().Clear();
    const uint64_t t = Now();
    EXPECT_EQ(CFG_AllConfigFinishEx(-3), -3);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    std::vector<LoggedAccess> expected;
    for (uint32_t s = 0; s < 16; ++s) {
        const uint64_t at = t + 4 * s;
        // Only the enable bit is dropped: station 2 goes from 0x05 to 0x04 and station 9 from 0x03
        // to 0x02. The rest had no baud bits set.
        const uint16_t disabled = s == 2 ? 0x04 : s == 9 ? 0x02 : 0x00;
        expected.push_back({at, W, At(s, 511), 1, 0});
        expected.push_back({at + 1, W, At(s, 510), 1, 0});
        expected.push_back({at + 2, W, At(s, 509), 1, disabled});
        expected.push_back({at + 3, W, At(s, 498), 1, 0xFF});
    }
    EXPECT_EQ(log().Writes(), expected);
}

TEST_F(StationSetupTest, FinishWithoutWindowRunsTheResetPath) {
    ASSERT_EQ(CFG_Confige_HMI(2, 16, 8, 4), TARSA_OK);
    tarsa::DefaultCard().windowBases.device = 0;
    // With an argument of 0 the finish tries to enable station 2, fails on the missing window and
    // falls back to the reset, which still clears the mask in memory.
    EXPECT_EQ(CFG_AllConfigFinish(0), TARSA_ERR_ACCESS);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    EXPECT_EQ(CFG_AllOutputReset(), TARSA_OK);  // nothing configured any more
    // Marks station 2 as configured again, so that the output reset has work to do and must report
    // the missing window.
    tarsa::DefaultCard().stationTable.configuredMask = 4;
    EXPECT_EQ(CFG_AllOutputReset(), TARSA_ERR_ACCESS);
    EXPECT_EQ(CFG_Confige_HMI(2, 1, 1, 0), TARSA_ERR_ACCESS);
    EXPECT_EQ(CFG_Confige_Baudrate(2, 2), TARSA_ERR_ACCESS);
    EXPECT_EQ(CFG_EnableStation(2, 1), TARSA_ERR_ACCESS);
}

TEST_F(StationSetupTest, ConfigStartClearsMaskAndLengths) {
    ASSERT_EQ(CFG_Confige_HMI(2, 16, 8, 4), TARSA_OK);
    log().Clear();
    EXPECT_EQ(CFG_ConfigStart(), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[2], 0);
    // Starting a setup changes the table only; the card keeps its old lengths and control bytes
    // until the stations are configured again.
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(StationSetupTest, BadStationNumbersAreRefused) {
    // Covers the value just below the range, the one just above it and one far outside. The empty
    // log shows that the number is checked before the card is touched.
    for (int16_t s : {-1, 16, 1000}) {
        EXPECT_EQ(CFG_Confige_Baudrate(s, 2), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(CFG_EnableStation(s, 1), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(CFG_CPUStop(s), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(CFG_ClearStationAlarm(s), TARSA_ERR_ARGUMENT);
    }
    EXPECT_TRUE(log().entries().empty());
}

// ---- Status and maintenance ----

class MaintenanceTest : public SimCardTest {
  protected:
    void SetUp() override { OpenAndBringUp(); }
};

TEST_F(MaintenanceTest, StatusIsTheStationFlagByte) {
    uint16_t status = 0xFFFF;
    card.window()[At(4, 255)] = 0x02;
    EXPECT_EQ(KQ_GetStsExtMdl(&status, 4), TARSA_OK);
    EXPECT_EQ(status, 2);
    // Refilled before each call to prove that a refused one also stores 0 and leaves no old status
    // behind.
    status = 0xFFFF;
    EXPECT_EQ(KQ_GetStsExtMdl(&status, 16), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(KQ_GetStsExtMdl(nullptr, 4), TARSA_ERR_ARGUMENT);
    // Without a window the status is 0, and the result says it was not read.
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    status = 0xFFFF;
    EXPECT_EQ(KQ_GetStsExtMdl(&status, 4), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(status, 0);
}

TEST_F(MaintenanceTest, CpuStopPulsesBitsZeroAndOne) {
    card.window()[At(3, 500)] = 0xFF;
    const uint64_t start = Now();
    EXPECT_EQ(CFG_CPUStop(3), TARSA_OK);
    // One read serves both writes: 0xFF loses bits 0 and 1 and becomes 0xFC, then gets them back.
    // The 31 ms between the writes are the first write's 1 ms and a 30 ms wait.
    EXPECT_EQ(log().entries(), (std::vector<LoggedAccess>{{start, R, At(3, 500), 1, 0xFF},
                                                          {start, W, At(3, 500), 1, 0xFC},
                                                          {start + 31, W, At(3, 500), 1, 0xFF}}));
    card.window()[At(3, 500)] = 0xA6;
    log().Clear();
    EXPECT_EQ(CFG_CPUStop(3), TARSA_OK);
    // The second write sets both bits whatever they were before, so 0xA6 goes to 0xA4 and ends as
    // 0xA7, not as 0xA6.
    EXPECT_EQ(log().WritesTo(At(3, 500)), (std::vector<uint16_t>{0xA4, 0xA7}));
    tarsa::DefaultCard().windowBases.device = 0;
    EXPECT_EQ(CFG_CPUStop(3), TARSA_ERR_ACCESS);
}

TEST_F(MaintenanceTest, AlarmClearAcceptedAtFirstAttempt) {
    // One scripted answer for one pulse. A first value with bit 0 set makes the call pulse again;
    // the second value decides whether 498 ends as 0x00 (here 0x04) or as 0xFF.
    card.station(2).alarmAnswers = {{0x00, 0x04}};
    const uint64_t start = Now();
    EXPECT_EQ(CFG_ClearStationAlarm(2), TARSA_OK);
    const auto writes = log().Writes();
    std::vector<std::pair<uint32_t, uint16_t>> seen;
    for (const auto& w : writes) seen.push_back({w.offset - At(2, 0), w.value});
    // Byte 498 is held at 0xFF while the other bytes are cleared and 499 is pulsed. The last write
    // to 498 carries the outcome, so it has to come last.
    EXPECT_EQ(
        seen,
        (std::vector<std::pair<uint32_t, uint16_t>>{
            {498, 0xFF}, {499, 0}, {496, 0}, {497, 0}, {502, 0}, {499, 1}, {499, 0}, {498, 0x00}}));
    // 1 ms after each write, 50 ms pulse, 20 ms before the answer is read.
    EXPECT_EQ(writes[6].timeMs - writes[5].timeMs, 51u);
    EXPECT_EQ(writes[7].timeMs - writes[6].timeMs, 21u);
    EXPECT_EQ(card.station(2).alarmPulses, 1);
    // Five preparing writes, one attempt of 72 ms (1 + 50 + 1 + 20) and the closing write make 78
    // ms.
    EXPECT_EQ(Now() - start, 5u + 72u + 1u);
}

TEST_F(MaintenanceTest, AlarmClearNotAcceptedLeavesNoDownload) {
    card.station(2).alarmAnswers = {{0x00, 0x00}};
    // The result is TARSA_OK here too; what differs from an accepted clear is the closing 0xFF in
    // byte 498.
    EXPECT_EQ(CFG_ClearStationAlarm(2), TARSA_OK);
    EXPECT_EQ(log().WritesTo(At(2, 498)), (std::vector<uint16_t>{0xFF, 0xFF}));
}

TEST_F(MaintenanceTest, AlarmClearRetriesWhileTheErrorFlagStays) {
    card.station(2).alarmAnswers = {{0x01, 0x04}, {0x03, 0x04}, {0x00, 0x04}};
    EXPECT_EQ(CFG_ClearStationAlarm(2), TARSA_OK);
    EXPECT_EQ(card.station(2).alarmPulses, 3);
    // Three pulses but only two writes to 498, so the preparing and closing writes happen once and
    // only the pulse is repeated.
    EXPECT_EQ(log().WritesTo(At(2, 498)), (std::vector<uint16_t>{0xFF, 0x00}));
}

TEST_F(MaintenanceTest, AlarmClearGivesUpAfterTenAttempts) {
    // The default answer serves each pulse when none is scripted, so the error flag never clears.
    card.station(2).defaultAlarm = {0x01, 0x04};
    const uint64_t start = Now();
    EXPECT_EQ(CFG_ClearStationAlarm(2), TARSA_OK);
    EXPECT_EQ(card.station(2).alarmPulses, 10);
    // Byte 240 is not read at all when the attempts run out, so the 0x04 prepared here has no
    // effect and 498 closes with 0xFF.
    EXPECT_EQ(log().ReadsOf(At(2, 240)), 0u);
    EXPECT_EQ(log().WritesTo(At(2, 498)), (std::vector<uint16_t>{0xFF, 0xFF}));
    // Ten attempts of 72 ms between the five preparing writes and the closing one: 5 + 720 + 1 =
    // 726 ms, the time a caller may be held up.
    EXPECT_EQ(Now() - start, 5u + 10u * 72u + 1u);
}

TEST_F(MaintenanceTest, AlarmClearWithoutWindow) {
    tarsa::DefaultCard().windowBases.device = 0;
    EXPECT_EQ(CFG_ClearStationAlarm(2), TARSA_ERR_ACCESS);
    EXPECT_TRUE(log().entries().empty());
}
