// find_cards, bind_vfio and unbind_vfio: the Linux loader's listing of the card's PCI
// functions, in the order the C open tries them, and handing a function to vfio-pci.
// Only in the builds on the Linux platform (the shared library).
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "PciIds.h"
#include "Tarsa300.hpp"
#include "cpp/CardOpen.h"
#include "platform/linux/SysfsPci.h"

namespace tarsa300 {

// The public header cannot include the library's own: it states the ids again for users,
// and the build stops when the two differ.
static_assert(pci_vendor_id == tarsa::pci::kVendorId && pci_device_ids == tarsa::pci::kDeviceIds,
              "Tarsa300.hpp's PCI ids differ from the card's (PciIds.h)");

std::vector<CardInfo> find_cards() {
    const platform::sysfs::FunctionListing listing = platform::sysfs::ListCards();
    if (!listing.error.empty())
        throw std::system_error(make_error_code(TARSA_ERR_NO_WINDOW), listing.error);
    std::vector<CardInfo> cards;
    cards.reserve(listing.functions.size());
    for (const auto& f : listing.functions) {
        CardInfo info;
        info.pci_address = f.pciAddress;
        // A function whose ids could not be read has ids 0.
        info.vendor_id = static_cast<std::uint16_t>(f.vendorId);
        info.device_id = static_cast<std::uint16_t>(f.deviceId);
        info.window_size = static_cast<std::size_t>(f.windowSize);
        info.usable = f.usable;
        info.reason = f.reason;
        info.driver = f.driver;
        info.access = f.vfio ? "vfio" : "sysfs";
        if (f.vfioGroup) info.vfio_group = *f.vfioGroup;
        if (f.heldBy) info.held_by = static_cast<pid_t>(*f.heldBy);
        cards.push_back(std::move(info));
    }
    return cards;
}

namespace {

uint32_t LocationOf(const std::string& address, const char* step) {
    uint32_t location = 0;
    if (!ParsePciAddress(address, location))
        throw std::system_error(
            make_error_code(TARSA_ERR_ARGUMENT),
            std::string(step) + ": \"" + address + "\" is not a PCI address such as 0000:03:00.0");
    return location;
}

void ThrowUnless(const platform::sysfs::DriverChange& change) {
    if (!change.error.empty())
        throw std::system_error(make_error_code(TARSA_ERR_NO_WINDOW), change.error);
}

}  // namespace

VfioBinding bind_vfio(const std::string& pci_address) {
    const platform::sysfs::DriverChange change =
        platform::sysfs::BindToVfio(LocationOf(pci_address, "bind_vfio"));
    ThrowUnless(change);
    return VfioBinding{change.previousDriver, change.vfioGroup.value_or(0)};
}

std::string unbind_vfio(const std::string& pci_address) {
    const platform::sysfs::DriverChange change =
        platform::sysfs::UnbindFromVfio(LocationOf(pci_address, "unbind_vfio"));
    ThrowUnless(change);
    return change.driver;
}

}  // namespace tarsa300

// Programs built against 1.1.0 call find_cards@TARSA300_1.1, whose CardInfo had neither
// `access` nor `vfio_group`: a vector of that layout, from the same listing. Programs
// built since bind to the default version, find_cards@@TARSA300_1.2. Outside the
// namespace tarsa300, which the version script exports whole: only the versioned name
// below is exported.
namespace tarsa300_abi_1_1 {

struct CardInfo {
    std::string pci_address;
    std::uint16_t vendor_id = 0;
    std::uint16_t device_id = 0;
    std::size_t window_size = 0;
    bool usable = false;
    std::string reason;
    std::string driver;
    std::optional<pid_t> held_by;
};

[[gnu::visibility("default")]] std::vector<CardInfo> find_cards();
std::vector<CardInfo> find_cards() {
    std::vector<CardInfo> cards;
    for (auto& card : tarsa300::find_cards())
        cards.push_back({std::move(card.pci_address), card.vendor_id, card.device_id,
                         card.window_size, card.usable, std::move(card.reason),
                         std::move(card.driver), card.held_by});
    return cards;
}

}  // namespace tarsa300_abi_1_1

// The old layout's function under the name and version 1.1.0 exported.
__asm__(".symver _ZN16tarsa300_abi_1_110find_cardsEv, _ZN8tarsa30010find_cardsEv@TARSA300_1.1");
