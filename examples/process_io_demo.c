/* A control application's first steps with the card, in plain C, through the public
 * header only. */
#include "process_io_demo.h"

#include <stdio.h>

#include "Tarsa300.h"

/* Takes the card through open, station setup, status, outputs, inputs and close, printing each
   step with its result code. Most calls pass through Report, which compares the code with the
   expected one and counts mismatches in this variable; process_io_demo resets it at the start and
   turns it into the return value at the end. The printed call text and the call itself are written
   separately, so a change to one needs the same change in the other. */
static int failures;

/* Prints one call and its result code; counts the ones that are not `expected`. */
static int16_t Report(const char* call, int16_t rc, int16_t expected) {
    /* The library call has already run by now, as an argument of Report; this prints only its
       outcome. */
    printf("  %-44s -> %d%s\n", call, rc, rc == expected ? "" : "   (unexpected)");
    if (rc != expected) ++failures;
    return rc;
}

/* Bit 1 of the flag byte (0x02) decides the text: 0x02 reads as not answering, 0x00 as answering. */
static void ShowStationFlag(int16_t station) {
    char call[64];
    uint16_t flag = 0;
    snprintf(call, sizeof call, "KQ_GetStsExtMdl(&flag, %d)", station);
    Report(call, KQ_GetStsExtMdl(&flag, station), TARSA_OK);
    printf("      station %2d flag byte 0x%02X: %s\n", station, flag,
           (flag & 0x02) ? "not answering" : "answering");
}

static void SetOutputWord(int16_t index, uint16_t value, int16_t station) {
    char call[64];
    snprintf(call, sizeof call, "KQ_SetExtIoValue(%d, 0x%04X, %d)", index, value, station);
    Report(call, KQ_SetExtIoValue(index, value, station), TARSA_OK);
}

/* Reads all four input words in one call, matching the 8 input bytes each station is set up with.
   The words are printed only when the read succeeded. */
static void ShowInputWords(int16_t station) {
    char call[64];
    uint16_t words[4] = {0, 0, 0, 0};
    snprintf(call, sizeof call, "KQ_GetExtIoValueEx(0, words, 4, %d)", station);
    if (Report(call, KQ_GetExtIoValueEx(0, words, 4, station), TARSA_OK) == TARSA_OK)
        printf("      station %2d inputs: 0x%04X 0x%04X 0x%04X 0x%04X\n", station, words[0],
               words[1], words[2], words[3]);
}

int process_io_demo(void) {
    char call[80];
    uint16_t value = 0;
    uint16_t bit = 0;
    const uint16_t blockB[4] = {0x0102, 0x0304, 0x0506, 0x0708};

    /* Starts the count afresh, so a second run in the same process does not inherit the first
       one's mismatches. */
    failures = 0;
    printf("Open and bring-up\n");
    /* Finds the card on the PCI bus, maps its window and brings the bus up. */
    if (Report("KQ_OpenExtMdl()", KQ_OpenExtMdl(), TARSA_OK) != TARSA_OK) {
        printf("no card, or the card did not complete the bring-up handshake\n");
        /* Closes even after a failed open, then returns without the summary, since no later step
           can work without a card. */
        KQ_CloseExtMdl();
        return 1;
    }

    printf("Station setup\n");
    /* The station setups stand between CFG_ConfigStart and CFG_AllConfigFinish; keep new ones
       inside that pair. */
    Report("CFG_ConfigStart()", CFG_ConfigStart(), TARSA_OK);
    /* Station A at 1 Mbit/s (baud code 1, passed shifted left by one), 8 bytes each way. */
    snprintf(call, sizeof call, "CFG_Confige_HMI(%d, 8, 8, 2)", DEMO_STATION_A);
    Report(call, CFG_Confige_HMI(DEMO_STATION_A, 8, 8, 2), TARSA_OK);
    /* The last argument is again the baud code shifted left by one, here code 0, which stays 0. */
    snprintf(call, sizeof call, "CFG_Confige_HMI(%d, 8, 8, 0)", DEMO_STATION_B);
    Report(call, CFG_Confige_HMI(DEMO_STATION_B, 8, 8, 0), TARSA_OK);
    Report("CFG_AllConfigFinish(0)", CFG_AllConfigFinish(0), TARSA_OK);

    printf("Station status\n");
    ShowStationFlag(DEMO_STATION_A);
    ShowStationFlag(DEMO_STATION_B);
    ShowStationFlag(2); /* never set up: disabled */

    printf("Outputs\n");
    SetOutputWord(0, 0x1234, DEMO_STATION_A);
    SetOutputWord(1, 0x00F0, DEMO_STATION_A);
    /* Sets bit 0 of word 1, which was just written as 0x00F0, so the read-back below should show
       0x00F1. */
    snprintf(call, sizeof call, "KQ_SetExtIoBit(1, 0, 1, %d)", DEMO_STATION_A);
    Report(call, KQ_SetExtIoBit(1, 0, 1, DEMO_STATION_A), TARSA_OK);
    snprintf(call, sizeof call, "KQ_SetExtIoValueEx(0, block, 4, %d)", DEMO_STATION_B);
    Report(call, KQ_SetExtIoValueEx(0, blockB, 4, DEMO_STATION_B), TARSA_OK);
    /* A deliberate bad call: words 2, 3 and 4 run past output word 3, the last one. */
    snprintf(call, sizeof call, "KQ_SetExtIoValueEx(2, block, 3, %d)", DEMO_STATION_B);
    /* The error is the expected code here, so the refusal does not count as a failure, while
       TARSA_OK would. */
    Report(call, KQ_SetExtIoValueEx(2, blockB, 3, DEMO_STATION_B), TARSA_ERR_ARGUMENT);
    printf(
        "      a deliberate bad call: words 2..4 run past word 3, so the library\n"
        "      answers 7 (TARSA_ERR_ARGUMENT, an argument out of range) and writes nothing\n");
    snprintf(call, sizeof call, "KQ_GetExtDoValue(1, &value, %d)", DEMO_STATION_A);
    Report(call, KQ_GetExtDoValue(1, &value, DEMO_STATION_A), TARSA_OK);
    printf("      station %2d output word 1 as last written: 0x%04X\n", DEMO_STATION_A, value);

    printf("Inputs\n");
    snprintf(call, sizeof call, "KQ_GetExtIoValue(0, &value, %d)", DEMO_STATION_A);
    if (Report(call, KQ_GetExtIoValue(0, &value, DEMO_STATION_A), TARSA_OK) == TARSA_OK)
        printf("      station %2d input word 0: 0x%04X\n", DEMO_STATION_A, value);
    /* Bit 15 is the top bit of the word: an input word of 0x8001 gives 1. */
    snprintf(call, sizeof call, "KQ_GetExtIoBit(1, 15, &bit, %d)", DEMO_STATION_A);
    if (Report(call, KQ_GetExtIoBit(1, 15, &bit, DEMO_STATION_A), TARSA_OK) == TARSA_OK)
        printf("      station %2d input word 1 bit 15: %u\n", DEMO_STATION_A, bit);
    ShowInputWords(DEMO_STATION_A);
    ShowInputWords(DEMO_STATION_B);

    printf("Close\n");
    Report("KQ_CloseExtMdl()", KQ_CloseExtMdl(), TARSA_OK);
    /* Must stay after the close: it expects the library to refuse a read once the window is gone. */
    Report("KQ_GetExtIoValue(0, &value, 1) after close",
           KQ_GetExtIoValue(0, &value, DEMO_STATION_A), TARSA_ERR_NO_WINDOW);

    printf("%d unexpected result(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
