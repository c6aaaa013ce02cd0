// The eHMI variant against the simulated card's eHMI window: open, bring-up and station
// setup, and the StationTable it shares with the DeviceWindow bus.
#include <gtest/gtest.h>

#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "mailbox/MailboxExchange.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::sim::LoggedAccess;
using tarsa::sim::WindowId;
using tarsa::test::R;
using tarsa::test::SimCardTest;
using tarsa::test::W;

namespace {

LoggedAccess Eh(uint64_t t, bool write, uint32_t offset, uint8_t value) {
    return {t, write, offset, 1, value, WindowId::Ehmi};
}
}  // namespace

class EhmiTest : public SimCardTest {
  protected:
    void SetUp() override { ASSERT_EQ(KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, ehmiBase()), 0); }
    uintptr_t ehmiBase() { return card.ehmi().base(); }
    sim::ReadyHandshake& firmware() { return card.ehmi().firmware(); }
    size_t ReadyPolls() const { return log().ReadsOf(0x2000, WindowId::Ehmi); }
    std::vector<uint16_t> Handshakes() const { return log().WritesTo(0x2002, WindowId::Ehmi); }
    bool OnlyEhmiAccesses() const {
        for (const auto& e : log().entries())
            if (e.window != WindowId::Ehmi) return false;
        return true;
    }
};

TEST_F(EhmiTest, ConfigureStationWritesLengthsAndControl) {
    tarsa::DefaultCard().stationTable.configuredMask = 0x0010;
    tarsa::DefaultCard().stationTable.outputLength[2] = 5;
    EXPECT_EQ(CFG_Confige_eHMI(2, 16, 8, 6), TARSA_OK);
    EXPECT_EQ(log().entries(),
              (std::vector<LoggedAccess>{Eh(0, R, 8192 + 1024, 0), Eh(0, W, 1535, 16),
                                         Eh(1, W, 1534, 8), Eh(2, W, 1533, 7)}));
    EXPECT_EQ(card.ehmi().Byte(1533), 7);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[2], 3);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x0010);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[2], 5);
    // Nothing reached the DeviceWindow.
    EXPECT_EQ(card.Byte(1533), 0);
}

TEST_F(EhmiTest, ConfigureStationOutsideTheBusIsRefused) {
    for (const int16_t station : {-1, 16, 0x0102}) {
        EXPECT_EQ(CFG_Confige_eHMI(station, 16, 8, 6), TARSA_ERR_ARGUMENT) << station;
    }
    EXPECT_TRUE(log().entries().empty());
    for (uint8_t code : tarsa::DefaultCard().stationTable.baudCode) EXPECT_EQ(code, 0);
    // Station 15, the last area, still works.
    EXPECT_EQ(CFG_Confige_eHMI(15, 1, 2, 2), TARSA_OK);
    EXPECT_EQ(card.ehmi().Byte(15 * 512 + 509), 3);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[15], 1);
}

TEST_F(EhmiTest, BringUpZeroesTheStationsBeforeTheHandshake) {
    card.ehmi().window()[3 * 512 + 509] = 0xF7;  // enabled, other bits kept
    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_OK);
    const auto& e = log().entries();
    std::vector<LoggedAccess> expected = {Eh(0, R, 0x2000, 1)};
    for (uint32_t s = 0; s < 16; ++s) {
        const uint64_t t = 3 * s;
        const uint8_t control = s == 3 ? 0xF7 : 0;
        expected.push_back(Eh(t, R, s * 512 + 509, control));
        expected.push_back(Eh(t, W, s * 512 + 509, static_cast<uint8_t>(control & ~1)));
        expected.push_back(Eh(t + 1, W, s * 512 + 511, 0));
        expected.push_back(Eh(t + 2, W, s * 512 + 510, 0));
    }
    // Ready already: no polling, request and confirm.
    expected.push_back(Eh(48, W, 0x2002, 0x55));
    expected.push_back(Eh(49, W, 0x2002, 0xAA));
    EXPECT_EQ(e, expected);
    EXPECT_EQ(Now(), 50u);
    EXPECT_EQ(card.ehmi().Byte(3 * 512 + 509), 0xF6);
    EXPECT_EQ(Handshakes(), (std::vector<uint16_t>{0x55, 0xAA}));
}

TEST_F(EhmiTest, BringUpClearsTheSharedTableButNotTheFirstGenerationFields) {
    // Stations of the DeviceWindow bus configured first.
    OpenAndBringUp();
    ASSERT_EQ(CFG_ConfigStart(), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(3, 4, 6, 2), TARSA_OK);
    ASSERT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x0008);
    ASSERT_EQ(tarsa::DefaultCard().stationTable.outputLength[3], 6);
    tarsa::DefaultCard().stationTable.mailboxToggle[3] = 1;

    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[3], 0);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[3], 1);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.present[3], 1);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[3], 1);
    // The DeviceWindow station keeps what its own bus set up.
    EXPECT_EQ(card.Byte(3 * 512 + 510), 6);
}

// No presence test on the eHMI window (no station flag read), and no mailbox window
// recorded: the mailbox still has none after the eHMI bring-up.
TEST_F(EhmiTest, BringUpTestsNoPresenceAndRecordsNoMailboxWindow) {
    OpenCallerWindow();
    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_OK);
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(log().ReadsOf(s * 512 + 255, WindowId::Ehmi), 0u);
    EXPECT_EQ(mailbox::MailboxWindowBase(DefaultCard()), 0u);
    EXPECT_EQ(TarsaSendOpen(2, 1), TARSA_ERR_ACCESS);
}

// The card is polled at most 100 times, 1 ms apart, after the request.
TEST_F(EhmiTest, ReadyOnTheHundredthPollSucceeds) {
    firmware().SetReadyAfterRequest(100);
    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_OK);
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    EXPECT_EQ(Handshakes(), (std::vector<uint16_t>{0x55, 0xAA}));
}

TEST_F(EhmiTest, ReadyOneMillisecondTooLateTimesOut) {
    firmware().SetReadyAfterRequest(101);
    tarsa::DefaultCard().stationTable.configuredMask = 0x0010;
    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_ERR_TIMEOUT);
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    EXPECT_EQ(Now(), 48u + 1u + 100u);
    EXPECT_EQ(Handshakes(), (std::vector<uint16_t>{0x55}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x0010);
}

TEST_F(EhmiTest, NeverReadyFailsTheBringUpAndTheOpen) {
    firmware().SetNeverReady();
    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_ERR_TIMEOUT);
    EXPECT_EQ(ReadyPolls(), 1u + 100u);
    log().Clear();
    const uint64_t t0 = Now();
    EXPECT_EQ(KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0), TARSA_ERR_BRINGUP);
    // The bring-up's own time only: no settling wait after a failure.
    EXPECT_EQ(Now() - t0, 48u + 1u + 100u);
    EXPECT_EQ(platform::test::Calls().load, 0);  // the window was set: no discovery
}

TEST_F(EhmiTest, OpenBringsTheBusUpAndSettles) {
    tarsa::DefaultCard().stationTable.configuredMask = 0x0001;
    EXPECT_EQ(KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0), TARSA_OK);
    EXPECT_EQ(Now(), 50u + 100u);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    EXPECT_TRUE(OnlyEhmiAccesses());
    EXPECT_EQ(platform::test::Calls().load, 0);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, 0u);
}

TEST_F(EhmiTest, OtherModesDoNothing) {
    EXPECT_EQ(KQMT_Open_EHMI(2, 0x1234), TARSA_OK);
    EXPECT_EQ(KQMT_Open_EHMI(-1, 0), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.ehmi, ehmiBase());
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Now(), 0u);
}

// Closing the DeviceWindow leaves the eHMI window as it was.
TEST_F(EhmiTest, CloseKeepsTheEhmiWindow) {
    OpenAndBringUp();
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.ehmi, ehmiBase());
    EXPECT_EQ(CFG_Confige_eHMI(1, 2, 2, 0), TARSA_OK);
}

class EhmiWithoutWindowTest : public SimCardTest {};

TEST_F(EhmiWithoutWindowTest, AccessesFailWithMinusOne) {
    tarsa::DefaultCard().stationTable.outputLength[4] = 9;
    tarsa::DefaultCard().stationTable.configuredMask = 0x0010;
    EXPECT_EQ(CFG_BusInitial_eHMI(), TARSA_ERR_ACCESS);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[4],
              0);  // cleared before the first access
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0x0010);
    EXPECT_EQ(CFG_Confige_eHMI(4, 1, 1, 0), TARSA_ERR_ACCESS);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[4], 0);
    EXPECT_TRUE(log().entries().empty());
}

// Discovery maps the DeviceWindow, never the eHMI window: the eHMI bring-up then finds
// no window and the open fails.
TEST_F(EhmiWithoutWindowTest, DiscoveryGivesNoEhmiWindowSoTheOpenFails) {
    EXPECT_EQ(KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0), TARSA_ERR_BRINGUP);
    EXPECT_EQ(platform::test::Calls().load, 1);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, card.base());
    EXPECT_EQ(tarsa::DefaultCard().windowBases.ehmi, 0u);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Now(), 0u);  // no settling wait
}
