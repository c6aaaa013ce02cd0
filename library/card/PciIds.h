// The ids the card answers with on the PCI bus. The library's discovery, both platforms'
// loaders, the simulated card and tarsa-sim take them from here; Tarsa300.hpp gives users
// the same two facts as pci_vendor_id and pci_device_ids.
#pragma once

#include <array>
#include <cstdint>

namespace tarsa::pci {

constexpr uint16_t kVendorId = 0x11D4;
// The card's two revisions, in the order the open looks for them: a 0x1536 card is
// taken only when there is no 0x1535 card.
constexpr std::array<uint16_t, 2> kDeviceIds{0x1535, 0x1536};

}  // namespace tarsa::pci
