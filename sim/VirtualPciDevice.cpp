#include "VirtualPciDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>
#include <vector>

#include "SimulatedCardTree.h"
#include "WindowLayout.h"

namespace tarsa::sim {

namespace {

using platform::sysfs::kServerLockFile;

constexpr const char* kTreePrefix = "tarsa-sim-";  // then mkdtemp's six characters

// The files of the function directory this class may create: only these are ever
// removed.
constexpr const char* kFiles[] = {"vendor",    "device",    "resource",
                                  "resource2", "resource3", kServerLockFile};

// A small I/O range in BAR 0, the window in BAR 2 and the eHMI window in BAR 3 when
// there is one, as "start end flags" lines (0x100 = I/O port range, 0x200 = memory),
// the other BARs unused.
std::string ResourceTable(bool withEhmiWindow) {
    struct Line {
        uint64_t start, end, flags;
    };
    const Line lines[] = {{0xE000, 0xE0FF, 0x40101},
                          {0, 0, 0},
                          {0xFE000000, 0xFE000000 + layout::kWindowSize - 1, 0x40200},
                          {0xFE004000, 0xFE004000 + layout::kWindowSize - 1, 0x40200},
                          {0, 0, 0},
                          {0, 0, 0}};
    std::string text;
    char line[80];
    for (Line l : lines) {
        if (l.start == 0xFE004000 && !withEhmiWindow) l = {0, 0, 0};
        std::snprintf(line, sizeof line, "0x%016llx 0x%016llx 0x%016llx\n",
                      static_cast<unsigned long long>(l.start),
                      static_cast<unsigned long long>(l.end),
                      static_cast<unsigned long long>(l.flags));
        text += line;
    }
    return text;
}

bool WriteNewFile(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

// A write lock on the whole file, held by the open file description: it goes when the
// last descriptor of it closes, that is when the process ends, however it ends.
bool LockWholeFile(int fd) {
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// The process id a live server wrote into its first card's lock file, for the message
// that names it; empty when there is none to read.
std::string ReadServerPid(const std::string& root) {
    const std::string lock =
        root + "/devices/" + VirtualPciDevice::FunctionName(0) + "/" + kServerLockFile;
    const int fd = open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    char text[16] = {};
    const ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    std::string pid(text, n > 0 ? static_cast<size_t>(n) : 0);
    pid = pid.substr(0, pid.find('\n'));
    return pid.find_first_not_of("0123456789") == std::string::npos ? pid : std::string();
}

}  // namespace

VirtualPciDevice::VirtualPciDevice(const std::string& parent, uint32_t deviceId,
                                   bool withEhmiWindow, std::optional<gid_t> group)
    : VirtualPciDevice(parent, std::vector<VirtualCard>{{deviceId, withEhmiWindow}}, group) {}

VirtualPciDevice::VirtualPciDevice(const std::string& parent, const std::vector<VirtualCard>& cards,
                                   std::optional<gid_t> group)
    : VirtualPciDevice(TreePlace{parent, {}}, cards, group) {}

VirtualPciDevice::VirtualPciDevice(const TreePlace& place, const std::vector<VirtualCard>& cards,
                                   std::optional<gid_t> group)
    : group_(group) {
    if (cards.empty() || cards.size() > kMaxCards) {
        error_ = "a tree holds 1 to " + std::to_string(kMaxCards) + " cards, not " +
                 std::to_string(cards.size());
        return;
    }
    ok_ = Create(place, cards);
    if (!ok_) {
        error_ += std::string(": ") + std::strerror(errno);
        Remove();
    }
}

VirtualPciDevice::~VirtualPciDevice() {
    Remove();
}

std::string VirtualPciDevice::FunctionName(size_t card) {
    char name[16];
    std::snprintf(name, sizeof name, "0000:%02x:00.0", static_cast<unsigned>(kFirstBus + card));
    return name;
}

std::string VirtualPciDevice::functionDir(size_t card) const {
    return root_ + "/devices/" + FunctionName(card);
}

std::string VirtualPciDevice::resourcePath(size_t card) const {
    return functionDir(card) + "/resource" + std::to_string(kWindowBar);
}

std::string VirtualPciDevice::ehmiResourcePath(size_t card) const {
    return functionDir(card) + "/resource" + std::to_string(kEhmiBar);
}

std::string VirtualPciDevice::lockPath(size_t card) const {
    return functionDir(card) + "/" + kServerLockFile;
}

uint8_t* VirtualPciDevice::window(size_t card) const {
    return card < functions_.size() ? functions_[card].window : nullptr;
}

uint8_t* VirtualPciDevice::ehmiWindow(size_t card) const {
    return card < functions_.size() ? functions_[card].ehmiWindow : nullptr;
}

// Gives `path` to the group the tree is served to, with `mode`; nothing without one.
bool VirtualPciDevice::GiveToGroup(const std::string& path, mode_t mode) {
    if (!group_) return true;
    if (chown(path.c_str(), static_cast<uid_t>(-1), *group_) != 0 ||
        chmod(path.c_str(), mode) != 0) {
        error_ = "cannot give " + path + " to group " + std::to_string(*group_);
        return false;
    }
    return true;
}

bool VirtualPciDevice::CreateLock(size_t card) {
    const std::string path = lockPath(card);
    int& lockFd = functions_[card].lockFd;
    lockFd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lockFd < 0) {
        error_ = "cannot create " + path;
        return false;
    }
    files_.push_back(path);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (!LockWholeFile(lockFd) ||
        write(lockFd, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
        error_ = "cannot lock " + path;
        return false;
    }
    return GiveToGroup(path, 0640);
}

// A new 16 KB BAR at `path`, mapped shared; null on failure.
uint8_t* VirtualPciDevice::MapNewBar(const std::string& path, int& fd) {
    if (sealed()) {
        fd = memfd_create(path.substr(root_.size() + 1).c_str(), MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0 || ftruncate(fd, layout::kWindowSize) != 0 ||
            fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) != 0) {
            error_ = "cannot make the memory file for " + path;
            return nullptr;
        }
        // The link names this process's descriptor by number: /proc/self would be the
        // reader's.
        const std::string target =
            "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
        if (symlink(target.c_str(), path.c_str()) != 0) {
            error_ = "cannot create " + path;
            return nullptr;
        }
    } else {
        fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            error_ = "cannot create " + path;
            return nullptr;
        }
    }
    files_.push_back(path);
    if (!sealed() && (!GiveToGroup(path, 0660) || ftruncate(fd, layout::kWindowSize) != 0)) {
        if (error_.empty()) error_ = "cannot size " + path;
        return nullptr;
    }
    void* mapping = mmap(nullptr, layout::kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mapping == MAP_FAILED) {
        error_ = "cannot map " + path;
        return nullptr;
    }
    return static_cast<uint8_t*>(mapping);
}

// The tree's own directory, made here: a fresh one under the parent, or the root given.
bool VirtualPciDevice::MakeRoot(const TreePlace& place) {
    std::string made;
    if (place.root.empty()) {
        std::string pattern = place.parent + "/" + kTreePrefix + "XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        if (mkdtemp(name.data()) == nullptr) {
            error_ = "cannot create a directory under " + place.parent;
            return false;
        }
        made = name.data();
    } else {
        made = place.root;
        struct stat info {};
        if (lstat(made.c_str(), &info) == 0 && !RemoveIfDead(made)) {
            const std::string pid = ReadServerPid(made);
            error_ =
                made + (pid.empty() ? " is there and is no tree of a tarsa-sim that ended"
                                    : " is served by a running tarsa-sim (process " + pid + ")");
            errno = EEXIST;
            return false;
        }
        if (mkdir(made.c_str(), 0700) != 0) {
            error_ = "cannot create " + made;
            return false;
        }
    }
    char* absolute = realpath(made.c_str(), nullptr);
    root_ = absolute != nullptr ? absolute : made;
    std::free(absolute);
    created_ = true;
    return true;
}

bool VirtualPciDevice::Create(const TreePlace& place, const std::vector<VirtualCard>& cards) {
    if (!MakeRoot(place)) return false;
    directories_ = {root_ + "/devices", root_};
    if (!GiveToGroup(root_, 0750)) return false;
    const std::string devices = root_ + "/devices";
    if (mkdir(devices.c_str(), 0755) != 0) {
        error_ = "cannot create " + devices;
        return false;
    }
    functions_.resize(cards.size());
    for (size_t card = 0; card < cards.size(); ++card)
        if (!CreateFunction(card, cards[card])) return false;
    return true;
}

bool VirtualPciDevice::CreateFunction(size_t card, const VirtualCard& spec) {
    const std::string dir = functionDir(card);
    if (mkdir(dir.c_str(), 0755) != 0) {
        error_ = "cannot create " + dir;
        return false;
    }
    // Before the tree's own directories, which go last.
    directories_.insert(directories_.begin(), dir);
    // The lock first: a function with files is never one that looks abandoned.
    if (!CreateLock(card)) return false;
    char vendor[16], device[16];
    std::snprintf(vendor, sizeof vendor, "0x%04x\n", pci::kVendorId);
    std::snprintf(device, sizeof device, "0x%04x\n", spec.deviceId);
    for (const auto& [file, text] : {std::pair<const char*, std::string>{"vendor", vendor},
                                     {"device", device},
                                     {"resource", ResourceTable(spec.withEhmiWindow)}}) {
        const std::string path = dir + "/" + file;
        if (!WriteNewFile(path, text)) {
            error_ = "cannot write the files of " + dir;
            return false;
        }
        files_.push_back(path);
    }
    Function& f = functions_[card];
    if (spec.withEhmiWindow &&
        (f.ehmiWindow = MapNewBar(ehmiResourcePath(card), f.ehmiFd)) == nullptr)
        return false;
    // The window last: the function is whole once it is there.
    f.window = MapNewBar(resourcePath(card), f.fd);
    return f.window != nullptr;
}

bool VirtualPciDevice::BarsWhole() const noexcept {
    if (functions_.empty()) return false;
    for (const Function& f : functions_)
        for (const int fd : {f.fd, f.ehmiFd}) {
            struct stat info {};
            if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_size < off_t{layout::kWindowSize}))
                return false;
        }
    return functions_.front().fd >= 0;
}

void VirtualPciDevice::RemoveFilesNow() const noexcept {
    for (const std::string& file : files_) unlink(file.c_str());
    for (const std::string& dir : directories_) rmdir(dir.c_str());
}

void VirtualPciDevice::Remove() {
    for (Function& f : functions_)
        for (auto [mapping, fd] :
             {std::pair{&f.window, &f.fd}, std::pair{&f.ehmiWindow, &f.ehmiFd}}) {
            if (*mapping != nullptr) munmap(*mapping, layout::kWindowSize);
            *mapping = nullptr;
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    if (created_) {
        // Only what was made here; a directory that someone else added to stays.
        RemoveFilesNow();
        created_ = false;
    }
    files_.clear();
    directories_.clear();
    // The locks last: the tree is gone before it looks abandoned.
    for (Function& f : functions_)
        if (f.lockFd >= 0) close(f.lockFd);
    functions_.clear();
    ok_ = false;
}

bool VirtualPciDevice::RemoveIfDead(const std::string& root) {
    struct stat info {};
    if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    // The locks are taken only when no server holds them, and held while the tree goes,
    // so that two servers starting at once never both remove it. The first card's lock
    // must be there (else this is no tree of a server that ended); a later card's is
    // missing only when its server ended while making it.
    std::vector<int> locks;
    bool dead = false;
    size_t cards = 0;
    for (; cards < kMaxCards; ++cards) {
        const std::string lock = root + "/devices/" + FunctionName(cards) + "/" + kServerLockFile;
        const int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) break;
        locks.push_back(fd);
        dead = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && LockWholeFile(fd);
        if (!dead) break;
    }
    if (dead) {
        // The locked functions, and the next one, which a server that ended while making
        // it left without its lock.
        for (size_t card = 0; card <= cards && card < kMaxCards; ++card) {
            const std::string function = root + "/devices/" + FunctionName(card);
            for (const char* file : kFiles) unlink((function + "/" + file).c_str());
            rmdir(function.c_str());
        }
        rmdir((root + "/devices").c_str());
        rmdir(root.c_str());
    }
    for (const int fd : locks) close(fd);
    return dead;
}

std::vector<std::string> VirtualPciDevice::RemoveDeadTrees(const std::string& parent) {
    std::vector<std::string> removed;
    DIR* dir = opendir(parent.c_str());
    if (dir == nullptr) return removed;
    const size_t nameLength = std::strlen(kTreePrefix) + 6;
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.size() != nameLength || name.rfind(kTreePrefix, 0) != 0) continue;
        const std::string root = parent + "/" + name;
        if (RemoveIfDead(root)) removed.push_back(root);
    }
    closedir(dir);
    return removed;
}

}  // namespace tarsa::sim
