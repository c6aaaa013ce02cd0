// The cards on the PCI bus, read from the sysfs tree the library's loader reads
// ($TARSA300_SYSFS_ROOT, else /sys/bus/pci), and whether their window can be mapped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarsa::tool {

constexpr uint16_t kVendorId = 0x11D4;
constexpr uint16_t kDeviceIds[] = {0x1535, 0x1536};
constexpr uint64_t kWindowSize = 0x4000;

struct PciCard {
    std::string address;  // "dddd:bb:dd.f"
    std::string path;     // the function's sysfs directory
    uint16_t device = 0;
    int bar = -1;  // the first memory BAR of at least 16 KB: the window
    uint64_t barStart = 0;
    uint64_t barSize = 0;
    int secondBar = -1;  // a further such BAR (the eHMI window of a card that has one)
    bool mappable = false;
    std::string why;  // why not, when not
    std::string ResourcePath(int barNumber) const;
};

std::string SysfsRoot();
// Cards in the order the library's discovery tries them: device 0x1535 in name order,
// then 0x1536. Each probed for mapping.
std::vector<PciCard> FindCards();

}  // namespace tarsa::tool
