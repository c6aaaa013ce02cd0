// First-generation bus bring-up of a card.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::bus {

// The standard bring-up: all stations disabled, the 0x55/0xAA handshake, a presence
// test of every station, the StationTable reset; records the mailbox window. 0, -1, 10.
int16_t BusInitial(CardState& card);
// The extended bring-up: every station's download handshake byte reset, disabled, its
// lengths zeroed and its CPU run bits set, then the handshake. 0, -1, 10.
int16_t BusInitialEx(CardState& card);

}  // namespace tarsa::bus
