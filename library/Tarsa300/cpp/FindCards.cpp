// find_cards: the Linux loader's listing of the card's PCI functions, in the order the
// C open tries them. Only in the builds on the Linux platform (the shared library).
#include <system_error>

#include "PciIds.h"
#include "Tarsa300.hpp"
#include "platform/linux/SysfsPci.h"

namespace tarsa300 {

// The public header cannot include the library's own: it states the ids again for users,
// and the build stops when the two differ.
static_assert(pci_vendor_id == tarsa::pci::kVendorId && pci_device_ids == tarsa::pci::kDeviceIds,
              "Tarsa300.hpp's PCI ids differ from the card's (PciIds.h)");

std::vector<CardInfo> find_cards() {
    const platform::sysfs::FunctionListing listing = platform::sysfs::ListCards();
    if (!listing.treeError.empty())
        throw std::system_error(make_error_code(TARSA_ERR_NO_WINDOW), listing.treeError);
    std::vector<CardInfo> cards;
    cards.reserve(listing.functions.size());
    for (const auto& f : listing.functions) {
        CardInfo info;
        info.pci_address = f.pciAddress;
        // The listing holds the card's vendor only; a function whose ids could not be
        // read has device id 0.
        info.vendor_id = f.deviceId != 0 ? pci_vendor_id : 0;
        info.device_id = static_cast<std::uint16_t>(f.deviceId);
        info.window_size = static_cast<std::size_t>(f.windowSize);
        info.usable = f.usable;
        info.reason = f.reason;
        info.driver = f.driver;
        if (f.heldBy) info.held_by = static_cast<pid_t>(*f.heldBy);
        cards.push_back(std::move(info));
    }
    return cards;
}

}  // namespace tarsa300
