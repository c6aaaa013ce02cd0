// Card discovery and BAR mapping through a sysfs PCI tree. The root is a parameter so
// tests can run the real code on a small fake tree, and so that a simulated card
// (tools/tarsa-sim) can stand in for the real one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
    None,             // a card was found
    NoTree,           // <root>/devices cannot be read
    NoFunction,       // no function with the vendor and device id
    Unreadable,       // a function whose vendor or device file cannot be read as one
    ServerGone,       // functions with the ids, but a simulated card whose server no longer runs
    NoResourceTable,  // functions with the ids, but their resource file cannot be read
    BarTooSmall,      // functions with the ids, but none with a memory BAR of minLength bytes
};

struct CardSearch {
    std::optional<PciCardInfo> card;
    Miss miss = Miss::None;
    // The directory or function the miss is about; for Unreadable and NoResourceTable
    // the line on the file.
    std::string detail;
};

// The `index`-th function under <root>/devices whose vendor and device files match,
// in name order; its memory BAR of at least `minLength` bytes selected. A simulated
// card whose server no longer runs is passed over, as a card that was removed.
CardSearch SearchCard(const std::string& root, uint32_t vendorId, uint32_t deviceId, uint32_t index,
                      uint32_t minLength);
std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength);

// One function of the listing: what a user needs to know to tell whether the library
// can open it, and if not, why not.
struct ListedFunction {
    std::string pciAddress;  // "dddd:bb:dd.f"
    uint32_t deviceId = 0;   // 0 when the function's ids could not be read
    // Length of the BAR that holds the window; when no memory BAR is long enough, the
    // longest memory BAR's (0 when there is none).
    uint64_t windowSize = 0;
    bool usable = false;  // the library finds and maps it
    std::string reason;   // why not, in one line, when not usable
    std::string driver;   // the kernel driver bound to the function, empty when none
    // The process holding the card's claim (an exclusive flock on the window BAR's
    // resource file), when one is listed in /proc/locks.
    std::optional<int32_t> heldBy;
};

struct FunctionListing {
    std::vector<ListedFunction> functions;
    std::string treeError;  // "<root>/devices: ..." when the tree cannot be read
};

// Every function under <root>/devices with `vendorId` and one of `deviceIds`, in the
// order discovery tries them (by device id in the order given, then by name), each
// checked as the library's discovery and mapping check it: a memory BAR of `minLength`
// bytes or more, its resource file (and that of a second such BAR) a regular file of
// the BAR's length that this user may open for reading and writing and map, and, for a
// simulated card, its server still running. Functions whose vendor or device file
// cannot be read (no permission, not a regular file) follow, with device id 0: they may
// be cards too.
FunctionListing ListFunctions(const std::string& root, uint32_t vendorId,
                              const std::vector<uint32_t>& deviceIds, uint32_t minLength);

// The card's functions under Root(): its vendor id and its device ids in their order
// (PciIds.h), a 16 KB window, as the library's discovery looks for them.
FunctionListing ListCards();

}  // namespace platform::sysfs
