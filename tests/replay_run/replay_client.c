/* A user's program for the replay tests, in the variants a change to it makes: it opens
 * the card by discovery, sets station 1 up, writes two output words, reads the inputs
 * and closes.
 *   replay_client [as-recorded | other-word | left-out | added] */
#include <stdio.h>
#include <string.h>

#include "Tarsa300.h"

int main(int argc, char** argv) {
    const char* variant = argc > 1 ? argv[1] : "as-recorded";
    uint16_t inputs[2] = {0, 0};
    if (KQ_OpenExtMdl() != TARSA_OK) return printf("open failed\n"), 1;
    CFG_ConfigStart();
    CFG_Confige_HMI(1, 8, 8, 2);
    CFG_AllConfigFinish(0);
    if (strcmp(variant, "left-out") != 0) KQ_SetExtIoValue(0, 0x1111, 1);
    KQ_SetExtIoValue(1, strcmp(variant, "other-word") == 0 ? 0x2223 : 0x2222, 1);
    KQ_GetExtIoValueEx(0, inputs, 2, 1);
    printf("station 1 inputs 0x%04X 0x%04X\n", inputs[0], inputs[1]);
    if (strcmp(variant, "added") == 0) KQ_SetExtIoValue(2, 0x3333, 1);
    KQ_CloseExtMdl();
    return 0;
}
