// A small copy of a Linux system's files for the Linux loader, and a stand-in for the
// kernel's VFIO driver:
//   ROOT/sys/bus/pci/devices/ADDR/...   the sysfs tree the loader reads (its root is set)
//   ROOT/sys/bus/pci/drivers/DRIVER/    a driver a function is bound to (its unbind file)
//   ROOT/sys/kernel/security/lockdown   the kernel's lockdown level, when written
//   ROOT/dev/vfio/vfio, ROOT/dev/vfio/N the VFIO container and group files
#pragma once

#include <fcntl.h>
#include <linux/vfio.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/linux/SysfsPci.h"
#include "platform/linux/VfioPci.h"

namespace tarsa::test {

namespace fs = std::filesystem;

class FakeSystem {
  public:
    FakeSystem() {
        char pattern[] = "/tmp/tarsa-system-XXXXXX";
        root = mkdtemp(pattern);
        sysfs = root / "sys/bus/pci";
        vfio = root / "dev/vfio";
        fs::create_directories(sysfs / "devices");
        fs::create_directories(sysfs / "drivers");
        fs::create_directories(root / "sys/kernel/security");
        fs::create_directories(vfio);
        Write(sysfs / "drivers_probe", "");
        platform::sysfs::SetRoot(sysfs.string());
    }
    ~FakeSystem() {
        platform::sysfs::ClearRoot();
        fs::remove_all(root);
    }
    FakeSystem(const FakeSystem&) = delete;
    FakeSystem& operator=(const FakeSystem&) = delete;

    // A function with a small I/O BAR 0 and the 16 KB window in BAR 2 (and the eHMI
    // window in BAR 3), each with its resource file of the BAR's length; the window
    // file's first byte is `tag`.
    fs::path AddFunction(const std::string& name, uint32_t vendor, uint32_t device,
                         bool ehmi = false, uint8_t tag = 0) {
        const fs::path dir = sysfs / "devices" / name;
        fs::create_directories(dir);
        Write(dir / "vendor", Hex(vendor, 4) + "\n");
        Write(dir / "device", Hex(device, 4) + "\n");
        std::string table =
            "0x000000000000e000 0x000000000000e0ff 0x0000000000040101\n"
            "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
            "0x00000000fe000000 0x00000000fe003fff 0x0000000000040200\n";
        table += ehmi ? "0x00000000fe004000 0x00000000fe007fff 0x0000000000040200\n"
                      : "0x0000000000000000 0x0000000000000000 0x0000000000000000\n";
        Write(dir / "resource", table);
        for (const char* bar : {"resource2", "resource3"}) {
            if (!ehmi && std::strcmp(bar, "resource3") == 0) continue;
            std::ofstream(dir / bar).close();
            fs::resize_file(dir / bar, 16384);
        }
        std::fstream(dir / "resource2", std::ios::in | std::ios::out | std::ios::binary)
            .put(static_cast<char>(tag));
        return dir;
    }

    fs::path Function(const std::string& name) const { return sysfs / "devices" / name; }

    // Binds the function to `driver`, as the kernel shows it: a driver link to the
    // driver's folder, which has an unbind file.
    void BindTo(const std::string& name, const std::string& driver) {
        const fs::path folder = sysfs / "drivers" / driver;
        fs::create_directories(folder);
        if (!fs::exists(folder / "unbind")) Write(folder / "unbind", "");
        fs::remove(Function(name) / "driver");
        fs::create_directory_symlink(folder, Function(name) / "driver");
    }

    // Puts the function into IOMMU group `group`, whose file /dev/vfio/N is there.
    void SetGroup(const std::string& name, uint32_t group) {
        fs::create_directory_symlink("../../../../kernel/iommu_groups/" + std::to_string(group),
                                     Function(name) / "iommu_group");
        Write(vfio / "vfio", "");
        Write(GroupFile(group), "");
    }
    fs::path GroupFile(uint32_t group) const { return vfio / std::to_string(group); }

    // The first 64 bytes of the function's config space: ids and command word.
    void SetConfig(const std::string& name, uint16_t vendor, uint16_t device, uint16_t command) {
        std::array<char, 64> bytes{};
        const uint16_t words[] = {vendor, device, command};
        for (size_t i = 0; i < 3; ++i) {
            bytes[2 * i] = static_cast<char>(words[i] & 0xFF);
            bytes[2 * i + 1] = static_cast<char>(words[i] >> 8);
        }
        std::ofstream(Function(name) / "config", std::ios::binary).write(bytes.data(), 64);
    }

    void SetLockdown(const std::string& text) {
        Write(root / "sys/kernel/security/lockdown", text + "\n");
    }

    static std::string Read(const fs::path& path) {
        std::ifstream file(path);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    static void Write(const fs::path& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static std::string Hex(uint64_t value, int digits) {
        char text[32];
        std::snprintf(text, sizeof text, "0x%0*llx", digits,
                      static_cast<unsigned long long>(value));
        return text;
    }

    fs::path root, sysfs, vfio;
};

// The kernel's VFIO driver for one function, as the loader sees it through its calls:
// the container and group files are the fake system's (the group taken with an
// exclusive flock, so that a second open, in this process or another, fails with
// EBUSY as the kernel's does), the device's regions are memory files, each at the
// offset vfio-pci gives region N (N << 40). Every call is logged.
class FakeVfio : public platform::vfio::Kernel {
  public:
    static constexpr uint32_t kMappable =
        VFIO_REGION_INFO_FLAG_READ | VFIO_REGION_INFO_FLAG_WRITE | VFIO_REGION_INFO_FLAG_MMAP;

    FakeVfio(const FakeSystem& system, std::string device, uint32_t group)
        : container_((system.vfio / "vfio").string()),
          group_(system.GroupFile(group).string()),
          device_(std::move(device)) {
        platform::vfio::SetKernel(this);
    }
    ~FakeVfio() override {
        platform::vfio::SetKernel(nullptr);
        for (auto& [index, region] : regions_) {
            munmap(region.view, region.size);
            close(region.fd);
        }
    }

    // Region `index` (a BAR) of `size` bytes; its bytes as the card sees them.
    uint8_t* AddRegion(uint32_t index, uint32_t size, uint32_t flags = kMappable) {
        Region& r = regions_[index];
        r.fd = memfd_create("fake-vfio-region", MFD_CLOEXEC);
        if (ftruncate(r.fd, size) != 0) std::abort();
        r.size = size;
        r.flags = flags;
        r.view =
            static_cast<uint8_t*>(mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, r.fd, 0));
        return r.view;
    }

    int Open(const char* path, int flags) override {
        opened.push_back({path, flags});
        const bool group = path == group_;
        log.push_back(group ? "open group" : path == container_ ? "open container" : "open ?");
        if (group && groupDenied) {
            errno = EACCES;
            return -1;
        }
        const int fd = ::open(path, flags);
        if (fd >= 0 && group && flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            errno = EBUSY;
            return -1;
        }
        if (fd >= 0) kinds_[fd] = group ? "group" : "container";
        return fd;
    }

    int Ioctl(int fd, unsigned long request, void* argument) override {
        switch (request) {
            case VFIO_GET_API_VERSION:
                log.push_back("api version");
                return VFIO_API_VERSION;
            case VFIO_CHECK_EXTENSION:
                log.push_back("check extension " + Number(argument));
                return reinterpret_cast<uintptr_t>(argument) == VFIO_TYPE1_IOMMU ? 1 : 0;
            case VFIO_GROUP_GET_STATUS: {
                log.push_back("group status");
                auto* status = static_cast<vfio_group_status*>(argument);
                status->flags = viable ? VFIO_GROUP_FLAGS_VIABLE : 0;
                return 0;
            }
            case VFIO_GROUP_SET_CONTAINER:
                log.push_back(std::string("set container") +
                              (kinds_[*static_cast<int*>(argument)] == "container" ? "" : " ?"));
                return 0;
            case VFIO_SET_IOMMU:
                log.push_back("set iommu " + Number(argument));
                return 0;
            case VFIO_GROUP_GET_DEVICE_FD: {
                const std::string name = static_cast<const char*>(argument);
                log.push_back("get device " + name);
                if (name != device_) {
                    errno = ENODEV;
                    return -1;
                }
                // Without close-on-exec: the loader sets it.
                const int device = ::open("/dev/null", O_RDWR);
                kinds_[device] = "device";
                return device;
            }
            case VFIO_DEVICE_GET_REGION_INFO: {
                auto* info = static_cast<vfio_region_info*>(argument);
                log.push_back("region info " + std::to_string(info->index));
                const auto r = regions_.find(info->index);
                info->offset = uint64_t{info->index} << 40;
                info->size = r == regions_.end() ? 0 : r->second.size;
                info->flags = r == regions_.end() ? 0 : r->second.flags;
                return 0;
            }
            case VFIO_GROUP_UNSET_CONTAINER:
                log.push_back("unset container");
                return 0;
            default:
                log.push_back("ioctl " + std::to_string(request) + " on " + kinds_[fd]);
                errno = ENOTTY;
                return -1;
        }
    }

    void* Map(size_t length, int protection, int fd, uint64_t offset) override {
        const uint32_t index = static_cast<uint32_t>(offset >> 40);
        log.push_back("map " + std::to_string(length) + " of region " + std::to_string(index) +
                      ((protection & PROT_WRITE) != 0 ? " read-write" : " read-only") +
                      (kinds_[fd] == "device" ? "" : " ?"));
        const auto r = regions_.find(index);
        if (r == regions_.end() || (offset & ((uint64_t{1} << 40) - 1)) != 0) {
            errno = EINVAL;
            return MAP_FAILED;
        }
        return ::mmap(nullptr, length, protection, MAP_SHARED, r->second.fd, 0);
    }

    int Unmap(void* address, size_t length) override {
        log.push_back("unmap " + std::to_string(length));
        return ::munmap(address, length);
    }

    int Close(int fd) override {
        log.push_back("close " + kinds_[fd]);
        kinds_.erase(fd);
        return ::close(fd);
    }

    // The descriptors the loader holds now, by kind.
    std::map<int, std::string> Held() const { return kinds_; }

    struct Opened {
        std::string path;
        int flags;
    };
    std::vector<Opened> opened;
    std::vector<std::string> log;
    bool viable = true;
    bool groupDenied = false;  // as for a user without access to the group file

  private:
    static std::string Number(void* argument) {
        return std::to_string(reinterpret_cast<uintptr_t>(argument));
    }
    struct Region {
        int fd = -1;
        uint32_t size = 0;
        uint32_t flags = 0;
        uint8_t* view = nullptr;
    };
    std::string container_, group_, device_;
    std::map<uint32_t, Region> regions_;
    std::map<int, std::string> kinds_;
};

}  // namespace tarsa::test
