// Process I/O of a card: digital words, word ranges, single bits and analog values.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::io {

int16_t SetIoValue(CardState& card, int16_t index, uint16_t value, int16_t station);
int16_t GetIoValue(CardState& card, int16_t index, uint16_t* value, int16_t station);
int16_t SetIoValues(CardState& card, int16_t start, const uint16_t* values, int16_t count,
                    int16_t station);
int16_t GetIoValues(CardState& card, int16_t start, uint16_t* values, int16_t count,
                    int16_t station);
int16_t SetAoValue(CardState& card, int16_t channel, uint16_t value, int16_t station);
int16_t GetAiValue(CardState& card, int16_t channel, uint16_t* value, int16_t station);
int16_t SetIoBit(CardState& card, int16_t index, int16_t bit, int16_t bitValue, int16_t station);
int16_t GetIoBit(CardState& card, int16_t index, int16_t bit, uint16_t* value, int16_t station);
int16_t GetDoValue(CardState& card, int16_t index, uint16_t* value, int16_t station);
int16_t GetDoValueBit(CardState& card, int16_t index, int16_t bit, uint16_t* value,
                      int16_t station);

// Forgets every output word written so far (all zero, as after loading).
void ClearOutputShadow(CardState& card);

}  // namespace tarsa::io
