// Mapping the card's BARs through VFIO, for a PCI function bound to vfio-pci: the way
// to the card on a kernel that is locked down (Secure Boot), where mapping a sysfs
// resource file is refused, and the way to give a program the card without root (the
// group file /dev/vfio/N belongs to a group) and behind the IOMMU.
//
// A function is reached through a container (/dev/vfio/vfio) and its IOMMU group
// (/dev/vfio/N, N from the function's iommu_group link): the group joins the container,
// the container takes the type 1 IOMMU, the group hands out the device's file, and each
// BAR is a region of that file, mapped at the offset its region info gives. The kernel
// lets one open file of the group exist at a time: while one process has it open,
// every other process's open fails with EBUSY, whatever it wants to do with the card.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/Platform.h"

namespace platform::vfio {

// The kernel driver through which the card is reached on this path.
constexpr const char* kDriver = "vfio-pci";
constexpr const char* kContainerFile = "vfio";  // in the VFIO device folder

// The kernel calls of the VFIO path, so that tests can stand in for the kernel's VFIO
// driver. By default the system's own.
class Kernel {
  public:
    virtual ~Kernel() = default;
    virtual int Open(const char* path, int flags);
    virtual int Ioctl(int fd, unsigned long request, void* argument);
    // `offset` is 64 bits wide in every build: vfio-pci puts region N at N << 40.
    virtual void* Map(size_t length, int protection, int fd, uint64_t offset);
    virtual int Unmap(void* address, size_t length);
    virtual int Close(int fd);
};
// Makes `kernel` answer the calls (null: the system's again). For tests.
void SetKernel(Kernel* kernel);

// The function's IOMMU group, the number its iommu_group link ends in; none when the
// function has none (no IOMMU, or the IOMMU is off).
std::optional<uint32_t> GroupOf(const std::filesystem::path& function);

// The process that has `groupFile` (/dev/vfio/N) open, found from the /proc/PID/fd
// links of the processes this user may look into, opening nothing; 0 when none is.
int32_t GroupHolder(const std::string& groupFile);

// What mapping one BAR needs to know.
struct BarRequest {
    std::string deviceFolder;  // where the container and group files are: /dev/vfio
    uint32_t group = 0;
    uint32_t location = 0;  // PackPciLocation
    uint32_t bar = 0;
    uint32_t length = 0;
    MapAccess access = MapAccess::Shared;
};

// Maps `length` bytes of the BAR into the process. One process opens a card's group
// once: a further mapping of the same card shares what the first opened. true with
// `mapping` filled; false with `why` (one line), and `claim` filled when the group is
// held: by another process (which the kernel refuses for every kind of access), or,
// for an Exclusive mapping, by a writing mapping of this process. `note` receives a
// line for the debug output when a Shared mapping goes on beside this process's writer.
bool MapBar(const BarRequest& request, PciMapping& mapping, MapClaim& claim, std::string& why,
            std::string& note);

// Releases a mapping that MapBar made, and with the card's last mapping the device, the
// group and the container, in reverse order. false (and nothing done) when `mapping`
// is not one of them.
bool Release(PciMapping& mapping);

// Whether `mapping` is one that MapBar made (its token is then a VFIO device file).
bool Made(const PciMapping& mapping);

}  // namespace platform::vfio
