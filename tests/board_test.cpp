// Open and close, discovery through the simulated PCI bus, the window primitives and
// the raw exports.
#include <gtest/gtest.h>

#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/WindowPrimitives.h"
#include "platform/sim/TestPlatform.h"

using namespace tarsa;
using tarsa::test::SimCardTest;

class BoardTest : public SimCardTest {};

TEST_F(BoardTest, OpenFindsCardMapsAndBringsUp) {
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    const auto& calls = platform::test::Calls();
    EXPECT_EQ(calls.load, 1);
    EXPECT_EQ(calls.map, 1);
    EXPECT_EQ(calls.queriedDevices, (std::vector<uint32_t>{0x1535}));
    // The handshake ran, and the open ends with its 100 ms wait.
    EXPECT_EQ(card.handshakeWrites, (std::vector<uint8_t>{0x55, 0xAA}));
    const uint64_t lastAccess = log().entries().back().timeMs;
    EXPECT_EQ(Now() - lastAccess, 100u + 1u);  // the last write's 1 ms, then 100 ms
}
