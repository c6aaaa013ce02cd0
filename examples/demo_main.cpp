// Runs the C example against the simulated card stepped in real time: the card's
// stations and input words are set up here, the outputs read back from its window
// after the run.
#include <cstdio>

#include "RealTimeRunner.h"
#include "SimCard.h"
#include "process_io_demo.h"

using tarsa::sim::RealTimeRunner;
using tarsa::sim::SimCard;

int main() {
    SimCard card;
    // The firmware takes 20 ms to answer the bring-up request.
    card.SetReadyAfterRequest(20);
    for (uint32_t s = 0; s < 16; ++s)
        card.station(s).SetPresent(s == DEMO_STATION_A || s == DEMO_STATION_B);
    card.SetInputWord(DEMO_STATION_A, 0, 0x00A5);
    card.SetInputWord(DEMO_STATION_A, 1, 0x8001);
    for (uint32_t k = 0; k < 4; ++k)
        card.SetInputWord(DEMO_STATION_B, k, static_cast<uint16_t>(0x4B00 + k));

    std::printf("Simulated card at %p, stations %d and %d present\n",
                static_cast<void*>(card.window()), DEMO_STATION_A, DEMO_STATION_B);
    int rc = 0;
    {
        RealTimeRunner runner(card);
        rc = process_io_demo(card.base());
        runner.Stop();
    }

    std::printf("What the card saw\n  handshake register writes:");
    for (uint16_t v : card.log().WritesTo(tarsa::layout::kHandshake)) std::printf(" 0x%02X", v);
    std::printf("\n");
    for (uint32_t s : {uint32_t{DEMO_STATION_A}, uint32_t{DEMO_STATION_B}}) {
        const uint32_t area = tarsa::layout::StationBase(s);
        std::printf("  station %2u control 0x%02X, lengths in %u out %u, outputs:", s,
                    card.Byte(area + 509), card.Byte(area + 511), card.Byte(area + 510));
        for (uint32_t k = 0; k < 4; ++k) std::printf(" 0x%04X", card.OutputWord(s, k));
        std::printf("\n");
    }
    return rc;
}
