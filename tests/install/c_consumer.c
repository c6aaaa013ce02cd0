/* An outside program in C, built against the installed library with pkg-config: it
 * finds the card, sets up station 4, writes an output word and reads the inputs. */
#include <stdio.h>

#include "Tarsa300.h"

int main(void) {
    uint16_t words[4] = {0, 0, 0, 0};
    int16_t rc = KQ_OpenExtMdl();
    if (rc != TARSA_OK) {
        printf("open: %d\n", rc);
        return 1;
    }
    if (CFG_ConfigStart() != TARSA_OK || CFG_Confige_HMI(4, 8, 8, 0) != TARSA_OK ||
        CFG_AllConfigFinish(0) != TARSA_OK || KQ_SetExtIoValue(0, 0xCAFE, 4) != TARSA_OK ||
        KQ_GetExtIoValueEx(0, words, 4, 4) != TARSA_OK) {
        printf("station 4 setup or I/O failed\n");
        KQ_CloseExtMdl();
        return 1;
    }
    printf("c consumer: station 4 inputs %04X %04X %04X %04X\n", words[0], words[1], words[2],
           words[3]);
    return KQ_CloseExtMdl() == TARSA_OK ? 0 : 1;
}
