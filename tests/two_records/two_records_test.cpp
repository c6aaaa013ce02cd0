// Two card records side by side: each on its own simulated card, stepped on the real
// clock by its own runner, driven from its own thread through the internal operations
// (bring-up, station setup, process I/O, close). Neither may touch the other's window
// or state; under ThreadSanitizer any state the two threads shared would show as a race.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "CardModel.h"
#include "CardState.h"
#include "OpenClose.h"
#include "RealTimeRunner.h"
#include "Tarsa300.h"
#include "bus/BusBringUp.h"
#include "bus/StationSetup.h"
#include "io/ProcessIo.h"
#include "mailbox/MailboxExchange.h"

using tarsa::CardState;
using tarsa::sim::CardModel;
using tarsa::sim::RealTimeRunner;

namespace {

constexpr uint32_t At(uint32_t station, uint32_t byte) {
    return station * 512 + byte;
}

// One card's part: the station that answers on it, the input word it offers and the
// output word the host writes.
struct Plan {
    uint32_t station;
    uint16_t input;
    uint16_t output;
};

// What one thread saw, checked on the main thread.
struct Outcome {
    int16_t open = -99, bringUp = -99, setup = -99, finish = -99, write = -99, bit = -99,
            read = -99, close = -99, readAfterClose = -99;
    uint16_t inputRead = 0;
    uint16_t shadow = 0;
    uintptr_t mailboxWindow = 0;
};

// The card answers the presence test on `plan.station` only, enabled or not, so the
// bring-up's 4 ms presence window does not depend on the runner being scheduled in it.
void PrepareCard(CardModel& card, const Plan& plan) {
    for (uint32_t s = 0; s < 16; ++s) {
        const uint8_t flag = s == plan.station ? 0x00 : 0x02;
        card.station(s).SetFlag(flag, flag);
    }
    card.SetInputWord(plan.station, 2, plan.input);
}

void Drive(CardState& record, CardModel& card, RealTimeRunner& runner, const Plan& plan,
           Outcome& out) {
    const auto s = static_cast<int16_t>(plan.station);
    out.open = tarsa::OpenCard(record, TARSA_OPEN_CALLER_WINDOW, 0, card.base());
    out.bringUp = tarsa::bus::BusInitial(record);
    out.mailboxWindow = tarsa::mailbox::MailboxWindowBase(record);
    tarsa::bus::ConfigStart(record);
    out.setup = tarsa::bus::ConfigureStation(record, s, 8, 8, 2);
    out.finish = tarsa::bus::FinishConfiguration(record, 0, false);
    out.write = tarsa::io::SetIoValue(record, 1, plan.output, s);
    out.bit = tarsa::io::SetIoBit(record, 1, 15, 1, s);
    tarsa::io::GetDoValue(record, 1, &out.shadow, s);
    out.read = tarsa::io::GetIoValue(record, 2, &out.inputRead, s);
    runner.Sync();
    out.close = tarsa::CloseCard(record);
    uint16_t ignored = 0;
    out.readAfterClose = tarsa::io::GetIoValue(record, 2, &ignored, s);
}

TEST(TwoRecordsTest, BringUpAndProcessIoSideBySideOnTwoThreads) {
    const Plan plans[2] = {{1, 0xBEEF, 0x00F0}, {5, 0x1234, 0x0A0B}};
    CardModel cards[2];
    for (int i = 0; i < 2; ++i) PrepareCard(cards[i], plans[i]);
    cards[1].SetReadyAfterRequest(7);  // the cards answer the handshake at different times
    RealTimeRunner runnerA(cards[0]);
    RealTimeRunner runnerB(cards[1]);
    RealTimeRunner* runners[2] = {&runnerA, &runnerB};

    const CardState defaultBefore = tarsa::DefaultCard();
    CardState records[2]{};
    Outcome outcomes[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(Drive, std::ref(records[i]), std::ref(cards[i]), std::ref(*runners[i]),
                             std::cref(plans[i]), std::ref(outcomes[i]));
    for (auto& t : threads) t.join();
    runnerA.Stop();
    runnerB.Stop();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Plan& plan = plans[i];
        const Outcome& out = outcomes[i];
        const CardState& record = records[i];
        const CardModel& card = cards[i];
        const CardModel& other = cards[1 - i];
        const uint32_t s = plan.station;
        const uint32_t otherStation = plans[1 - i].station;

        EXPECT_EQ(out.open, TARSA_OK);
        EXPECT_EQ(out.bringUp, TARSA_OK);
        EXPECT_EQ(out.setup, TARSA_OK);
        EXPECT_EQ(out.finish, TARSA_OK);
        EXPECT_EQ(out.write, TARSA_OK);
        EXPECT_EQ(out.bit, TARSA_OK);
        EXPECT_EQ(out.read, TARSA_OK);
        EXPECT_EQ(out.close, TARSA_OK);
        EXPECT_EQ(out.readAfterClose, TARSA_ERR_NO_WINDOW);
        // The mailbox was recorded on this record's own window.
        EXPECT_EQ(out.mailboxWindow, card.base());

        // Each record found only its own card's station and configured only it.
        for (uint32_t t = 0; t < 16; ++t) EXPECT_EQ(record.stationTable.present[t], t == s) << t;
        EXPECT_EQ(record.stationTable.configuredMask, 1U << s);
        EXPECT_EQ(record.stationTable.outputLength[s], 8);
        EXPECT_EQ(record.stationTable.baudCode[s], 1);
        EXPECT_EQ(out.inputRead, plan.input);
        const uint16_t written = static_cast<uint16_t>(plan.output | 0x8000);
        EXPECT_EQ(out.shadow, written);
        EXPECT_EQ(record.outputShadow.word[s][1], written);
        EXPECT_EQ(record.outputShadow.word[otherStation][1], 0);
        EXPECT_EQ(record.windowBases.device, 0u);  // closed

        // This card's window got this record's handshake once and its outputs; the
        // other record's station stays untouched on it.
        EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
        EXPECT_EQ(card.OutputWord(s, 1), written);
        EXPECT_EQ(card.Byte(At(s, 509)), 0x03);  // enabled, baud code 1
        EXPECT_EQ(card.Byte(At(s, 511)), 8);
        EXPECT_EQ(card.OutputWord(otherStation, 1), 0);
        EXPECT_EQ(card.Byte(At(otherStation, 509)), 0x00);
        EXPECT_EQ(card.Byte(At(otherStation, 511)), 0);
        EXPECT_EQ(other.OutputWord(s, 1), 0);
    }
    // The default instance behind the C exports was not touched.
    const CardState& after = tarsa::DefaultCard();
    EXPECT_EQ(after.windowBases.device, defaultBefore.windowBases.device);
    EXPECT_EQ(after.stationTable.configuredMask, defaultBefore.stationTable.configuredMask);
    EXPECT_EQ(after.outputShadow.word[1][1], defaultBefore.outputShadow.word[1][1]);
    EXPECT_EQ(after.outputShadow.word[5][1], defaultBefore.outputShadow.word[5][1]);
}

}  // namespace
