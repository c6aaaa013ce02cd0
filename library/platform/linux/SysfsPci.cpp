// The PCI driver loader on Linux: the card is found by reading a sysfs PCI tree and
// its window BAR is mapped through the BAR's resource file (shared, read and write).
#include "platform/linux/SysfsPci.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Platform.h"

namespace platform::sysfs {
namespace {

constexpr uint64_t kIoResourceMem = 0x200;  // IORESOURCE_MEM in a resource line's flags
constexpr uint32_t kBarCount = 6;

std::string g_root = kDefaultRoot;
PciCardInfo g_info{};

struct Mapping {
    void* address = nullptr;
    size_t length = 0;
    int fd = -1;
};
Mapping g_mapping;

void ReleaseMapping() {
    if (g_mapping.address != nullptr) munmap(g_mapping.address, g_mapping.length);
    if (g_mapping.fd >= 0) close(g_mapping.fd);
    g_mapping = Mapping{};
}

std::optional<uint32_t> ReadHexFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || *end != '\0' || value > 0xFFFFFFFFUL) return std::nullopt;
    return static_cast<uint32_t>(value);
}

struct Bar {
    uint64_t start, end, flags;
};

std::vector<Bar> ReadResourceTable(const std::filesystem::path& path) {
    std::vector<Bar> bars;
    std::ifstream in(path);
    std::string line;
    while (bars.size() < kBarCount && std::getline(in, line)) {
        Bar bar{};
        if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &bar.start, &bar.end,
                        &bar.flags) != 3)
            break;
        bars.push_back(bar);
    }
    return bars;
}

std::optional<uint32_t> ParseLocation(const std::string& name) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 ||
        domain > 0xFFFF || bus > 0xFF || device > 0x1F || function > 7)
        return std::nullopt;
    return PackPciLocation(domain, bus, device, function);
}

}  // namespace

void SetRoot(const std::string& root) {
    g_root = root;
}
const std::string& Root() {
    return g_root;
}

std::string LocationName(uint32_t location) {
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", location >> 16, (location >> 8) & 0xFF,
                  (location >> 3) & 0x1F, location & 7);
    return name;
}

std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength) {
    std::error_code error;
    std::vector<std::filesystem::path> functions;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(root) / "devices", error))
        functions.push_back(entry.path());
    std::sort(functions.begin(), functions.end());

    uint32_t seen = 0;
    for (const auto& function : functions) {
        const auto location = ParseLocation(function.filename().string());
        if (!location || ReadHexFile(function / "vendor") != vendorId ||
            ReadHexFile(function / "device") != deviceId)
            continue;
        const auto bars = ReadResourceTable(function / "resource");
        for (uint32_t b = 0; b < bars.size(); ++b) {
            const Bar& bar = bars[b];
            if ((bar.flags & kIoResourceMem) == 0 || bar.end < bar.start ||
                bar.end - bar.start + 1 < minLength)
                continue;
            if (seen++ != index) break;
            PciCardInfo info{};
            info.vendorId = static_cast<uint16_t>(vendorId);
            info.deviceId = static_cast<uint16_t>(deviceId);
            info.index = index;
            info.location = *location;
            info.barSelect = b;
            return info;
        }
    }
    return std::nullopt;
}

}  // namespace platform::sysfs

namespace platform {

using namespace platform::sysfs;

int32_t LoadPCISysDrv() {
    ReleaseMapping();
    return 0;
}

const void* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index) {
    // The window is 16 KB; a card whose memory BAR is smaller is not ours.
    const auto info = FindCard(Root(), vendorId, deviceId, index, 0x4000);
    if (!info) return nullptr;
    g_info = *info;
    return &g_info;
}

int32_t SysPciTranslateAndMapBusAddress(uint32_t /*interfaceType*/, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length) {
    *mapped = 0;
    *translated = 0;
    ReleaseMapping();
    if (barSelect >= 6 || length == 0) return -1;
    const std::filesystem::path function =
        std::filesystem::path(Root()) / "devices" / LocationName(location);
    const auto bars = ReadResourceTable(function / "resource");
    if (barSelect < bars.size()) *translated = static_cast<uint32_t>(bars[barSelect].start);

    const std::string resource = (function / ("resource" + std::to_string(barSelect))).string();
    const int fd = open(resource.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st {};
    // A resource file reports the BAR's size; never map past its end.
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(length)) {
        close(fd);
        return -1;
    }
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {  // no permission, kernel lockdown
        close(fd);
        return -1;
    }
    g_mapping = Mapping{address, length, fd};
    *mapped = reinterpret_cast<uintptr_t>(address);
    return 0;
}

int32_t UnloadPCISysDrv() {
    ReleaseMapping();
    return 0;
}

}  // namespace platform
