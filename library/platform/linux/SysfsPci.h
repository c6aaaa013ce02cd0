// Card discovery and BAR mapping through a sysfs PCI tree. The root is a parameter so
// tests can run the real code on a small fake tree.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PciCardInfo.h"

namespace platform::sysfs {

constexpr const char* kDefaultRoot = "/sys/bus/pci";

// Root of the tree the loader calls use; kDefaultRoot unless a test changes it.
void SetRoot(const std::string& root);
const std::string& Root();

// The `index`-th function under <root>/devices whose vendor and device files match,
// in name order; its memory BAR of at least `minLength` bytes selected.
std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength);

// The sysfs directory name ("dddd:bb:dd.f") of a packed location.
std::string LocationName(uint32_t location);

}  // namespace platform::sysfs
