/* The example program: the process I/O demo on the card that discovery finds. Run it
 * against the simulated card with
 *     tarsa-sim run --profile sim/profiles/demo.json -- ./process_io_demo */
#include "process_io_demo.h"

int main(void) {
    return process_io_demo();
}
