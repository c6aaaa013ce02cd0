// An outside program in C++, built against the installed library with
// find_package(Tarsa300): it finds the card and reads station 1's input words.
#include <cstdio>

#include "Tarsa300.h"

int main() {
    if (const int16_t rc = KQ_OpenExtMdl(); rc != TARSA_OK) {
        std::printf("open: %d\n", rc);
        return 1;
    }
    uint16_t words[2] = {};
    const bool ok = CFG_ConfigStart() == TARSA_OK && CFG_Confige_HMI(1, 8, 8, 2) == TARSA_OK &&
                    CFG_AllConfigFinish(0) == TARSA_OK &&
                    KQ_GetExtIoValueEx(0, words, 2, 1) == TARSA_OK;
    KQ_CloseExtMdl();
    if (!ok) return 1;
    std::printf("c++ consumer: station 1 inputs %04X %04X\n", words[0], words[1]);
    return 0;
}
