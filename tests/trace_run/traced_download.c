/* The run that the trace test and scripts/trace-pictures watch under tarsa-sim: opens
 * the card by discovery (which brings the bus up), downloads one module of four digital
 * outputs to station 1 and closes the card. With the argument "bringup" it closes the
 * card right after the open. */
#include <stdio.h>
#include <string.h>

#include "Tarsa300.h"

int main(int argc, char** argv) {
    ModuleDescriptor module;
    int16_t rc = KQ_OpenExtMdl();
    if (rc != TARSA_OK) {
        fprintf(stderr, "KQ_OpenExtMdl: %d\n", rc);
        return 1;
    }
    if (argc > 1 && strcmp(argv[1], "bringup") == 0) {
        KQ_CloseExtMdl();
        return 0;
    }
    memset(&module, 0, sizeof module);
    module.station = 1;
    module.slot = 0;
    module.typeCode = 10008;
    rc = CFG_WriteModuleConfig(&module, 127);
    KQ_CloseExtMdl();
    if (rc != TARSA_OK) {
        fprintf(stderr, "CFG_WriteModuleConfig: %d\n", rc);
        return 1;
    }
    return 0;
}
