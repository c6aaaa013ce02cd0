// The simulated card's second-generation bus and eHMI window on their own: what the
// library's tests rely on them to model, driven by raw register writes.
#include <gtest/gtest.h>

#include <vector>

#include "CardModel.h"

using tarsa::sim::CardModel;
using tarsa::sim::WindowId;

namespace {

void HostWord(CardModel& card, uint32_t offset, uint16_t value) {
    card.window()[offset] = static_cast<uint8_t>(value & 0xFF);
    card.window()[offset + 1] = static_cast<uint8_t>(value >> 8);
    card.HostWrote(offset, 2, value);
}

// A scan request as the host makes it: count 64, 0x0055 in every ID register, run 1.
void RequestScan(CardModel& card) {
    HostWord(card, 512, 64);
    for (uint32_t i = 0; i < 64; ++i) HostWord(card, 2 * i, 0x0055);
    HostWord(card, 514, 1);
}

}  // namespace

TEST(SimBus301Test, ScanAnswersInIdRegistersAndCountsKnownModules) {
    CardModel card;
    card.SetSecondGeneration({72, 40, 81});
    RequestScan(card);
    EXPECT_EQ(card.Word(0), 72);
    EXPECT_EQ(card.Word(2), 40);  // answers, but the card cannot drive it
    EXPECT_EQ(card.Word(4), 81);
    EXPECT_EQ(card.Word(6), 0x0055);
    EXPECT_EQ(card.Word(512), 2);
    EXPECT_TRUE(card.bus301().running());
    EXPECT_EQ(card.bus301().onlineCount(), 0u);
}

TEST(SimBus301Test, ScanWithoutRequestInARegisterLeavesItAlone) {
    CardModel card;
    card.SetSecondGeneration({72, 38});
    HostWord(card, 512, 64);
    HostWord(card, 0, 0x0055);
    HostWord(card, 2, 0x1234);  // no request here
    HostWord(card, 514, 1);
    EXPECT_EQ(card.Word(0), 72);
    EXPECT_EQ(card.Word(2), 0x1234);
    EXPECT_EQ(card.Word(512), 1);
}

TEST(SimBus301Test, ModulesGoOnlineOnlyWithTheirHeaders) {
    CardModel card;
    card.SetSecondGeneration({72, 38, 81});
    HostWord(card, 512, 3);
    HostWord(card, 0, 0x0455);
    HostWord(card, 10, 0x0255);  // wrong header for the one-word module
    EXPECT_FALSE(card.bus301().SetDataWord(0, 0, 1));
    HostWord(card, 514, 1);
    // The first module is online; the wrong header stops the card there.
    EXPECT_EQ(card.bus301().onlineCount(), 1u);
    EXPECT_EQ(card.Word(512), 1);
    EXPECT_EQ(card.bus301().DataAddress(0), 2u);
    EXPECT_FALSE(card.bus301().DataAddress(1));
    EXPECT_TRUE(card.bus301().SetDataWord(0, 3, 0xCAFE));
    EXPECT_EQ(card.Word(8), 0xCAFE);
    EXPECT_FALSE(card.bus301().SetDataWord(0, 4, 1));      // past its four words
    EXPECT_FALSE(card.bus301().SetEncoderCount(0, 0, 1));  // not an encoder

    HostWord(card, 514, 0);
    EXPECT_FALSE(card.bus301().running());
    EXPECT_EQ(card.bus301().onlineCount(), 0u);
    EXPECT_FALSE(card.bus301().SetDataWord(0, 0, 1));
}

TEST(SimBus301Test, OnlineCountFollowsTheCountTheHostWrote) {
    CardModel card;
    card.SetSecondGeneration({38, 38});
    HostWord(card, 512, 1);
    HostWord(card, 0, 0x0155);
    HostWord(card, 4, 0x0155);
    HostWord(card, 514, 1);
    EXPECT_EQ(card.bus301().onlineCount(), 1u);
    card.bus301().SetReportedCount(7);
    HostWord(card, 514, 0);
    HostWord(card, 512, 2);
    HostWord(card, 514, 1);
    EXPECT_EQ(card.bus301().onlineCount(), 2u);
    EXPECT_EQ(card.Word(512), 7);  // the knob: the register disagrees
}

namespace {
// A bus laid out for three modules and running, as CFG_BusInitial301 leaves it.
void RunThreeModules(CardModel& card) {
    card.SetSecondGeneration({72, 38, 81});
    HostWord(card, 512, 3);
    HostWord(card, 0, 0x0455);
    HostWord(card, 10, 0x0155);
    HostWord(card, 14, 0x1855);
    HostWord(card, 514, 1);
}
}  // namespace

TEST(SimBus301Test, ARunningBusAnswersAScanOnceEveryIdRegisterHoldsTheRequest) {
    // A scan on a running bus writes 1 over the 1 in the run register: no byte changes,
    // so a card that watched for that write (as the real-time runner sees the window)
    // would never answer. The card answers the requests themselves.
    CardModel card;
    RunThreeModules(card);
    ASSERT_EQ(card.bus301().onlineCount(), 3u);
    HostWord(card, 512, 64);
    for (uint32_t i = 0; i < 63; ++i) HostWord(card, 2 * i, 0x0055);
    EXPECT_EQ(card.Word(0), 0x0055) << "answered before the last request";
    HostWord(card, 126, 0x0055);
    EXPECT_EQ((std::vector<uint16_t>{card.Word(0), card.Word(2), card.Word(4), card.Word(6)}),
              (std::vector<uint16_t>{72, 38, 81, 0x0055}));
    EXPECT_EQ(card.Word(512), 3);
    // The write of 1 over 1 changes nothing: the answer stands, nothing is laid out anew.
    HostWord(card, 514, 1);
    EXPECT_EQ(card.Word(0), 72);
    EXPECT_EQ(card.Word(512), 3);
    EXPECT_TRUE(card.bus301().running());
}

TEST(SimBus301Test, AStoppedBusAnswersOnlyWhenTheRunRegisterGoesTo1) {
    CardModel card;
    RunThreeModules(card);
    HostWord(card, 514, 0);
    for (uint32_t i = 0; i < 64; ++i) HostWord(card, 2 * i, 0x0055);
    EXPECT_EQ(card.Word(0), 0x0055);
    HostWord(card, 514, 0);  // 0 over 0: still stopped
    EXPECT_EQ(card.Word(0), 0x0055);
    HostWord(card, 514, 1);
    EXPECT_EQ(card.Word(0), 72);
    EXPECT_EQ(card.Word(512), 3);
}

TEST(SimBus301Test, ByteWritesOfTheRunRegisterAreSeenToo) {
    // In real time the card sees changed bytes, not word writes.
    CardModel card;
    card.SetSecondGeneration({55});
    for (uint32_t i = 0; i < 64; ++i) card.window()[2 * i] = 0x55;
    card.window()[514] = 1;
    card.HostWrote(514, 1, 1);
    EXPECT_EQ(card.Word(0), 55);
    EXPECT_EQ(card.Word(512), 1);
}

TEST(SimEhmiTest, ReadyRegisterAndHandshakeOfItsOwn) {
    CardModel card;
    auto& ehmi = card.ehmi();
    EXPECT_EQ(ehmi.Byte(0x2000), 1);
    ehmi.firmware().SetReadyAfterRequest(3);
    EXPECT_EQ(ehmi.Byte(0x2000), 0);
    EXPECT_EQ(card.Byte(0x2000), 1);  // the DeviceWindow's firmware is another one
    card.HostWrote(0x2002, 1, 0x55);  // a request to the DeviceWindow: not this one
    card.Advance(5);
    EXPECT_EQ(ehmi.Byte(0x2000), 0);
    card.EhmiHostWrote(0x2002, 1, 0x55);
    card.Advance(2);
    EXPECT_EQ(ehmi.Byte(0x2000), 0);
    card.Advance(1);
    EXPECT_EQ(ehmi.Byte(0x2000), 1);
    EXPECT_EQ(card.log().WritesTo(0x2002, WindowId::Ehmi), (std::vector<uint16_t>{0x55}));
    EXPECT_TRUE(card.log().WritesTo(0x2002).size() == 1);  // the DeviceWindow's own
    card.Reset();
    EXPECT_EQ(ehmi.Byte(0x2000), 1);
}

TEST(SimEhmiDeathTest, EhmiWindowLiesBetweenGuardPages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CardModel card;
    volatile uint8_t* w = card.ehmi().window();
    w[0] = 1;
    w[16383] = 1;
    EXPECT_DEATH(w[16384] = 1, "");
    EXPECT_DEATH(w[-1] = 1, "");
}
