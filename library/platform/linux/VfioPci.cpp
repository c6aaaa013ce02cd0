// The VFIO path of the Linux loader: container, group, device file, and each BAR mapped
// as a region of the device file. One process holds a card's group once; the card's
// further windows (the eHMI window) share it.
#include "platform/linux/VfioPci.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace platform::vfio {

int Kernel::Open(const char* path, int flags) {
    return ::open(path, flags);
}
int Kernel::Ioctl(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}
void* Kernel::Map(size_t length, int protection, int fd, uint64_t offset) {
    // mmap64: a 32-bit build's off_t would cut the region's offset.
    return ::mmap64(nullptr, length, protection, MAP_SHARED, fd, static_cast<off64_t>(offset));
}
int Kernel::Unmap(void* address, size_t length) {
    return ::munmap(address, length);
}
int Kernel::Close(int fd) {
    return ::close(fd);
}

namespace {

Kernel g_system;
std::atomic<Kernel*> g_kernel{&g_system};

Kernel& System() {
    return *g_kernel.load();
}

// A card whose group this process holds open, and the windows mapped from it.
struct OpenDevice {
    uint32_t location = 0;
    int container = -1;
    int group = -1;
    bool joined = false;  // the group is in the container
    int device = -1;
    struct Window {
        uintptr_t address;
        bool claimed;  // a writing mapping: the card's claim in this process
    };
    std::vector<Window> windows;

    bool HasWriter() const {
        return std::any_of(windows.begin(), windows.end(),
                           [](const Window& w) { return w.claimed; });
    }
};

// The cards of this process that are open through VFIO; several Cards on several
// threads may map and release at once.
std::mutex g_lock;
std::vector<OpenDevice> g_devices;

// The argument of the two ioctls that take a number rather than a pointer.
void* Number(unsigned long value) {
    return reinterpret_cast<void*>(value);
}

std::string CannotOpen(const std::string& path, int error) {
    switch (error) {
        case ENOENT:
            return path + " does not exist";
        case EACCES:
        case EPERM:
            return "permission denied on " + path;
        default:
            return "cannot open " + path + ": " + std::strerror(error);
    }
}

// In reverse order of opening; a group leaves the container before it closes.
void CloseDevice(OpenDevice& d) {
    if (d.device >= 0) System().Close(d.device);
    if (d.joined) System().Ioctl(d.group, VFIO_GROUP_UNSET_CONTAINER, nullptr);
    if (d.group >= 0) System().Close(d.group);
    if (d.container >= 0) System().Close(d.container);
    d = OpenDevice{};
}

bool OpenDeviceOf(const BarRequest& r, OpenDevice& d, MapClaim& claim, std::string& why) {
    d.location = r.location;
    const std::string containerPath = r.deviceFolder + "/" + kContainerFile;
    const std::string groupPath = r.deviceFolder + "/" + std::to_string(r.group);
    const std::string name = PciLocationName(r.location);

    d.container = System().Open(containerPath.c_str(), O_RDWR | O_CLOEXEC);
    if (d.container < 0) {
        why = CannotOpen(containerPath, errno) +
              (errno == ENOENT ? " (the vfio-pci module is not loaded)" : "");
        return false;
    }
    if (System().Ioctl(d.container, VFIO_GET_API_VERSION, nullptr) != VFIO_API_VERSION ||
        System().Ioctl(d.container, VFIO_CHECK_EXTENSION, Number(VFIO_TYPE1_IOMMU)) <= 0) {
        why = containerPath + ": the kernel's VFIO offers no type 1 IOMMU";
        return false;
    }
    d.group = System().Open(groupPath.c_str(), O_RDWR | O_CLOEXEC);
    if (d.group < 0) {
        if (errno == EBUSY) {
            claim.held = true;
            claim.holder = GroupHolder(groupPath);
            why = name + " is held: " + groupPath + " is open in another program";
        } else {
            const bool denied = errno == EACCES || errno == EPERM;
            why = CannotOpen(groupPath, errno) +
                  (denied ? " (the udev rule 70-tarsa300-vfio.rules gives it to the group tarsa)"
                          : "");
        }
        return false;
    }
    vfio_group_status status{};
    status.argsz = sizeof status;
    if (System().Ioctl(d.group, VFIO_GROUP_GET_STATUS, &status) != 0 ||
        (status.flags & VFIO_GROUP_FLAGS_VIABLE) == 0) {
        why = "IOMMU group " + std::to_string(r.group) + " of " + name +
              " is not usable: every function in it must be bound to vfio-pci or to no driver "
              "(/sys/kernel/iommu_groups/" +
              std::to_string(r.group) + "/devices)";
        return false;
    }
    if (System().Ioctl(d.group, VFIO_GROUP_SET_CONTAINER, &d.container) != 0) {
        why = "cannot add " + groupPath + " to a VFIO container: " + std::strerror(errno);
        return false;
    }
    d.joined = true;
    if (System().Ioctl(d.container, VFIO_SET_IOMMU, Number(VFIO_TYPE1_IOMMU)) != 0) {
        why = "cannot give the VFIO container of " + name +
              " the type 1 IOMMU: " + std::strerror(errno);
        return false;
    }
    std::string deviceName = name;
    d.device = System().Ioctl(d.group, VFIO_GROUP_GET_DEVICE_FD, deviceName.data());
    if (d.device < 0) {
        why = "cannot get " + name + " from " + groupPath + ": " + std::strerror(errno);
        return false;
    }
    // The kernel hands the device's file out close-on-exec already; a program that
    // runs another must never pass the card on to it.
    fcntl(d.device, F_SETFD, FD_CLOEXEC);
    return true;
}

// Maps the request's BAR from the open device; 0 and `why` when it cannot.
uintptr_t MapRegion(const OpenDevice& d, const BarRequest& r, std::string& why) {
    const std::string where = "BAR " + std::to_string(r.bar) + " of " + PciLocationName(r.location);
    vfio_region_info region{};
    region.argsz = sizeof region;
    region.index = r.bar;
    if (System().Ioctl(d.device, VFIO_DEVICE_GET_REGION_INFO, &region) != 0) {
        why = "no VFIO region for " + where + ": " + std::strerror(errno);
        return 0;
    }
    const bool readOnly = r.access == MapAccess::ReadOnly;
    const uint32_t needed = VFIO_REGION_INFO_FLAG_MMAP | VFIO_REGION_INFO_FLAG_READ |
                            (readOnly ? 0 : VFIO_REGION_INFO_FLAG_WRITE);
    if ((region.flags & needed) != needed || region.size < r.length) {
        why = where + " cannot be mapped through VFIO (its region is " +
              std::to_string(region.size) + " bytes" +
              ((region.flags & VFIO_REGION_INFO_FLAG_MMAP) == 0 ? ", not mappable)" : ")");
        return 0;
    }
    void* address = System().Map(r.length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, d.device,
                                 region.offset);
    if (address == MAP_FAILED) {
        why = "cannot map " + where + " through VFIO: " + std::strerror(errno);
        return 0;
    }
    return reinterpret_cast<uintptr_t>(address);
}

}  // namespace

void SetKernel(Kernel* kernel) {
    g_kernel.store(kernel != nullptr ? kernel : &g_system);
}

std::optional<uint32_t> GroupOf(const std::filesystem::path& function) {
    std::error_code error;
    const std::string name =
        std::filesystem::read_symlink(function / "iommu_group", error).filename().string();
    if (error || name.empty() || name.size() > 9 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
}

int32_t GroupHolder(const std::string& groupFile) {
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return 0;
    int32_t holder = 0;
    while (holder == 0) {
        const dirent* process = readdir(proc);
        if (process == nullptr) break;
        const char* pid = process->d_name;
        if (*pid < '1' || *pid > '9') continue;
        const std::string fds = std::string("/proc/") + pid + "/fd";
        DIR* dir = opendir(fds.c_str());  // another user's: refused, passed over
        if (dir == nullptr) continue;
        while (const dirent* fd = readdir(dir)) {
            if (fd->d_name[0] == '.') continue;
            char target[4096];
            const ssize_t n = readlink((fds + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            if (n <= 0 || static_cast<size_t>(n) != groupFile.size() ||
                groupFile.compare(0, groupFile.size(), target, static_cast<size_t>(n)) != 0)
                continue;
            holder = static_cast<int32_t>(std::strtol(pid, nullptr, 10));
            break;
        }
        closedir(dir);
    }
    closedir(proc);
    return holder;
}

bool MapBar(const BarRequest& request, PciMapping& mapping, MapClaim& claim, std::string& why,
            std::string& note) {
    mapping = PciMapping{};
    const std::lock_guard<std::mutex> lock(g_lock);
    auto open = std::find_if(g_devices.begin(), g_devices.end(),
                             [&](const OpenDevice& d) { return d.location == request.location; });
    bool claims = request.access == MapAccess::Exclusive || request.access == MapAccess::Shared;
    if (open != g_devices.end()) {
        // The group is this process's already: the claim is settled here, as between
        // two opens of one resource file.
        if (claims && open->HasWriter()) {
            const std::string name = PciLocationName(request.location);
            if (request.access == MapAccess::Exclusive) {
                claim.held = true;
                claim.holder = static_cast<int32_t>(getpid());
                why = name + " is held by another open of this program";
                return false;
            }
            note = name + " is held by another open of this program; opened without the claim";
            claims = false;
        }
        const uintptr_t address = MapRegion(*open, request, why);
        if (address == 0) return false;
        open->windows.push_back({address, claims});
        mapping = PciMapping{address, request.length, open->device};
        return true;
    }
    OpenDevice d;
    if (!OpenDeviceOf(request, d, claim, why)) {
        const int error = errno;
        CloseDevice(d);
        errno = error;
        return false;
    }
    const uintptr_t address = MapRegion(d, request, why);
    if (address == 0) {
        CloseDevice(d);
        return false;
    }
    d.windows.push_back({address, claims});
    mapping = PciMapping{address, request.length, d.device};
    g_devices.push_back(d);
    return true;
}

bool Release(PciMapping& mapping) {
    const std::lock_guard<std::mutex> lock(g_lock);
    for (auto open = g_devices.begin(); open != g_devices.end(); ++open) {
        if (open->device != mapping.token) continue;
        auto window =
            std::find_if(open->windows.begin(), open->windows.end(),
                         [&](const OpenDevice::Window& w) { return w.address == mapping.address; });
        if (window == open->windows.end()) return false;
        System().Unmap(reinterpret_cast<void*>(mapping.address), mapping.length);
        open->windows.erase(window);
        if (open->windows.empty()) {
            CloseDevice(*open);
            g_devices.erase(open);
        }
        mapping = PciMapping{};
        return true;
    }
    return false;
}

bool Made(const PciMapping& mapping) {
    const std::lock_guard<std::mutex> lock(g_lock);
    return std::any_of(g_devices.begin(), g_devices.end(),
                       [&](const OpenDevice& d) { return d.device == mapping.token; });
}

}  // namespace platform::vfio
