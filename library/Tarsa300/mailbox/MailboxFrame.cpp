// The mailbox checksum: one's complement of the byte sum, cut to 7 bits.
#include "mailbox/MailboxFrame.h"

#include "Tarsa300.h"

namespace tarsa::mailbox {

int16_t MailboxChecksum(MailboxFrame* frame) {
    if (frame == nullptr) return TARSA_ERR_ACCESS;
    const uint32_t count = (frame->header & layout::mailbox::kCountMask) + 1u;
    uint8_t sum = static_cast<uint8_t>(frame->header + frame->addressHigh + frame->addressLow);
    for (uint32_t i = 0; i < count; ++i) sum = static_cast<uint8_t>(sum + frame->data[i]);
    const uint8_t checksum = static_cast<uint8_t>((0xFF - sum) & layout::mailbox::kChecksumMask);
    frame->checksum = checksum;
    frame->data[count] = checksum;
    return TARSA_OK;
}

}  // namespace tarsa::mailbox
