/* A control application's first steps with the card, in plain C: find and open the
 * card, bring the bus up, set up two stations, exchange process I/O. */
#ifndef PROCESS_IO_DEMO_H
#define PROCESS_IO_DEMO_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stations the demo sets up. */
enum { DEMO_STATION_A = 1, DEMO_STATION_B = 4 };

/* Runs the demo on the card found on the PCI bus, printing each call and its result.
 * Returns 0 when every call gave the result expected of a healthy card. */
int process_io_demo(void);

#ifdef __cplusplus
}
#endif

#endif
