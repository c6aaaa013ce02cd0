// The second-generation word-register bus of a card: reset, scan and initialisation of
// its Tarsa301 modules, and access to their registers and encoder channels.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "Tarsa300.h"

namespace tarsa::bus301 {

int16_t BusReset301(CardState& card);
int16_t BusScan301(CardState& card, uint16_t* moduleIds, uint16_t* moduleCount);
int16_t BusInitial301(CardState& card, uint16_t* moduleIds, uint16_t* moduleCount,
                      uint16_t* dataAddresses, uint16_t* dataSizes);
int16_t ReadOnlineSlaveNum(CardState& card, uint16_t* moduleCount);

int16_t WriteModule301(CardState& card, uint16_t address, const uint16_t* data, uint16_t length);
int16_t ReadModule301(CardState& card, uint16_t address, uint16_t* data, uint16_t length);
int16_t ReadAll(CardState& card, uint16_t* data);
int16_t EncoderChannelCfg(CardState& card, uint16_t address, const EncoderChannelConfig* config);
int16_t ReadEncoderChannel(CardState& card, uint16_t address, EncoderChannelReadback* readback);

}  // namespace tarsa::bus301
