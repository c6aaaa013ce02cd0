// Card discovery and BAR mapping through a sysfs PCI tree. The root is a parameter so
// tests can run the real code on a small fake tree, and so that a simulated card
// (tools/tarsa-sim) can stand in for the real one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PciCardInfo.h"

namespace platform::sysfs {

constexpr const char* kDefaultRoot = "/sys/bus/pci";
// Names another tree to read instead of kDefaultRoot. Read with secure_getenv, so a
// set-uid or set-gid program always reads the system's tree.
constexpr const char* kRootVariable = "TARSA300_SYSFS_ROOT";

// Root of the tree the loader calls use: the one SetRoot gave, else
// $TARSA300_SYSFS_ROOT when it is set and not empty, else kDefaultRoot.
void SetRoot(const std::string& root);
// Forgets a root given by SetRoot: the environment decides again.
void ClearRoot();
std::string Root();

// Why a search found no card.
enum class Miss {
    None,         // a card was found
    NoTree,       // <root>/devices cannot be read
    NoFunction,   // no function with the vendor and device id
    BarTooSmall,  // functions with the ids, but none with a memory BAR of minLength bytes
};

struct CardSearch {
    std::optional<PciCardInfo> card;
    Miss miss = Miss::None;
    std::string detail;  // the directory or function the miss is about
};

// The `index`-th function under <root>/devices whose vendor and device files match,
// in name order; its memory BAR of at least `minLength` bytes selected.
CardSearch SearchCard(const std::string& root, uint32_t vendorId, uint32_t deviceId, uint32_t index,
                      uint32_t minLength);
std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength);

// The sysfs directory name ("dddd:bb:dd.f") of a packed location.
std::string LocationName(uint32_t location);

}  // namespace platform::sysfs
