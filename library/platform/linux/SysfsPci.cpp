// The PCI driver loader on Linux: the card is found by reading a sysfs PCI tree and
// its window BAR is mapped through the BAR's resource file (shared, read and write).
// When discovery fails, the debug output says why: the open only reports -6.
#include "platform/linux/SysfsPci.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/Platform.h"

namespace platform::sysfs {
namespace {

constexpr uint64_t kIoResourceMem = 0x200;  // IORESOURCE_MEM in a resource line's flags
constexpr uint32_t kBarCount = 6;

constexpr uint32_t kWindowLength = 0x4000;
// The library asks for a 0x1535 card first and for a 0x1536 card only when there is
// none: a miss on the second query is a failed discovery.
constexpr uint32_t kFirstDeviceId = 0x1535;
constexpr uint32_t kLastDeviceId = 0x1536;

std::optional<std::string> g_root;
// The record of the last card found, and what the query for the first device id
// missed (for the message if the second misses too): per thread, so that cards can be
// looked for on several threads at once.
thread_local PciCardInfo g_info{};
thread_local CardSearch g_firstMiss;

// Each mapping holds its resource file open for as long as it lasts.
void ReleaseMapping(PciMapping& mapping) {
    if (mapping.address != 0) munmap(reinterpret_cast<void*>(mapping.address), mapping.length);
    if (mapping.token >= 0) close(mapping.token);
    mapping = PciMapping{};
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
void ClearRoot() {
    g_root.reset();
}
std::string Root() {
    if (g_root) return *g_root;
    const char* fromEnvironment = secure_getenv(kRootVariable);
    if (fromEnvironment != nullptr && *fromEnvironment != '\0') return fromEnvironment;
    return kDefaultRoot;
}

std::string LocationName(uint32_t location) {
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", location >> 16, (location >> 8) & 0xFF,
                  (location >> 3) & 0x1F, location & 7);
    return name;
}

CardSearch SearchCard(const std::string& root, uint32_t vendorId, uint32_t deviceId, uint32_t index,
                      uint32_t minLength) {
    CardSearch search;
    const std::filesystem::path devices = std::filesystem::path(root) / "devices";
    std::error_code error;
    std::vector<std::filesystem::path> functions;
    for (std::filesystem::directory_iterator it(devices, error), end; !error && it != end;
         it.increment(error))
        functions.push_back(it->path());
    if (error) {
        search.miss = Miss::NoTree;
        search.detail = devices.string() + ": " + error.message();
        return search;
    }
    std::sort(functions.begin(), functions.end());

    search.miss = Miss::NoFunction;
    search.detail = devices.string();
    uint32_t seen = 0;
    for (const auto& function : functions) {
        const auto location = ParseLocation(function.filename().string());
        if (!location || ReadHexFile(function / "vendor") != vendorId ||
            ReadHexFile(function / "device") != deviceId)
            continue;
        if (search.miss == Miss::NoFunction) {
            search.miss = Miss::BarTooSmall;
            search.detail = function.string();
        }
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
            search.card = info;
            search.miss = Miss::None;
            search.detail.clear();
            return search;
        }
    }
    return search;
}

std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength) {
    return SearchCard(root, vendorId, deviceId, index, minLength).card;
}

}  // namespace platform::sysfs

namespace platform {

using namespace platform::sysfs;

namespace {

void Say(const std::string& line) {
    DebugPrint(("tarsa300: " + line + "\n").c_str());
}

// One line for a discovery that found neither card: the more telling of the two misses.
void ReportNoCard(const CardSearch& first, const CardSearch& last) {
    const CardSearch& why = first.miss == Miss::BarTooSmall ? first : last;
    switch (why.miss) {
        case Miss::NoTree:
            Say("no card: cannot read " + why.detail);
            break;
        case Miss::BarTooSmall:
            Say("no card: " + why.detail + " has no memory BAR of 16 KB or more");
            break;
        default:
            Say("no card: no PCI function 11d4:1535 or 11d4:1536 under " + why.detail);
            break;
    }
}

}  // namespace

int32_t LoadPCISysDrv() {
    return 0;
}

const PciCardInfo* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index) {
    // The window is 16 KB; a card whose memory BAR is smaller is not ours.
    const CardSearch search = SearchCard(Root(), vendorId, deviceId, index, kWindowLength);
    if (!search.card) {
        if (deviceId == kFirstDeviceId) {
            g_firstMiss = search;
        } else if (deviceId == kLastDeviceId) {
            ReportNoCard(g_firstMiss, search);
            g_firstMiss = CardSearch{};
        }
        return nullptr;
    }
    g_firstMiss = CardSearch{};
    g_info = *search.card;
    return &g_info;
}

int32_t SysPciTranslateAndMapBusAddress(uint32_t /*interfaceType*/, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length, PciMapping* mapping) {
    *mapped = 0;
    *translated = 0;
    *mapping = PciMapping{};
    if (barSelect >= 6 || length == 0) return -1;
    const std::filesystem::path function =
        std::filesystem::path(Root()) / "devices" / LocationName(location);
    const auto bars = ReadResourceTable(function / "resource");
    if (barSelect < bars.size()) *translated = static_cast<uint32_t>(bars[barSelect].start);

    const std::string resource = (function / ("resource" + std::to_string(barSelect))).string();
    const int fd = open(resource.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // EACCES: the user may not open the BAR for reading and writing.
        Say("cannot open " + resource + " for reading and writing: " + std::strerror(errno));
        return -1;
    }
    struct stat st {};
    // A resource file reports the BAR's size; never map past its end.
    if (fstat(fd, &st) != 0) {
        Say("cannot stat " + resource + ": " + std::strerror(errno));
        close(fd);
        return -1;
    }
    if (st.st_size < static_cast<off_t>(length)) {
        Say(resource + " is " + std::to_string(st.st_size) + " bytes, smaller than the " +
            std::to_string(length / 1024) + " KB window");
        close(fd);
        return -1;
    }
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {  // no permission, kernel lockdown
        Say("cannot map " + resource + ": " + std::strerror(errno));
        close(fd);
        return -1;
    }
    *mapping = PciMapping{reinterpret_cast<uintptr_t>(address), length, fd};
    *mapped = reinterpret_cast<uintptr_t>(address);
    return 0;
}

int32_t UnloadPCISysDrv(PciMapping* mapping) {
    if (mapping != nullptr) ReleaseMapping(*mapping);
    return 0;
}

}  // namespace platform
