// Analog channel configuration through a station's mailbox, and the analog station's
// baud rate.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "Tarsa300.h"

namespace tarsa::mailbox {

// Mode 0 writes the channel's settings record; any other mode commits the records
// written. A station that did not answer at the bring-up is skipped (TARSA_OK).
int16_t AnalogChannelCfg(CardState& card, uint16_t station, int32_t channel, uint8_t bank,
                         const AnalogChannelRecord* record, uint16_t mode);
int16_t AnalogSetBaudRate(CardState& card, int16_t station, uint8_t baudCode);

}  // namespace tarsa::mailbox
