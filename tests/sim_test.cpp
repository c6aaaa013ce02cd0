// The simulated card itself: what tests rely on it to model.
#include <gtest/gtest.h>

#include "SimCard.h"

using tarsa::sim::SimCard;

TEST(SimCardDeathTest, WindowLiesBetweenGuardPages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    SimCard card;
    volatile uint8_t* w = card.window();
    w[0] = 1;
    w[16383] = 1;
    EXPECT_DEATH(w[16384] = 1, "");
    EXPECT_DEATH(w[-1] = 1, "");
}

TEST(SimCardTest, ReadyRegisterFollowsTheRequest) {
    SimCard card;
    EXPECT_EQ(card.Byte(0x2000), 1);  // ready from power-on by default
    card.SetReadyAfterRequest(5);
    EXPECT_EQ(card.Byte(0x2000), 0);
    card.Advance(10);
    EXPECT_EQ(card.Byte(0x2000), 0);  // no request yet
    card.HostWrote(0x2002, 1, 0x55);
    card.Advance(4);
    EXPECT_EQ(card.Byte(0x2000), 0);
    card.Advance(1);
    EXPECT_EQ(card.Byte(0x2000), 1);
    card.SetNeverReady();
    card.Advance(1000);
    EXPECT_EQ(card.Byte(0x2000), 0);
}

TEST(SimCardTest, StationFlagFollowsTheEnableBit) {
    SimCard card;
    card.station(3).SetFlag(0xFD);
    const uint32_t control = 3 * 512 + 509, flag = 3 * 512 + 255;
    EXPECT_EQ(card.Byte(flag), 0x02);
    card.window()[control] = 0x01;
    card.HostWrote(control, 1, 0x01);
    EXPECT_EQ(card.Byte(flag), 0xFD);
    card.window()[control] = 0x00;
    card.HostWrote(control, 1, 0x00);
    EXPECT_EQ(card.Byte(flag), 0x02);
}
