// The card-information record handed out by SysPciGetCardInfo. It belongs to the
// platform; the library reads only `location` (byte 8) and `barSelect` (byte 24)
// and passes them unchanged to SysPciTranslateAndMapBusAddress.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform {

struct PciCardInfo {
    uint16_t vendorId;
    uint16_t deviceId;
    uint32_t index;  // which card of this id (0 = first)
    // Bus location of the function: PCI domain in bits 16-31, bus in bits 8-15,
    // device in bits 3-7, function in bits 0-2.
    uint32_t location;  // byte 8
    uint32_t classCode;
    uint32_t reserved[2];
    // Number (0..5) of the 16 KB memory BAR that holds the window.
    uint32_t barSelect;  // byte 24
    uint32_t reserved2;
};

static_assert(offsetof(PciCardInfo, location) == 8);
static_assert(offsetof(PciCardInfo, barSelect) == 24);

constexpr uint32_t PackPciLocation(uint32_t domain, uint32_t bus, uint32_t device,
                                   uint32_t function) {
    return (domain << 16) | ((bus & 0xFF) << 8) | ((device & 0x1F) << 3) | (function & 7);
}

}  // namespace platform
