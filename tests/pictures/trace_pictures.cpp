// Writes the window traces behind the README's pictures, on the virtual clock, so that
// they come out the same on every machine: the demo's bring-up (the card answers the
// request after 20 ms, stations 1 and 4 present) and a one-module parameter download
// to station 1.
//
//   tarsa_trace_pictures bringup|download OUT.vcd
#include <cstdio>
#include <cstring>
#include <fstream>

#include "SimCard.h"
#include "SimSession.h"
#include "Tarsa300.h"
#include "TraceTap.h"

int main(int argc, char** argv) {
    if (argc != 3 ||
        (std::strcmp(argv[1], "bringup") != 0 && std::strcmp(argv[1], "download") != 0)) {
        std::fprintf(stderr, "usage: tarsa_trace_pictures bringup|download OUT.vcd\n");
        return 2;
    }
    const bool download = std::strcmp(argv[1], "download") == 0;
    std::ofstream out(argv[2]);
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }

    tarsa::sim::SimCard card;
    card.SetReadyAfterRequest(20);
    for (uint32_t s = 0; s < 16; ++s) card.station(s).SetPresent(s == 1 || s == 4);
    tarsa::test::SimSession session(card, /*restartClock=*/true);

    int rc = 0;
    if (!download) {
        tarsa::test::TraceTap tap(card, out);
        rc = KQ_OpenExtMdl();
    } else {
        rc = KQ_OpenExtMdl();
        if (rc == TARSA_OK) {
            tarsa::test::TraceTap tap(card, out);
            ModuleDescriptor d{};
            d.station = 1;
            d.slot = 0;
            d.typeCode = 10008;  // four digital outputs
            rc = CFG_WriteModuleConfig(&d, 127);
        }
    }
    KQMT_CloseExtMdl();
    if (rc != TARSA_OK) std::fprintf(stderr, "%s failed: %d\n", argv[1], rc);
    return rc == TARSA_OK ? 0 : 1;
}
