// Request and answer exchanges through an analog station's mailbox bytes: the
// per-station toggle that pairs an answer with its request, the send bit that hands a
// request to the station, and the write and read exchanges.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "Tarsa300.h"

namespace tarsa::mailbox {

// The DeviceWindow base while the mailbox may write through it (after the standard
// bring-up, until close or a rediscovery), else 0.
uintptr_t MailboxWindowBase(const CardState& card);

// What NextMailboxToggle gives for a station of 16 or more: neither toggle.
constexpr uint16_t kNoToggleStation = TARSA_ERR_TOGGLE_STATION;

// Flips the station's toggle and returns it (0xFF after bring-up gives 0);
// kNoToggleStation and no change for a station of 16 or more.
uint16_t NextMailboxToggle(CardState& card, uint16_t station);

// Stores the baud code and writes the control byte with the send bit clear and
// bits 1-2 = baudCode & 3, whether the station is present or not. TARSA_ERR_ARGUMENT for
// a station outside 0..15, TARSA_ERR_ACCESS with no mailbox window; nothing touched in
// either case.
int16_t TarsaSendClose(CardState& card, uint16_t station, uint8_t baudCode);
// The same with the send bit set, for a station that answered at the bring-up; a
// station that did not is left alone (TARSA_OK).
int16_t SendOpen(CardState& card, uint16_t station, uint8_t baudCode);

// Writes `length` (1..8) bytes to the station's mailbox `address` (low 12 bits) and
// waits for the station's acknowledgement: TARSA_OK, TARSA_ERR_MAILBOX_WRITE when no
// valid answer came within 20 polls or there is no mailbox window, TARSA_ERR_ARGUMENT
// for null data, a length of 0 or above 8, or a station outside 0..15.
int16_t MailboxWrite(CardState& card, const uint8_t* data, uint16_t address, uint16_t length,
                     uint16_t station);

// Reads `length` (1..8) bytes at the mailbox `address` into `buffer`, whose current
// bytes travel as the request's data: TARSA_OK, TARSA_ERR_ACCESS when no valid answer
// came or there is no mailbox window, TARSA_ERR_ARGUMENT as for MailboxWrite. After
// TARSA_ERR_ACCESS, `buffer` may hold the data of an answer that carried the request's
// toggle but failed its checksum.
int16_t MailboxRead(CardState& card, uint8_t* buffer, uint16_t address, uint16_t length,
                    uint16_t station);

}  // namespace tarsa::mailbox
