// Looking after the running stations of a card: status byte, CPU stop pulse, alarm
// clear.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::bus {

int16_t GetStationStatus(CardState& card, uint16_t* status, int16_t station);
int16_t CpuStop(CardState& card, int16_t station);
int16_t ClearStationAlarm(CardState& card, int16_t station);

}  // namespace tarsa::bus
