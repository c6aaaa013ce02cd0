// The frame of the analog mailbox, as the library builds a request and collects an
// answer, and its 7-bit checksum.
#pragma once

#include <cstdint>

#include "WindowLayout.h"

namespace tarsa::mailbox {

struct MailboxFrame {
    uint8_t header;       // bits 0-2 data count - 1, bits 3-4 toggle, bits 5-7 kind
    uint8_t addressHigh;  // bits 8-11 of the mailbox address; bits 4-7 are 0
    uint8_t addressLow;
    // The data bytes; the checksum is repeated behind the last of them, so that
    // data[0 .. count] is the frame's tail as it goes to the station.
    uint8_t data[layout::mailbox::kMaxData + 1];
    uint8_t checksum;  // bit 7 = 0
};
static_assert(sizeof(MailboxFrame) == 13, "MailboxFrame is 13 bytes");

// Checksum over the header, both address bytes and the data count the header
// announces; stored in `checksum` and behind the last data byte. TARSA_ERR_ACCESS for a
// null frame.
int16_t MailboxChecksum(MailboxFrame* frame);

}  // namespace tarsa::mailbox
