// Two tarsa300::Card objects, each on its own simulated card stepped on the real clock
// by its own runner, each driven from its own thread: bring-up, station setup, process
// I/O and close through the C++ interface. Under ThreadSanitizer any state the two
// Cards shared would show as a race.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "CardModel.h"
#include "RealTimeRunner.h"
#include "Tarsa300.hpp"

using tarsa::sim::CardModel;
using tarsa::sim::RealTimeRunner;
using tarsa300::Card;

namespace {

struct Plan {
    int station;
    uint16_t input;
    uint16_t output;
};

struct Outcome {
    std::string error;  // what a failed operation threw
    bool present = false, otherPresent = true;
    uint16_t inputRead = 0, shadow = 0;
    int afterClose = 0;
};

void Drive(CardModel& sim, RealTimeRunner& runner, const Plan& plan, int otherStation,
           Outcome& out) {
    try {
        Card card = Card::attach(sim.window());
        card.bring_up();
        out.present = card.station_present(plan.station);
        out.otherPresent = card.station_present(otherStation);
        card.begin_configuration();
        card.configure_station(plan.station, 8, 8, tarsa300::Baud::mbit_1);
        card.finish_configuration();
        card.set_output_word(plan.station, 1, plan.output);
        card.set_output_bit(plan.station, 1, 15, true);
        out.shadow = card.output_word(plan.station, 1);
        out.inputRead = card.input_word(plan.station, 2);
        runner.Sync();
        card.close();
        try {
            card.input_word(plan.station, 2);
        } catch (const std::system_error& e) {
            out.afterClose = e.code().value();
        }
    } catch (const std::exception& e) {
        out.error = e.what();
    }
}

TEST(TwoCardsTest, TwoCardsOnTwoThreadsKeepToTheirOwnCards) {
    const Plan plans[2] = {{1, 0xBEEF, 0x00F0}, {5, 0x1234, 0x0A0B}};
    CardModel cards[2];
    for (int i = 0; i < 2; ++i) {
        // Only the planned station answers, enabled or not, so the presence test does
        // not depend on when the runner is scheduled.
        for (uint32_t s = 0; s < 16; ++s) {
            const uint8_t flag = static_cast<int>(s) == plans[i].station ? 0x00 : 0x02;
            cards[i].station(s).SetFlag(flag, flag);
        }
        cards[i].SetInputWord(static_cast<uint32_t>(plans[i].station), 2, plans[i].input);
    }
    cards[1].SetReadyAfterRequest(7);
    RealTimeRunner runnerA(cards[0]);
    RealTimeRunner runnerB(cards[1]);
    RealTimeRunner* runners[2] = {&runnerA, &runnerB};
    Outcome outcomes[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(Drive, std::ref(cards[i]), std::ref(*runners[i]), std::cref(plans[i]),
                             plans[1 - i].station, std::ref(outcomes[i]));
    for (auto& t : threads) t.join();
    runnerA.Stop();
    runnerB.Stop();

    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const Outcome& out = outcomes[i];
        const auto s = static_cast<uint32_t>(plans[i].station);
        const auto other = static_cast<uint32_t>(plans[1 - i].station);
        EXPECT_EQ(out.error, "");
        EXPECT_TRUE(out.present);
        EXPECT_FALSE(out.otherPresent);
        EXPECT_EQ(out.inputRead, plans[i].input);
        const auto written = static_cast<uint16_t>(plans[i].output | 0x8000);
        EXPECT_EQ(out.shadow, written);
        EXPECT_EQ(out.afterClose, TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(cards[i].OutputWord(s, 1), written);
        EXPECT_EQ(cards[i].Byte(s * 512 + 509), 0x03);
        EXPECT_EQ(cards[i].OutputWord(other, 1), 0);
        EXPECT_EQ(cards[i].Byte(other * 512 + 509), 0x00);
    }
}

}  // namespace
