// A program with two cards of one tarsa-sim tree, each opened into a record of its own
// by the library's discovery (the first and the second card of the device id) and
// driven from a thread of its own at the same time: bring-up, setup of one station,
// output and input words. The default instance behind the C exports holds only one
// card, so this drives the records the C++ interface is built on.
//   two_cards_client STATION_ON_CARD0 STATION_ON_CARD1
// For each card it prints what the calls returned and what it read; the card echoes
// output word 0 into input word 0 where its profile says so.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "CardState.h"
#include "OpenClose.h"
#include "Tarsa300.h"
#include "bus/StationSetup.h"
#include "io/ProcessIo.h"

namespace {

struct Outcome {
    int16_t open = -99, setup = -99, finish = -99, write = -99, read = -99, close = -99;
    uint16_t input0 = 0, input1 = 0;
};

// The output word each card writes: its own, so that a mix-up shows.
constexpr uint16_t OutputOf(uint32_t card) {
    return static_cast<uint16_t>(0xC0DE + card);
}

void Drive(tarsa::CardState& record, uint32_t card, int16_t station, Outcome& out) {
    out.open = tarsa::OpenCard(record, TARSA_OPEN_DISCOVER, 0, 0, card);
    if (out.open != TARSA_OK) return;
    tarsa::bus::ConfigStart(record);
    out.setup = tarsa::bus::ConfigureStation(record, station, 8, 8, 2);
    out.finish = tarsa::bus::FinishConfiguration(record, 0, false);
    out.write = tarsa::io::SetIoValue(record, 0, OutputOf(card), station);
    // The card steps on the real clock: give its echo a while to come round.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        out.read = tarsa::io::GetIoValue(record, 0, &out.input0, station);
        if (out.input0 == OutputOf(card)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < until);
    tarsa::io::GetIoValue(record, 1, &out.input1, station);
    out.close = tarsa::CloseCard(record);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: two_cards_client STATION STATION\n");
        return 2;
    }
    const int16_t stations[2] = {static_cast<int16_t>(std::atoi(argv[1])),
                                 static_cast<int16_t>(std::atoi(argv[2]))};
    static tarsa::CardState records[2]{};
    Outcome outcomes[2];
    std::thread first(Drive, std::ref(records[0]), 0u, stations[0], std::ref(outcomes[0]));
    std::thread second(Drive, std::ref(records[1]), 1u, stations[1], std::ref(outcomes[1]));
    first.join();
    second.join();
    int rc = 0;
    for (uint32_t card = 0; card < 2; ++card) {
        const Outcome& o = outcomes[card];
        std::printf(
            "card %u station %d: open %d, setup %d, finish %d, write %d, read %d, close %d, "
            "inputs 0x%04X 0x%04X\n",
            card, stations[card], o.open, o.setup, o.finish, o.write, o.read, o.close, o.input0,
            o.input1);
        if (o.open != TARSA_OK || o.close != TARSA_OK) rc = 1;
    }
    return rc;
}
