// The PCI driver loader on Linux: the card is found by reading a sysfs PCI tree and
// its window BAR is mapped through the BAR's resource file (shared, read and write).
// When discovery fails, the debug output says why: the open only reports -6.
#include "platform/linux/SysfsPci.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "PciIds.h"
#include "SimulatedCardTree.h"
#include "WindowLayout.h"
#include "platform/Platform.h"

namespace platform::sysfs {
namespace {

constexpr uint64_t kIoResourceMem = 0x200;  // IORESOURCE_MEM in a resource line's flags
constexpr uint32_t kBarCount = 6;

using tarsa::pci::kVendorId;
constexpr uint32_t kWindowLength = tarsa::layout::kWindowSize;
// The library asks for a card of the first device id first and for one of the second
// only when there is none: a miss on the second query is a failed discovery.
constexpr uint32_t kFirstDeviceId = tarsa::pci::kDeviceIds[0];
constexpr uint32_t kLastDeviceId = tarsa::pci::kDeviceIds[1];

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

// What reading one small file of the tree gave.
struct Attribute {
    enum class Status { Read, Missing, Denied, NotAFile, TooLong, Failed };
    Status status = Status::Failed;
    int error = 0;  // errno, for Failed
    std::string text;
};

// A sysfs attribute is never longer than a page; the vendor and device files hold
// "0x11d4\n".
constexpr size_t kIdFileBytes = 16;
constexpr size_t kAttributeBytes = 4096;

Attribute::Status StatusOf(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
        case ELOOP:
            return Attribute::Status::Missing;
        case EACCES:
        case EPERM:
            return Attribute::Status::Denied;
        default:
            return Attribute::Status::Failed;
    }
}

// Opens `path` for reading only when it is a regular file (a sysfs attribute is one):
// looked at before the open, so that no device or FIFO is ever opened (a FIFO's open
// waits for a writer, and /dev/zero never ends), and again on the handle, since the
// path may name something else by then. The open itself never waits. -1 and `status`
// when it is not one or cannot be opened.
int OpenRegularFile(const std::filesystem::path& path, int flags, Attribute::Status& status,
                    int& error) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = errno;
        status = StatusOf(error);
        return -1;
    }
    if (!S_ISREG(info.st_mode)) {
        status = Attribute::Status::NotAFile;
        return -1;
    }
    const int fd = open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        status = StatusOf(error);
        return -1;
    }
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        status = Attribute::Status::NotAFile;
        return -1;
    }
    status = Attribute::Status::Read;
    return fd;
}

// The text of a small file, at most `maxBytes` of it: a longer file is no attribute
// of a PCI function.
Attribute ReadAttribute(const std::filesystem::path& path, size_t maxBytes) {
    Attribute a;
    const int fd = OpenRegularFile(path, O_RDONLY, a.status, a.error);
    if (fd < 0) return a;
    a.text.resize(maxBytes + 1);
    size_t got = 0;
    while (got < a.text.size()) {
        const ssize_t n = read(fd, a.text.data() + got, a.text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            a.status = StatusOf(a.error = errno);
            break;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got > maxBytes && a.status == Attribute::Status::Read)
        a.status = Attribute::Status::TooLong;
    a.text.resize(std::min(got, maxBytes));
    return a;
}

// One line on why a file could not be read, naming it.
std::string Describe(const Attribute& a, const std::filesystem::path& path) {
    switch (a.status) {
        case Attribute::Status::Denied:
            return "permission denied on " + path.string();
        case Attribute::Status::Missing:
            return path.string() + " does not exist";
        case Attribute::Status::NotAFile:
            return path.string() + " is not a regular file";
        case Attribute::Status::TooLong:
            return path.string() + " is too long for a sysfs attribute";
        default:
            return "cannot read " + path.string() + ": " + std::strerror(a.error);
    }
}

// A hexadecimal number alone in a file ("0x11d4\n").
std::optional<uint32_t> ParseHex(const std::string& text) {
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '\0' || *begin == '-' || *begin == '+') return std::nullopt;
    errno = 0;
    char* end = nullptr;
    const unsigned long value = std::strtoul(begin, &end, 16);
    if (end == begin || errno != 0 || value > 0xFFFFFFFFUL) return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\n') ++end;
    if (*end != '\0') return std::nullopt;
    return static_cast<uint32_t>(value);
}

struct Bar {
    uint64_t start, end, flags;
    uint64_t length() const { return end - start + 1; }
    bool isMemory() const { return (flags & kIoResourceMem) != 0 && end >= start; }
};

std::vector<Bar> ParseResourceTable(const std::string& text) {
    std::vector<Bar> bars;
    size_t at = 0;
    while (bars.size() < kBarCount && at < text.size()) {
        const size_t newline = text.find('\n', at);
        const std::string line =
            text.substr(at, newline == std::string::npos ? std::string::npos : newline - at);
        at = newline == std::string::npos ? text.size() : newline + 1;
        Bar bar{};
        if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &bar.start, &bar.end,
                        &bar.flags) != 3)
            break;
        bars.push_back(bar);
    }
    return bars;
}

std::vector<Bar> ReadResourceTable(const std::filesystem::path& path) {
    const Attribute table = ReadAttribute(path, kAttributeBytes);
    if (table.status != Attribute::Status::Read) return {};
    return ParseResourceTable(table.text);
}

// The first memory BAR of at least `minLength` bytes: the one discovery selects.
std::optional<uint32_t> WindowBar(const std::vector<Bar>& bars, uint32_t minLength,
                                  uint32_t after = 0) {
    for (uint32_t b = after; b < bars.size(); ++b)
        if (bars[b].isMemory() && bars[b].length() >= minLength) return b;
    return std::nullopt;
}

std::optional<uint32_t> ParseLocation(const std::string& name) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 ||
        domain > 0xFFFF || bus > 0xFF || device > 0x1F || function > 7)
        return std::nullopt;
    return PackPciLocation(domain, bus, device, function);
}

// The function directories under <root>/devices, in name order; false and `error`
// when the directory cannot be read.
bool FunctionDirectories(const std::string& root, std::vector<std::filesystem::path>& functions,
                         std::string& error) {
    const std::filesystem::path devices = std::filesystem::path(root) / "devices";
    std::error_code code;
    for (std::filesystem::directory_iterator it(devices, code), end; !code && it != end;
         it.increment(code))
        if (ParseLocation(it->path().filename().string())) functions.push_back(it->path());
    if (code) {
        error = devices.string() + ": " + code.message();
        return false;
    }
    std::sort(functions.begin(), functions.end());
    return true;
}

// A function's ids: read, or the line on why not. A vendor that is not `vendorId` is
// enough to pass a function over: its device file is then not read.
struct Ids {
    std::optional<uint32_t> vendor, device;
    std::string unreadable;  // the function may be a card: this user cannot tell
};

Ids ReadIds(const std::filesystem::path& function, uint32_t vendorId) {
    Ids ids;
    for (const char* name : {"vendor", "device"}) {
        const Attribute a = ReadAttribute(function / name, kIdFileBytes);
        if (a.status == Attribute::Status::Denied || a.status == Attribute::Status::NotAFile ||
            a.status == Attribute::Status::TooLong) {
            ids.unreadable = Describe(a, function / name);
            return ids;
        }
        const auto value = a.status == Attribute::Status::Read ? ParseHex(a.text) : std::nullopt;
        if (!value) return ids;
        (ids.vendor ? ids.device : ids.vendor) = value;
        if (*ids.vendor != vendorId) return ids;
    }
    return ids;
}

// Whether the function is a simulated card, and if so whether its server runs: a write
// lock held on its lock file. A file that cannot be opened tells nothing.
enum class Server { None, Running, Gone };

Server SimulatedServer(const std::filesystem::path& function) {
    Attribute::Status status{};
    int error = 0;
    const int fd = OpenRegularFile(function / kServerLockFile, O_RDONLY, status, error);
    if (fd < 0) return Server::None;
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    const bool asked = fcntl(fd, F_OFD_GETLK, &probe) == 0;
    close(fd);
    if (!asked) return Server::None;
    return probe.l_type == F_UNLCK ? Server::Gone : Server::Running;
}

std::string ServerGoneLine(const std::filesystem::path& function) {
    return function.string() + " is a simulated card whose server is not running";
}

// Opens a BAR's resource file for mapping: a regular file (as sysfs gives one) whose
// size is the BAR's length from the resource table. The size check also keeps a stale
// link of a simulated card (a process id since reused) from being mapped. -1 and the
// line on why not.
int OpenResourceFile(const std::filesystem::path& path, uint32_t barNumber, const Bar& bar,
                     std::string& why, bool* denied = nullptr, int flags = O_RDWR) {
    Attribute a;
    const int fd = OpenRegularFile(path, flags, a.status, a.error);
    if (denied != nullptr) *denied = a.status == Attribute::Status::Denied;
    if (fd < 0) {
        why = a.status == Attribute::Status::Denied
                  ? "cannot open " + path.string() +
                        (flags == O_RDONLY ? " for reading: " : " for reading and writing: ") +
                        std::strerror(a.error)
                  : Describe(a, path);
        return -1;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || static_cast<uint64_t>(info.st_size) != bar.length()) {
        why = path.string() + " is " + std::to_string(info.st_size) + " bytes, not the " +
              std::to_string(bar.length()) + " bytes of BAR " + std::to_string(barNumber);
        close(fd);
        return -1;
    }
    return fd;
}

// ---- The claim ----
// A writing open claims the card with an exclusive flock on the resource file its
// mapping holds open; closing that file (the mapping's release, or the process's end)
// gives the claim up. flock holders are listed in /proc/locks by device and inode:
//   "3: FLOCK  ADVISORY  WRITE 4711 00:1a:1234 0 EOF"
// (a waiter's line has "->" after the number; no open here ever waits).

constexpr const char* kLocksFile = "/proc/locks";

// The process holding an exclusive flock on the file (device, inode); 0 when none is
// listed or its process id is not visible from here.
int32_t FlockHolder(dev_t device, ino_t inode) {
    std::ifstream locks(kLocksFile);
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, kind, mode, access, where;
        long pid = 0;
        if (!(fields >> number >> kind) || kind == "->" || kind != "FLOCK") continue;
        if (!(fields >> mode >> access >> pid >> where) || access != "WRITE") continue;
        unsigned major = 0, minor = 0;
        unsigned long long node = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%llu", &major, &minor, &node) != 3) continue;
        if (major == major(device) && minor == minor(device) && node == inode && pid > 0)
            return static_cast<int32_t>(pid);
    }
    return 0;
}

int32_t FlockHolderOf(int fd) {
    struct stat info {};
    return fstat(fd, &info) == 0 ? FlockHolder(info.st_dev, info.st_ino) : 0;
}

std::string CommandName(int32_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

// "process 4711 (tarsa)", "another process" when the holder is not known.
std::string HolderText(int32_t pid) {
    if (pid <= 0) return "another process";
    const std::string name = CommandName(pid);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

// Takes the claim on an open resource file: true when taken, or when the file system
// keeps no such locks (nothing to take); false with `claim` filled when another open
// holds it.
bool TakeClaim(int fd, MapClaim& claim) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK) return true;
    claim.held = true;
    claim.holder = FlockHolderOf(fd);
    if (claim.holder > 0)
        std::snprintf(claim.holderName, sizeof claim.holderName, "%s",
                      CommandName(claim.holder).c_str());
    return false;
}

// The holder of the claim on a function's window BAR, without taking it (a probe by
// flock would stand in a real opener's way for a moment).
std::optional<int32_t> ClaimHolder(const std::filesystem::path& resource) {
    struct stat info {};
    if (stat(resource.c_str(), &info) != 0) return std::nullopt;
    const int32_t pid = FlockHolder(info.st_dev, info.st_ino);
    if (pid <= 0) return std::nullopt;
    return pid;
}

// Whether the resource file of BAR `b` can be opened and `length` bytes of it mapped;
// the line on why not.
std::string ProbeResourceFile(const std::filesystem::path& function, uint32_t b, const Bar& bar,
                              uint32_t length) {
    std::string why;
    const std::filesystem::path path = function / ("resource" + std::to_string(b));
    bool denied = false;
    const int fd = OpenResourceFile(path, b, bar, why, &denied);
    if (denied) return "permission denied on " + path.string();
    if (fd < 0) return why;
    void* address = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {  // no permission, kernel lockdown
        why = "cannot map " + path.string() + ": " + std::strerror(errno);
    } else {
        munmap(address, length);
    }
    close(fd);
    return why;
}

std::string DriverOf(const std::filesystem::path& function) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(function / "driver", error);
    return error ? std::string() : link.filename().string();
}

// Which of two misses says more: a function with the ids outranks an unreadable one,
// which outranks none. The first found of a rank stays.
int Rank(Miss miss) {
    switch (miss) {
        case Miss::Unreadable:
            return 1;
        case Miss::ServerGone:
        case Miss::NoResourceTable:
        case Miss::BarTooSmall:
            return 2;
        default:
            return 0;
    }
}

void Note(CardSearch& search, Miss miss, const std::string& detail) {
    if (Rank(miss) <= Rank(search.miss)) return;
    search.miss = miss;
    search.detail = detail;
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

CardSearch SearchCard(const std::string& root, uint32_t vendorId, uint32_t deviceId, uint32_t index,
                      uint32_t minLength) {
    CardSearch search;
    std::vector<std::filesystem::path> functions;
    if (!FunctionDirectories(root, functions, search.detail)) {
        search.miss = Miss::NoTree;
        return search;
    }
    search.miss = Miss::NoFunction;
    search.detail = (std::filesystem::path(root) / "devices").string();
    uint32_t seen = 0;
    for (const auto& function : functions) {
        const Ids ids = ReadIds(function, vendorId);
        if (!ids.unreadable.empty()) Note(search, Miss::Unreadable, ids.unreadable);
        if (ids.vendor != vendorId || ids.device != deviceId) continue;
        if (SimulatedServer(function) == Server::Gone) {
            Note(search, Miss::ServerGone, function.string());
            continue;
        }
        const Attribute table = ReadAttribute(function / "resource", kAttributeBytes);
        if (table.status != Attribute::Status::Read) {
            Note(search, Miss::NoResourceTable, Describe(table, function / "resource"));
            continue;
        }
        const auto bar = WindowBar(ParseResourceTable(table.text), minLength);
        if (!bar) {
            Note(search, Miss::BarTooSmall, function.string());
            continue;
        }
        if (seen++ != index) continue;
        PciCardInfo info{};
        info.vendorId = static_cast<uint16_t>(vendorId);
        info.deviceId = static_cast<uint16_t>(deviceId);
        info.index = index;
        info.location = *ParseLocation(function.filename().string());
        info.barSelect = *bar;
        info.ehmiBarSelect =
            WindowBar(ParseResourceTable(table.text), minLength, *bar + 1).value_or(kNoBar);
        search.card = info;
        search.miss = Miss::None;
        search.detail.clear();
        return search;
    }
    return search;
}

std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength) {
    return SearchCard(root, vendorId, deviceId, index, minLength).card;
}

FunctionListing ListFunctions(const std::string& root, uint32_t vendorId,
                              const std::vector<uint32_t>& deviceIds, uint32_t minLength) {
    FunctionListing listing;
    std::vector<std::filesystem::path> functions;
    if (!FunctionDirectories(root, functions, listing.treeError)) return listing;
    std::vector<Ids> ids;
    for (const auto& function : functions) ids.push_back(ReadIds(function, vendorId));

    auto entry = [](const std::filesystem::path& function) {
        ListedFunction f;
        f.pciAddress = function.filename().string();
        f.driver = DriverOf(function);
        return f;
    };
    for (const uint32_t deviceId : deviceIds) {
        for (size_t i = 0; i < functions.size(); ++i) {
            if (ids[i].vendor != vendorId || ids[i].device != deviceId) continue;
            const std::filesystem::path& function = functions[i];
            ListedFunction f = entry(function);
            f.deviceId = deviceId;
            const Attribute table = ReadAttribute(function / "resource", kAttributeBytes);
            const std::vector<Bar> bars = ParseResourceTable(table.text);
            const auto bar = WindowBar(bars, minLength);
            if (bar) {
                f.windowSize = bars[*bar].length();
            } else {
                for (const Bar& b : bars)
                    if (b.isMemory()) f.windowSize = std::max(f.windowSize, b.length());
            }
            if (SimulatedServer(function) == Server::Gone) {
                f.reason = "a simulated card whose server is not running";
            } else if (table.status != Attribute::Status::Read) {
                f.reason = Describe(table, function / "resource");
            } else if (!bar) {
                f.reason = "no memory BAR of " + std::to_string(minLength / 1024) + " KB or more";
            } else {
                f.reason = ProbeResourceFile(function, *bar, bars[*bar], minLength);
                // A second window BAR (the eHMI window of a card that has one) is mapped
                // by Card::map_ehmi or by programs themselves: its file must fit its BAR
                // too.
                if (const auto second = WindowBar(bars, minLength, *bar + 1);
                    second && f.reason.empty())
                    f.reason = ProbeResourceFile(function, *second, bars[*second], minLength);
            }
            f.usable = f.reason.empty();
            if (bar) f.heldBy = ClaimHolder(function / ("resource" + std::to_string(*bar)));
            listing.functions.push_back(std::move(f));
        }
    }
    for (size_t i = 0; i < functions.size(); ++i) {
        if (ids[i].unreadable.empty()) continue;
        ListedFunction f = entry(functions[i]);
        f.reason = ids[i].unreadable;
        listing.functions.push_back(std::move(f));
    }
    return listing;
}

FunctionListing ListCards() {
    return ListFunctions(Root(), kVendorId, {kFirstDeviceId, kLastDeviceId}, kWindowLength);
}

}  // namespace platform::sysfs

namespace platform {

using namespace platform::sysfs;

namespace {

void Say(const std::string& line) {
    DebugPrint(("tarsa300: " + line + "\n").c_str());
}

// "11d4:1535 or 11d4:1536", as lspci -d writes the ids.
std::string CardIdsText() {
    char text[32];
    std::snprintf(text, sizeof text, "%04x:%04x or %04x:%04x", kVendorId, kFirstDeviceId, kVendorId,
                  kLastDeviceId);
    return text;
}

// One line for a discovery that found neither card: the more telling of the two misses.
void ReportNoCard(const CardSearch& first, const CardSearch& last) {
    const CardSearch& why =
        Rank(first.miss) >= Rank(last.miss) && Rank(first.miss) > 0 ? first : last;
    switch (why.miss) {
        case Miss::NoTree:
            Say("no card: cannot read " + why.detail);
            break;
        case Miss::BarTooSmall:
            Say("no card: " + why.detail + " has no memory BAR of 16 KB or more");
            break;
        case Miss::ServerGone:
            Say("no card: " + ServerGoneLine(why.detail));
            break;
        case Miss::Unreadable:
        case Miss::NoResourceTable:
            Say("no card: " + why.detail);
            break;
        default:
            Say("no card: no PCI function " + CardIdsText() + " under " + why.detail);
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

const PciCardInfo* SysPciGetCardInfoAt(uint32_t vendorId, uint32_t deviceId, uint32_t location) {
    for (uint32_t index = 0;; ++index) {
        const CardSearch search = SearchCard(Root(), vendorId, deviceId, index, kWindowLength);
        if (!search.card) return nullptr;
        if (search.card->location == location) {
            g_info = *search.card;
            return &g_info;
        }
    }
}

int32_t SysPciTranslateAndMapBusAddress(uint32_t /*interfaceType*/, uint32_t location,
                                        uint32_t barSelect, uint32_t* translated, uintptr_t* mapped,
                                        uint32_t length, PciMapping* mapping, MapAccess access,
                                        MapClaim* claimOut) {
    *mapped = 0;
    *translated = 0;
    *mapping = PciMapping{};
    MapClaim ignored;
    MapClaim& claim = claimOut != nullptr ? *claimOut : ignored;
    claim = MapClaim{};
    if (barSelect >= 6 || length == 0) return -1;
    const std::filesystem::path function =
        std::filesystem::path(Root()) / "devices" / PciLocationName(location);
    const auto bars = ReadResourceTable(function / "resource");
    if (barSelect < bars.size()) *translated = static_cast<uint32_t>(bars[barSelect].start);

    const std::string resource = (function / ("resource" + std::to_string(barSelect))).string();
    // The file must be the BAR's, of the BAR's length; never map past its end.
    if (barSelect >= bars.size() || !bars[barSelect].isMemory() ||
        bars[barSelect].length() < length) {
        Say(resource + ": BAR " + std::to_string(barSelect) + " is not a memory BAR of " +
            std::to_string(length / 1024) + " KB or more");
        return -1;
    }
    std::string why;
    const bool readOnly = access == MapAccess::ReadOnly;
    const int fd = OpenResourceFile(resource, barSelect, bars[barSelect], why, nullptr,
                                    readOnly ? O_RDONLY : O_RDWR);
    if (fd < 0) {
        Say(why);
        return -1;
    }
    if (!readOnly && access != MapAccess::Unclaimed && !TakeClaim(fd, claim)) {
        const std::string holder = HolderText(claim.holder);
        if (access == MapAccess::Exclusive) {
            Say(PciLocationName(location) + " is held by " + holder);
            close(fd);
            return -1;
        }
        // The C open keeps its results: it maps the card all the same, unclaimed.
        Say(PciLocationName(location) + " is held by " + holder + "; opened without the claim");
    }
    void* address =
        mmap(nullptr, length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {  // no permission, kernel lockdown
        Say("cannot map " + resource + ": " + std::strerror(errno));
        close(fd);
        return -1;
    }
    *mapping = PciMapping{reinterpret_cast<uintptr_t>(address), length, fd};
    *mapped = reinterpret_cast<uintptr_t>(address);
    return 0;
}

bool SysPciCardPresent(uint32_t location, const PciMapping& mapping) {
    if (mapping.address == 0 || mapping.token < 0) return false;
    const std::filesystem::path function =
        std::filesystem::path(Root()) / "devices" / PciLocationName(location);
    // A simulated card's window outlives its server in the mappings of its programs
    // (the card's last bytes, ready register included, stay as they were): only the
    // lock tells that the server is gone.
    if (SimulatedServer(function) == Server::Gone) return false;
    struct stat mapped {};
    if (fstat(mapping.token, &mapped) != 0) return false;
    for (uint32_t bar = 0; bar < 6; ++bar) {
        struct stat offered {};
        if (stat((function / ("resource" + std::to_string(bar))).c_str(), &offered) == 0 &&
            offered.st_dev == mapped.st_dev && offered.st_ino == mapped.st_ino)
            return true;
    }
    return false;
}

int32_t UnloadPCISysDrv(PciMapping* mapping) {
    if (mapping != nullptr) ReleaseMapping(*mapping);
    return 0;
}

}  // namespace platform
