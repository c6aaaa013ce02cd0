// The PCI driver loader on Linux: the card is found by reading a sysfs PCI tree and
// its window BAR is mapped through the BAR's resource file (shared, read and write), or
// through VFIO for a function bound to vfio-pci. When discovery or the mapping fails,
// the debug output says why: the open only reports -6.
#include "platform/linux/SysfsPci.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <vector>

#include "PciIds.h"
#include "SimulatedCardTree.h"
#include "WindowLayout.h"
#include "platform/Platform.h"
#include "platform/linux/VfioPci.h"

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

// ---- The mappings, and fork ----
// Each mapping holds its resource file open for as long as it lasts; a writing one holds
// the card's claim, a flock, on that file's open file description, which the mapping
// itself also keeps alive. A child of fork() would get a copy of both, and the claim
// would outlast the parent's close for as long as the child lives, /proc/locks naming
// the parent still. So the child gets neither: the mapping is not inherited
// (MADV_DONTFORK, as device memory is kept from children elsewhere), and the child
// closes its copies of the descriptors at once, in a pthread_atfork child handler:
// close, never flock(LOCK_UN), which would drop the parent's claim with them. (exec
// closes them anyway: they are O_CLOEXEC.) The loader keeps what it handed out, so that
// a release in the child touches nothing: neither an address nor a descriptor number
// the child may have reused since.
class Mappings {
  public:
    void Add(const PciMapping& mapping) {
        std::call_once(registered_, [] {
            pthread_atfork([] { Instance().lock_.lock(); }, [] { Instance().lock_.unlock(); },
                           [] { Instance().ForgetAllInChild(); });
        });
        const std::lock_guard<std::mutex> hold(lock_);
        held_.push_back(mapping.token);
    }
    // Unmaps and closes what `mapping` holds, when it is this process's.
    void Release(const PciMapping& mapping) {
        const std::lock_guard<std::mutex> hold(lock_);
        const auto it = std::find(held_.begin(), held_.end(), mapping.token);
        if (it == held_.end()) return;
        munmap(reinterpret_cast<void*>(mapping.address), mapping.length);
        close(mapping.token);
        held_.erase(it);
    }
    static Mappings& Instance() {
        static auto* instance = new Mappings();  // lives through exit and fork
        return *instance;
    }

  private:
    // In the child, which has one thread and the lock its prepare handler took.
    void ForgetAllInChild() {
        for (const int fd : held_) close(fd);
        held_.clear();
        lock_.unlock();
    }

    std::once_flag registered_;
    std::mutex lock_;
    std::vector<int> held_;  // the descriptors of this process's mappings
};

void ReleaseMapping(PciMapping& mapping) {
    if (mapping.token >= 0) Mappings::Instance().Release(mapping);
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

// A name that reads as a PCI address, however written ("0:3:0.0" too).
std::optional<uint32_t> ReadLocation(const std::string& name) {
    unsigned domain = 0, bus = 0, device = 0, function = 0;
    char tail = 0;
    if (std::sscanf(name.c_str(), "%x:%x:%x.%x%c", &domain, &bus, &device, &function, &tail) != 4 ||
        domain > 0xFFFF || bus > 0xFF || device > 0x1F || function > 7)
        return std::nullopt;
    return PackPciLocation(domain, bus, device, function);
}

// The location of a function directory: its name as the kernel writes it, DDDD:BB:DD.F in
// lower-case hex and fixed widths, which is how the open names the function it maps. A
// name written otherwise ("0:3:0.0") is no function's of this tree: two such names could
// stand for one location.
std::optional<uint32_t> ParseLocation(const std::string& name) {
    const std::optional<uint32_t> location = ReadLocation(name);
    if (!location || PciLocationName(*location) != name) return std::nullopt;
    return location;
}

// Says once per directory why discovery passes it over.
void SaySkippedOnce(const std::filesystem::path& directory) {
    static std::mutex lock;
    static std::vector<std::string> said;
    const std::lock_guard<std::mutex> hold(lock);
    if (std::find(said.begin(), said.end(), directory.string()) != said.end()) return;
    said.push_back(directory.string());
    const std::string name = PciLocationName(*ReadLocation(directory.filename().string()));
    DebugPrint(DebugLevel::Warning,
               ("tarsa300: skipped " + directory.string() +
                ": not a PCI function's name as the kernel writes it (DDDD:BB:DD.F, lower-case "
                "hex: " +
                name + ")\n")
                   .c_str());
}

// The function directories under <root>/devices, in name order; false and `error`
// when the directory cannot be read.
bool FunctionDirectories(const std::string& root, std::vector<std::filesystem::path>& functions,
                         std::string& error) {
    const std::filesystem::path devices = std::filesystem::path(root) / "devices";
    std::error_code code;
    for (std::filesystem::directory_iterator it(devices, code), end; !code && it != end;
         it.increment(code)) {
        const std::string name = it->path().filename().string();
        if (ParseLocation(name))
            functions.push_back(it->path());
        else if (ReadLocation(name))
            SaySkippedOnce(it->path());
    }
    if (code) {
        error = devices.string() + ": " + code.message();
        return false;
    }
    std::sort(functions.begin(), functions.end());
    return true;
}

// A function's ids: read, or the line on why not. A vendor that none of `wanted` has
// is enough to pass a function over: its device file is then not read.
struct Ids {
    std::optional<uint32_t> vendor, device;
    std::string unreadable;  // the function may be a card: this user cannot tell

    bool Are(const PciId& id) const { return vendor == id.vendor && device == id.device; }
};

Ids ReadIds(const std::filesystem::path& function, const std::vector<PciId>& wanted) {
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
        if (std::none_of(wanted.begin(), wanted.end(),
                         [&](const PciId& id) { return id.vendor == *ids.vendor; }))
            return ids;
    }
    return ids;
}

// "11d4:1535, 11d4:1536 or 1af4:1110"
std::string IdList(const std::vector<PciId>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) {
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", ids[i].vendor, ids[i].device);
        text += (i == 0 ? "" : i + 1 == ids.size() ? " or " : ", ") + std::string(id);
    }
    return text;
}

// Text of the environment as it may be shown: bytes that are no printable ASCII as '?'.
std::string Printable(const std::string& text) {
    std::string shown = text.substr(0, 200);
    for (char& c : shown)
        if (c < 0x20 || c > 0x7E) c = '?';
    return shown;
}

// "1af4:1110": four hex digits, a colon, four hex digits.
std::optional<PciId> ParsePciId(const std::string& item) {
    if (item.size() != 9 || item[4] != ':') return std::nullopt;
    for (size_t i = 0; i < item.size(); ++i)
        if (i != 4 && !std::isxdigit(static_cast<unsigned char>(item[i]))) return std::nullopt;
    return PciId{static_cast<uint32_t>(std::strtoul(item.substr(0, 4).c_str(), nullptr, 16)),
                 static_cast<uint32_t>(std::strtoul(item.substr(5).c_str(), nullptr, 16))};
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

// "process 4711 (tarsa)", "another process" when the holder is not known: for the
// listing's reasons.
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

std::string DriverOf(const std::filesystem::path& function) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink(function / "driver", error);
    return error ? std::string() : link.filename().string();
}

// ---- What the kernel and the card's config space say ----

// The kernel's lockdown level, the word in brackets of
// <prefix>/sys/kernel/security/lockdown ("none [integrity] confidentiality"); unknown
// when the file cannot be read (securityfs not mounted, or a tree of no system).
enum class Lockdown { Unknown, None, Locked };

Lockdown KernelLockdown(const std::string& root) {
    const std::optional<std::string> prefix = SystemPrefix(root);
    if (!prefix) return Lockdown::Unknown;
    const Attribute a = ReadAttribute(*prefix + "/sys/kernel/security/lockdown", kAttributeBytes);
    const size_t level = a.text.find('[');
    if (a.status != Attribute::Status::Read || level == std::string::npos) return Lockdown::Unknown;
    return a.text.compare(level, 6, "[none]") == 0 ? Lockdown::None : Lockdown::Locked;
}

// What a user does when the function has no IOMMU group.
constexpr const char* kIommuAdvice =
    "the IOMMU is off; turn on VT-d (Intel) or AMD-Vi (AMD) in the firmware setup, boot "
    "with intel_iommu=on on Intel, and check that /sys/kernel/iommu_groups is not empty";

// The line on a mapping of `resource` that the system refused with `error`. A locked
// down kernel (as Debian's is under Secure Boot) refuses every mapping of a sysfs
// resource file with EPERM, whatever its permissions: then the way to the card is
// vfio-pci. EPERM is taken for the lockdown unless the lockdown file says there is none.
std::string MapRefusal(const std::filesystem::path& function, const std::string& resource,
                       int error) {
    const std::string name = function.filename().string();
    const std::string driver = DriverOf(function);
    const std::string boundTo = driver.empty() ? "" : " (it is bound to " + driver + ")";
    if (error == EPERM &&
        KernelLockdown(function.parent_path().parent_path().string()) != Lockdown::None)
        return "cannot map " + resource + ": the kernel is locked down (Secure Boot); bind " +
               name + " to vfio-pci" + boundTo + ", as root: tarsa bind " + name + " --vfio";
    return "cannot map " + resource + ": " + std::strerror(error) + boundTo;
}

// What the function's config space (its first bytes, which any user may read) says
// against reaching the card: the vendor id reads 0xffff when the card does not answer
// on the bus (a master abort reads all ones), and with bit 1 of the command word clear
// the function decodes no memory accesses, so the window reads all ones too. vfio-pci
// turns decoding on itself when it opens the device: `decodingMatters` is for the
// sysfs path. Empty when all is well, or when the tree has no config file (a simulated
// card's).
std::string ConfigTrouble(const std::filesystem::path& function, bool decodingMatters) {
    Attribute::Status status{};
    int error = 0;
    const int fd = OpenRegularFile(function / "config", O_RDONLY, status, error);
    if (fd < 0) return "";
    uint8_t bytes[6] = {};
    const ssize_t got = pread(fd, bytes, sizeof bytes, 0);
    close(fd);
    if (got != static_cast<ssize_t>(sizeof bytes)) return "";
    const uint16_t vendor = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    const uint16_t command = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    constexpr uint16_t kMemorySpace = 0x2;
    const std::string name = function.filename().string();
    if (vendor == 0xFFFF)
        return name +
               ": the card does not answer on the bus (its vendor id in config space "
               "reads 0xffff)";
    if (decodingMatters && (command & kMemorySpace) == 0)
        return name +
               ": memory decoding is off (bit 1 of the PCI command word); turn it on as "
               "root: setpci -s " +
               name + " COMMAND=0x02:0x02";
    return "";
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
    if (address == MAP_FAILED) {
        why = MapRefusal(function, path.string(), errno);
    } else {
        munmap(address, length);
    }
    close(fd);
    return why;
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

// Why a function bound to vfio-pci cannot be opened by this user now; empty when it
// can. Opens nothing: a probe of the group file would take the card from its holder
// for a moment, and the group from a program about to open it.
std::string VfioReason(const std::string& root, const std::filesystem::path& function,
                       ListedFunction& f) {
    if (!f.vfioGroup)
        return f.pciAddress + " is bound to vfio-pci but has no IOMMU group: " + kIommuAdvice;
    const std::optional<std::string> prefix = SystemPrefix(root);
    if (!prefix) return root + " is no system's sysfs tree: its VFIO devices cannot be found";
    const std::string folder = *prefix + "/dev/vfio";
    const std::string group = folder + "/" + std::to_string(*f.vfioGroup);
    for (const std::string& file : {folder + "/" + vfio::kContainerFile, group}) {
        if (faccessat(AT_FDCWD, file.c_str(), R_OK | W_OK, AT_EACCESS) == 0) continue;
        if (errno == ENOENT) return file + " does not exist";
        return "permission denied on " + file +
               (file == group ? " (the udev rule 70-tarsa300-vfio.rules gives it to the group "
                                "tarsa)"
                              : "");
    }
    const int32_t holder = vfio::GroupHolder(group);
    if (holder > 0) f.heldBy = holder;
    if (holder > 0 && holder != static_cast<int32_t>(getpid()))
        return group + " is open in " + HolderText(holder) +
               ", and a VFIO group opens in one program at a time";
    return ConfigTrouble(function, false);
}

// Writes `text` into a sysfs attribute; false and `error` when it cannot.
bool WriteAttribute(const std::filesystem::path& path, const std::string& text,
                    std::string& error) {
    Attribute::Status status{};
    int failure = 0;
    const int fd = OpenRegularFile(path, O_WRONLY | O_TRUNC, status, failure);
    if (fd < 0) {
        error = status == Attribute::Status::Denied
                    ? "permission denied on " + path.string() + " (as root only)"
                    : Describe(Attribute{status, failure, ""}, path);
        return false;
    }
    const ssize_t written = write(fd, text.data(), text.size());
    failure = errno;
    close(fd);
    if (written == static_cast<ssize_t>(text.size())) return true;
    error = "cannot write \"" + Printable(text) + "\" to " + path.string() + ": " +
            (written < 0 ? std::strerror(failure) : "short write");
    return false;
}

// The card's ids and those of $TARSA300_PCI_IDS after them, each once; none and
// `error` when the variable is malformed.
std::optional<std::vector<PciId>> CardIds(std::string& error) {
    const std::optional<std::vector<PciId>> standIns = StandInIds(error);
    if (!standIns) return std::nullopt;
    std::vector<PciId> ids{{kVendorId, kFirstDeviceId}, {kVendorId, kLastDeviceId}};
    for (const PciId& id : *standIns)
        if (std::none_of(ids.begin(), ids.end(), [&](const PciId& listed) {
                return listed.vendor == id.vendor && listed.device == id.device;
            }))
            ids.push_back(id);
    return ids;
}

// The function at `location` when discovery takes it for the card; else none and
// `error`. Binding a driver is for the card only: never the disk's controller.
std::optional<std::filesystem::path> CardFunction(uint32_t location, std::string& error) {
    const std::string name = PciLocationName(location);
    const std::filesystem::path function = std::filesystem::path(Root()) / "devices" / name;
    const std::optional<std::vector<PciId>> ids = CardIds(error);
    if (!ids) return std::nullopt;
    std::error_code missing;
    if (!std::filesystem::is_directory(function, missing)) {
        error = "no PCI function " + name + " under " +
                (std::filesystem::path(Root()) / "devices").string();
        return std::nullopt;
    }
    const Ids read = ReadIds(function, *ids);
    if (!read.unreadable.empty()) {
        error = read.unreadable;
        return std::nullopt;
    }
    if (std::none_of(ids->begin(), ids->end(), [&](const PciId& id) { return read.Are(id); })) {
        error = name + " is not a Tarsa300 card (" + IdList(*ids) + ")";
        return std::nullopt;
    }
    return function;
}

// Where a change of the card's driver starts: its function at `location`, with what is
// bound to it now and its IOMMU group in `change`. Empty, `change.error` set, when there
// is no such card.
std::optional<std::filesystem::path> StartDriverChange(uint32_t location, DriverChange& change) {
    std::optional<std::filesystem::path> function = CardFunction(location, change.error);
    if (!function) return std::nullopt;
    change.previousDriver = change.driver = DriverOf(*function);
    change.vfioGroup = vfio::GroupOf(*function);
    return function;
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

std::optional<std::string> SystemPrefix(const std::string& root) {
    std::string tree = std::filesystem::path(root).lexically_normal().string();
    while (tree.size() > 1 && tree.back() == '/') tree.pop_back();
    const std::string suffix = kDefaultRoot;
    if (tree.size() < suffix.size() ||
        tree.compare(tree.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    return tree.substr(0, tree.size() - suffix.size());
}

std::optional<std::vector<PciId>> ParsePciIds(const std::string& text, std::string& error) {
    std::vector<PciId> ids;
    for (size_t at = 0;;) {
        const size_t comma = text.find(',', at);
        const std::string item =
            text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const std::optional<PciId> id = ParsePciId(item);
        if (!id) {
            error =
                std::string(kPciIdsVariable) + "=\"" + Printable(text) +
                "\" is not a list of PCI ids VVVV:DDDD in hex (such as 1af4:1110,1af4:1111): \"" +
                Printable(item) + "\" is not one";
            return std::nullopt;
        }
        ids.push_back(*id);
        if (comma == std::string::npos) return ids;
        at = comma + 1;
    }
}

std::optional<std::vector<PciId>> StandInIds(std::string& error) {
    const char* value = secure_getenv(kPciIdsVariable);
    if (value == nullptr || *value == '\0') return std::vector<PciId>{};
    return ParsePciIds(value, error);
}

CardSearch SearchCard(const std::string& root, const std::vector<PciId>& wanted, uint32_t index,
                      uint32_t minLength) {
    CardSearch search;
    std::vector<std::filesystem::path> functions;
    if (!FunctionDirectories(root, functions, search.detail)) {
        search.miss = Miss::NoTree;
        return search;
    }
    search.miss = Miss::NoFunction;
    search.detail = (std::filesystem::path(root) / "devices").string();
    std::vector<Ids> ids;
    for (const auto& function : functions) {
        ids.push_back(ReadIds(function, wanted));
        if (!ids.back().unreadable.empty()) Note(search, Miss::Unreadable, ids.back().unreadable);
    }
    uint32_t seen = 0;
    for (const PciId& id : wanted) {
        for (size_t i = 0; i < functions.size(); ++i) {
            const std::filesystem::path& function = functions[i];
            if (!ids[i].Are(id)) continue;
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
            info.vendorId = static_cast<uint16_t>(id.vendor);
            info.deviceId = static_cast<uint16_t>(id.device);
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
    }
    return search;
}

CardSearch SearchCard(const std::string& root, uint32_t vendorId, uint32_t deviceId, uint32_t index,
                      uint32_t minLength) {
    return SearchCard(root, std::vector<PciId>{{vendorId, deviceId}}, index, minLength);
}

std::optional<PciCardInfo> FindCard(const std::string& root, uint32_t vendorId, uint32_t deviceId,
                                    uint32_t index, uint32_t minLength) {
    return SearchCard(root, vendorId, deviceId, index, minLength).card;
}

FunctionListing ListFunctions(const std::string& root, const std::vector<PciId>& wanted,
                              uint32_t minLength) {
    FunctionListing listing;
    std::vector<std::filesystem::path> functions;
    if (!FunctionDirectories(root, functions, listing.error)) return listing;
    std::vector<Ids> ids;
    for (const auto& function : functions) ids.push_back(ReadIds(function, wanted));

    auto entry = [](const std::filesystem::path& function) {
        ListedFunction f;
        f.pciAddress = function.filename().string();
        f.driver = DriverOf(function);
        f.vfio = f.driver == vfio::kDriver;
        if (f.vfio) f.vfioGroup = vfio::GroupOf(function);
        return f;
    };
    for (const PciId& id : wanted) {
        for (size_t i = 0; i < functions.size(); ++i) {
            if (!ids[i].Are(id)) continue;
            const std::filesystem::path& function = functions[i];
            ListedFunction f = entry(function);
            f.vendorId = id.vendor;
            f.deviceId = id.device;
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
            } else if (f.vfio) {
                f.reason = VfioReason(root, function, f);
            } else {
                f.reason = ProbeResourceFile(function, *bar, bars[*bar], minLength);
                // A second window BAR (the eHMI window of a card that has one) is mapped
                // by Card::map_ehmi or by programs themselves: its file must fit its BAR
                // too.
                if (const auto second = WindowBar(bars, minLength, *bar + 1);
                    second && f.reason.empty())
                    f.reason = ProbeResourceFile(function, *second, bars[*second], minLength);
                if (f.reason.empty()) f.reason = ConfigTrouble(function, true);
            }
            f.usable = f.reason.empty();
            if (bar && !f.vfio)
                f.heldBy = ClaimHolder(function / ("resource" + std::to_string(*bar)));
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

FunctionListing ListFunctions(const std::string& root, uint32_t vendorId,
                              const std::vector<uint32_t>& deviceIds, uint32_t minLength) {
    std::vector<PciId> ids;
    for (const uint32_t deviceId : deviceIds) ids.push_back({vendorId, deviceId});
    return ListFunctions(root, ids, minLength);
}

FunctionListing ListCards() {
    FunctionListing listing;
    const std::optional<std::vector<PciId>> ids = CardIds(listing.error);
    if (!ids) return listing;
    return ListFunctions(Root(), *ids, kWindowLength);
}

DriverChange BindToVfio(uint32_t location) {
    DriverChange change;
    const std::optional<std::filesystem::path> function = StartDriverChange(location, change);
    if (!function) return change;
    const std::string name = PciLocationName(location);
    if (!change.vfioGroup) {
        change.error = name + " has no IOMMU group, so vfio-pci cannot take it: " + kIommuAdvice;
        return change;
    }
    if (change.driver == vfio::kDriver) return change;
    const std::filesystem::path bus = Root();
    std::error_code missing;
    if (!std::filesystem::is_directory(bus / "drivers" / vfio::kDriver, missing)) {
        change.error = "the vfio-pci driver is not loaded (modprobe vfio-pci)";
        return change;
    }
    // The override makes vfio-pci the only driver the kernel gives the function, from the
    // probe on and at every later probe (a reboot ends it).
    if (!WriteAttribute(*function / "driver_override", vfio::kDriver, change.error)) return change;
    if (!change.previousDriver.empty() &&
        !WriteAttribute(*function / "driver" / "unbind", name, change.error))
        return change;
    if (!WriteAttribute(bus / "drivers_probe", name, change.error)) return change;
    change.driver = DriverOf(*function);
    if (change.driver != vfio::kDriver)
        change.error = "vfio-pci did not take " + name + " (the kernel log says why: dmesg)";
    return change;
}

DriverChange UnbindFromVfio(uint32_t location) {
    DriverChange change;
    const std::optional<std::filesystem::path> function = StartDriverChange(location, change);
    if (!function) return change;
    const std::string name = PciLocationName(location);
    if (!change.driver.empty() && change.driver != vfio::kDriver) {
        change.error = name + " is bound to " + change.driver + ", not to vfio-pci";
        return change;
    }
    if (change.driver == vfio::kDriver &&
        !WriteAttribute(*function / "driver" / "unbind", name, change.error))
        return change;
    const Attribute override = ReadAttribute(*function / "driver_override", kAttributeBytes);
    if (override.status == Attribute::Status::Read && override.text.rfind(vfio::kDriver, 0) == 0 &&
        !WriteAttribute(*function / "driver_override", "\n", change.error))
        return change;
    if (!WriteAttribute(std::filesystem::path(Root()) / "drivers_probe", name, change.error))
        return change;
    change.driver = DriverOf(*function);
    return change;
}

}  // namespace platform::sysfs

namespace platform {

using namespace platform::sysfs;

namespace {

// Why a card could not be found or mapped: a warning, the C open's only way to say it.
void Say(const std::string& line) {
    DebugPrint(DebugLevel::Warning, ("tarsa300: " + line + "\n").c_str());
}

// One line for a discovery that found no card: the more telling of the two misses.
void ReportNoCard(const CardSearch& first, const CardSearch& last, const std::string& ids) {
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
            Say("no card: no PCI function " + ids + " under " + why.detail);
            break;
    }
}

// The ids a query of the library covers: the one it asks for and, after the last of
// the card's own, the stand-ins of $TARSA300_PCI_IDS. none when the variable is
// malformed (the last query of the card says so): then no card is found, not even one
// with the card's own ids, so that a mistyped list never opens a card it did not mean.
std::optional<std::vector<PciId>> QueryIds(uint32_t vendorId, uint32_t deviceId) {
    if (vendorId != kVendorId || (deviceId != kFirstDeviceId && deviceId != kLastDeviceId))
        return std::vector<PciId>{{vendorId, deviceId}};
    std::string error;
    std::optional<std::vector<PciId>> ids = CardIds(error);
    if (!ids) {
        if (deviceId == kLastDeviceId) Say("no card: " + error);
        return std::nullopt;
    }
    if (deviceId == kFirstDeviceId) ids->resize(1);
    if (deviceId == kLastDeviceId) ids->erase(ids->begin());
    return ids;
}

// Maps the BAR of a function bound to vfio-pci.
int32_t MapThroughVfio(const std::filesystem::path& function, uint32_t location, uint32_t bar,
                       uint32_t length, MapAccess access, PciMapping& mapping, MapClaim& claim) {
    const std::string name = PciLocationName(location);
    const std::optional<uint32_t> group = vfio::GroupOf(function);
    if (!group) {
        Say(name + " is bound to vfio-pci but has no IOMMU group: " + kIommuAdvice);
        return -1;
    }
    const std::optional<std::string> prefix =
        SystemPrefix(function.parent_path().parent_path().string());
    if (!prefix) {
        Say(name + ": " + function.parent_path().parent_path().string() +
            " is no system's sysfs tree: its VFIO devices cannot be found");
        return -1;
    }
    const vfio::BarRequest request{*prefix + "/dev/vfio", *group, location, bar, length, access};
    std::string why;
    if (!vfio::MapBar(request, mapping, claim, why)) {
        // A held card is its caller's to report, as a flock's claim is.
        if (!claim.held) {
            Say(why);
            return -1;
        }
        if (claim.holder > 0)
            std::snprintf(claim.holderName, sizeof claim.holderName, "%s",
                          CommandName(claim.holder).c_str());
        if (claim.holder != static_cast<int32_t>(getpid()))
            std::snprintf(claim.groupFile, sizeof claim.groupFile, "%s/%u",
                          request.deviceFolder.c_str(), *group);
        return -1;
    }
    // Shared beside this program's own writer: mapped unclaimed.
    if (claim.held && claim.holder > 0)
        std::snprintf(claim.holderName, sizeof claim.holderName, "%s",
                      CommandName(claim.holder).c_str());
    if (const std::string trouble = ConfigTrouble(function, false); !trouble.empty()) Say(trouble);
    return 0;
}

}  // namespace

int32_t LoadPCISysDrv() {
    return 0;
}

const PciCardInfo* SysPciGetCardInfo(uint32_t vendorId, uint32_t deviceId, uint32_t index) {
    const std::optional<std::vector<PciId>> ids = QueryIds(vendorId, deviceId);
    if (!ids) {
        g_firstMiss = CardSearch{};
        return nullptr;
    }
    // The window is 16 KB; a card whose memory BAR is smaller is not ours.
    const CardSearch search = SearchCard(Root(), *ids, index, kWindowLength);
    if (!search.card) {
        if (vendorId == kVendorId && deviceId == kFirstDeviceId) {
            g_firstMiss = search;
        } else if (vendorId == kVendorId && deviceId == kLastDeviceId) {
            std::string error;
            ReportNoCard(g_firstMiss, search, IdList(CardIds(error).value_or(*ids)));
            g_firstMiss = CardSearch{};
        }
        return nullptr;
    }
    g_firstMiss = CardSearch{};
    g_info = *search.card;
    return &g_info;
}

const PciCardInfo* SysPciGetCardInfoAt(uint32_t vendorId, uint32_t deviceId, uint32_t location) {
    const std::optional<std::vector<PciId>> ids = QueryIds(vendorId, deviceId);
    if (!ids) return nullptr;
    for (uint32_t index = 0;; ++index) {
        const CardSearch search = SearchCard(Root(), *ids, index, kWindowLength);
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
    if (DriverOf(function) == vfio::kDriver) {
        const int32_t result =
            MapThroughVfio(function, location, barSelect, length, access, *mapping, claim);
        *mapped = mapping->address;
        return result;
    }
    std::string why;
    const bool readOnly = access == MapAccess::ReadOnly;
    const int fd = OpenResourceFile(resource, barSelect, bars[barSelect], why, nullptr,
                                    readOnly ? O_RDONLY : O_RDWR);
    if (fd < 0) {
        Say(why);
        return -1;
    }
    // A Shared mapping of a held card goes on unclaimed; `claim` tells its caller.
    if (!readOnly && access != MapAccess::Unclaimed && !TakeClaim(fd, claim) &&
        access == MapAccess::Exclusive) {
        close(fd);
        return -1;
    }
    void* address =
        mmap(nullptr, length, readOnly ? PROT_READ : PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (address == MAP_FAILED) {
        Say(MapRefusal(function, resource, errno));
        close(fd);
        return -1;
    }
    // A child of fork() gets no copy of the window, nor with it the claim.
    madvise(address, length, MADV_DONTFORK);
    *mapping = PciMapping{reinterpret_cast<uintptr_t>(address), length, fd};
    Mappings::Instance().Add(*mapping);
    *mapped = reinterpret_cast<uintptr_t>(address);
    // The mapping stands: the bring-up that follows tells the open's result. The debug
    // line says beforehand why the card will not answer.
    if (const std::string trouble = ConfigTrouble(function, true); !trouble.empty()) Say(trouble);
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
    // A VFIO mapping is of the device file, not of a resource file: the card is there
    // for as long as its function is, still bound to vfio-pci (a removed function takes
    // its folder with it; an unbound one no longer answers through this device).
    if (vfio::Made(mapping)) return DriverOf(function) == vfio::kDriver;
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
    if (mapping != nullptr && !vfio::Release(*mapping)) ReleaseMapping(*mapping);
    return 0;
}

}  // namespace platform
