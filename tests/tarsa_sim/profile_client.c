/* A user's program for the tests of the shipped profiles: it opens the card by
 * discovery, as any program run under tarsa-sim does, and prints what one part of the
 * bench answered.
 *   profile_client bus301 | scan STATION | analog STATION | ehmi */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "Tarsa300.h"

static int Bus301(void) {
    uint16_t ids[64], count = 0, addresses[64], sizes[64];
    int16_t rc = KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0);
    if (rc != TARSA_OK) return printf("open %d\n", rc), 1;
    CFG_BusReset301();
    rc = CFG_BusInitial301(ids, &count, addresses, sizes);
    printf("bus301 %d, %u modules:", rc, count);
    for (uint16_t i = 0; i < count; ++i) printf(" %u@%u", ids[i], addresses[i]);
    printf("\n");
    return 0;
}

static int Scan(int16_t station) {
    uint8_t count = 0;
    uint16_t codes[15];
    const int16_t rc = ScanStationConfig(station, &count, codes);
    printf("scan %d: %d", station, rc);
    if (rc == TARSA_OK) {
        printf(", %u modules", count);
        for (uint8_t i = 0; i < count; ++i) printf(" %u", codes[i]);
    }
    printf("\n");
    return 0;
}

static int Analog(uint16_t station) {
    const AnalogChannelRecord record = {3, 0, -100, 500};
    const int16_t written = Tarsa300AnalogChannelCfg(station, 0, 0, &record, 0);
    const int16_t committed = Tarsa300AnalogChannelCfg(station, 0, 0, &record, 1);
    printf("analog %u: write %d, commit %d\n", station, written, committed);
    return 0;
}

/* The eHMI window is BAR 3 of the virtual device; discovery maps only the window. */
static int Ehmi(void) {
    char path[1024];
    const char* root = getenv("TARSA300_SYSFS_ROOT");
    snprintf(path, sizeof path, "%s/devices/0000:03:00.0/resource3", root ? root : "");
    const int fd = open(path, O_RDWR);
    void* window =
        fd < 0 ? MAP_FAILED : mmap(NULL, 16384, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (window == MAP_FAILED) return printf("no eHMI window at %s\n", path), 1;
    KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, (uintptr_t)window);
    const int16_t opened = KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0);
    const int16_t configured = CFG_Confige_eHMI(2, 16, 8, 6);
    printf("ehmi: open %d, station 2 %d\n", opened, configured);
    munmap(window, 16384);
    close(fd);
    return 0;
}

int main(int argc, char** argv) {
    int rc = 2;
    if (argc == 2 && strcmp(argv[1], "bus301") == 0) return Bus301();
    if (argc == 2 && strcmp(argv[1], "ehmi") == 0) return Ehmi();
    if (KQ_OpenExtMdl() != TARSA_OK) return printf("open failed\n"), 1;
    if (argc == 3 && strcmp(argv[1], "scan") == 0) rc = Scan((int16_t)atoi(argv[2]));
    if (argc == 3 && strcmp(argv[1], "analog") == 0) rc = Analog((uint16_t)atoi(argv[2]));
    KQ_CloseExtMdl();
    return rc;
}
