// The card-information record handed out by SysPciGetCardInfo. It belongs to the
// platform; the library reads only `location` (byte 8) and `barSelect` (byte 24)
// and passes them unchanged to SysPciTranslateAndMapBusAddress.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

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
    // Number of the card's second memory BAR of 16 KB or more, after the window's (the
    // eHMI window of a card that has one); kNoBar when there is none.
    uint32_t ehmiBarSelect;  // byte 28
};

constexpr uint32_t kNoBar = 0xFFFFFFFF;

static_assert(offsetof(PciCardInfo, location) == 8);
static_assert(offsetof(PciCardInfo, barSelect) == 24);
static_assert(sizeof(PciCardInfo) == 32);

constexpr uint32_t PackPciLocation(uint32_t domain, uint32_t bus, uint32_t device,
                                   uint32_t function) {
    return (domain << 16) | ((bus & 0xFF) << 8) | ((device & 0x1F) << 3) | (function & 7);
}

// The sysfs name of a packed location, "dddd:bb:dd.f" ("0000:03:00.0").
inline std::string PciLocationName(uint32_t location) {
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", location >> 16, (location >> 8) & 0xFF,
                  (location >> 3) & 0x1F, location & 7);
    return name;
}

}  // namespace platform
