// The simulated card itself: what tests rely on it to model.
#include <gtest/gtest.h>

#include "CardModel.h"

using tarsa::sim::CardModel;

TEST(SimCardDeathTest, WindowLiesBetweenGuardPages) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CardModel card;
    volatile uint8_t* w = card.window();
    w[0] = 1;
    w[16383] = 1;
    EXPECT_DEATH(w[16384] = 1, "");
    EXPECT_DEATH(w[-1] = 1, "");
}

TEST(SimCardTest, ReadyRegisterFollowsTheRequest) {
    CardModel card;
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
    CardModel card;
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

TEST(SimCardTest, EveryAccessIsLoggedAsTheHostMadeIt) {
    CardModel card;
    card.Advance(7);
    card.window()[0x2002] = 0x55;
    card.HostWrote(0x2002, 1, 0x55);
    card.HostWillRead(0x2000, 1);
    card.QueueWordReads(3 * 512 + 4, {0xBEEF});
    card.HostWillRead(3 * 512 + 4, 2);
    using tarsa::sim::LoggedAccess;
    const std::vector<LoggedAccess> expected = {
        {7, true, 0x2002, 1, 0x55},
        {7, false, 0x2000, 1, 0x01},
        {7, false, 3 * 512 + 4, 2, 0xBEEF},
    };
    EXPECT_EQ(card.log().entries(), expected);
    EXPECT_TRUE(card.log().failures().empty());
}

// First generation: byte-wide registers everywhere but the stations' data areas.
TEST(SimCardTest, AWordAccessToAByteWideRegisterIsLoggedAsAFailure) {
    struct Case {
        uint32_t offset;
        bool write;
        bool right;
    };
    const Case cases[] = {
        {0x2000, false, false},         // card ready
        {0x2002, true, false},          // handshake
        {5 * 512 + 509, true, false},   // control byte
        {5 * 512 + 498, true, false},   // download handshake
        {5 * 512 + 238, false, true},   // last input word
        {5 * 512 + 239, false, false},  // straddles into the response status
        {5 * 512 + 256, true, true},    // first output word
        {5 * 512 + 494, true, true},    // last output word
        {5 * 512 + 495, true, false},   // straddles into the download control
    };
    for (const Case& c : cases) {
        CardModel card;
        if (c.write)
            card.HostWrote(c.offset, 2, 0);
        else
            card.HostWillRead(c.offset, 2);
        ASSERT_EQ(card.log().entries().size(), 1u) << c.offset;
        EXPECT_EQ(card.log().failures().empty(), c.right) << c.offset;
        if (!c.right) {
            EXPECT_EQ(card.log().failures()[0].access.offset, c.offset);
        }
        card.HostWrote(c.offset, 1, 0);  // a byte is always right
        EXPECT_EQ(card.log().failures().size(), c.right ? 0u : 1u) << c.offset;
    }
}
