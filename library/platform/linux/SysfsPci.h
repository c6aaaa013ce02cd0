// Card discovery and BAR mapping through a sysfs PCI tree. The root is a parameter so
// tests can run the real code on a small fake tree, and so that a simulated card
// (tools/tarsa-sim) can stand in for the real one. A function bound to vfio-pci is
// mapped through VFIO (VfioPci.h), any other through its sysfs resource files.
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

// The system a sysfs tree belongs to, for the files outside the tree that the loader
// reads (/sys/kernel/security/lockdown, /dev/vfio): "" for the tree at /sys/bus/pci,
// PREFIX for a tree at PREFIX/sys/bus/pci (a test's copy of a system), none for any
// other tree (a simulated card's).
std::optional<std::string> SystemPrefix(const std::string& root);

// One vendor and device id.
struct PciId {
    uint32_t vendor = 0;
    uint32_t device = 0;
};
// Ids of functions that discovery takes for the card, after the card's own: a device
// that stands in for it (a virtual machine's shared-memory device) or an OEM variant.
// "VVVV:DDDD[,VVVV:DDDD...]", four hex digits each. Read with secure_getenv, so a
// set-uid or set-gid program never reads it.
constexpr const char* kPciIdsVariable = "TARSA300_PCI_IDS";
// The ids of such a list; none and `error` (one line naming the variable) when it is
// malformed, so that no part of it is used.
std::optional<std::vector<PciId>> ParsePciIds(const std::string& text, std::string& error);
// The ids $TARSA300_PCI_IDS names; empty when it is unset or empty.
std::optional<std::vector<PciId>> StandInIds(std::string& error);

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

// The `index`-th function under <root>/devices whose vendor and device files match one
// of `ids`: those of the first id in name order, then those of the next; its memory BAR
// of at least `minLength` bytes selected. A simulated card whose server no longer runs
// is passed over, as a card that was removed.
CardSearch SearchCard(const std::string& root, const std::vector<PciId>& ids, uint32_t index,
                      uint32_t minLength);
CardSearch SearchCard(const std::string& root, uint32_t vendorId, uint32_t deviceId, uint32_t index,
                      uint32_t minLength);
std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength);

// One function of the listing: what a user needs to know to tell whether the library
// can open it, and if not, why not.
struct ListedFunction {
    std::string pciAddress;  // "dddd:bb:dd.f"
    uint32_t vendorId = 0;   // 0 when the function's ids could not be read
    uint32_t deviceId = 0;
    // Length of the BAR that holds the window; when no memory BAR is long enough, the
    // longest memory BAR's (0 when there is none).
    uint64_t windowSize = 0;
    bool usable = false;  // the library finds and maps it
    std::string reason;   // why not, in one line, when not usable
    std::string driver;   // the kernel driver bound to the function, empty when none
    bool vfio = false;    // mapped through VFIO (bound to vfio-pci), else through sysfs
    std::optional<uint32_t> vfioGroup;  // its IOMMU group (/dev/vfio/N), on the VFIO path
    // The process holding the card's claim: on the sysfs path an exclusive flock on the
    // window BAR's resource file, listed in /proc/locks; on the VFIO path the group's
    // file open, found from the /proc/PID/fd links this user may read.
    std::optional<int32_t> heldBy;
};

struct FunctionListing {
    std::vector<ListedFunction> functions;
    // Why nothing could be listed: "<root>/devices: ..." when the tree cannot be read,
    // or the line on a malformed TARSA300_PCI_IDS.
    std::string error;
};

// Every function under <root>/devices with one of `ids`, in the order discovery tries
// them (by id in the order given, then by name), each checked as the library's
// discovery and mapping check it: a memory BAR of `minLength` bytes or more; on the
// sysfs path its resource file (and that of a second such BAR) a regular file of the
// BAR's length that this user may open for reading and writing and map, the function's
// memory decoding on, and, for a simulated card, its server still running; on the VFIO
// path an IOMMU group whose files this user may open and that no other process holds.
// Functions whose vendor or device file cannot be read (no permission, not a regular
// file) follow, with ids 0: they may be cards too.
FunctionListing ListFunctions(const std::string& root, const std::vector<PciId>& ids,
                              uint32_t minLength);
FunctionListing ListFunctions(const std::string& root, uint32_t vendorId,
                              const std::vector<uint32_t>& deviceIds, uint32_t minLength);

// The card's functions under Root(): its vendor id and its device ids in their order
// (PciIds.h), then those of $TARSA300_PCI_IDS, a 16 KB window, as the library's
// discovery looks for them.
FunctionListing ListCards();

// ---- Handing a function to vfio-pci (as root), as dpdk-devbind and driverctl do ----

struct DriverChange {
    std::string error;  // empty when done; else one line on why nothing (more) was done
    std::string previousDriver;
    std::string driver;  // the driver bound afterwards, empty when none
    std::optional<uint32_t> vfioGroup;
};

// Binds the card's function at `location` to vfio-pci: its driver_override set, the
// driver it has unbound, the kernel's probe asked. Only a function discovery takes for
// the card; none without an IOMMU group (vfio-pci cannot take it), the error saying
// what to do for the IOMMU.
DriverChange BindToVfio(uint32_t location);
// Gives the function back: unbound from vfio-pci, driver_override cleared, the kernel's
// probe asked (a kernel driver that wants it takes it; the card has none).
DriverChange UnbindFromVfio(uint32_t location);

}  // namespace platform::sysfs
