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

#include "board/WindowLayout.h"
#include "platform/linux/SimulatedCardTree.h"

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

}  // namespace

VirtualPciDevice::VirtualPciDevice(const std::string& parent, uint32_t deviceId,
                                   bool withEhmiWindow, std::optional<gid_t> group)
    : group_(group) {
    if (!Create(parent, deviceId, withEhmiWindow)) {
        error_ += std::string(": ") + std::strerror(errno);
        Remove();
    }
}

VirtualPciDevice::~VirtualPciDevice() {
    Remove();
}

std::string VirtualPciDevice::functionDir() const {
    return root_ + "/devices/" + kFunction;
}

std::string VirtualPciDevice::resourcePath() const {
    return functionDir() + "/resource" + std::to_string(kWindowBar);
}

std::string VirtualPciDevice::ehmiResourcePath() const {
    return functionDir() + "/resource" + std::to_string(kEhmiBar);
}

std::string VirtualPciDevice::lockPath() const {
    return functionDir() + "/" + kServerLockFile;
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

bool VirtualPciDevice::CreateLock() {
    const std::string path = lockPath();
    lockFd_ = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (lockFd_ < 0) {
        error_ = "cannot create " + path;
        return false;
    }
    files_.push_back(path);
    const std::string pid = std::to_string(getpid()) + "\n";
    if (!LockWholeFile(lockFd_) ||
        write(lockFd_, pid.data(), pid.size()) != static_cast<ssize_t>(pid.size())) {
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

bool VirtualPciDevice::Create(const std::string& parent, uint32_t deviceId, bool withEhmiWindow) {
    std::string pattern = parent + "/" + kTreePrefix + "XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data()) == nullptr) {
        error_ = "cannot create a directory under " + parent;
        return false;
    }
    char* absolute = realpath(name.data(), nullptr);
    root_ = absolute != nullptr ? absolute : name.data();
    std::free(absolute);
    created_ = true;
    directories_ = {functionDir(), root_ + "/devices", root_};
    if (!GiveToGroup(root_, 0750)) return false;

    for (const std::string& dir : {root_ + "/devices", functionDir()})
        if (mkdir(dir.c_str(), 0755) != 0) {
            error_ = "cannot create " + dir;
            return false;
        }
    // The lock first: a tree with files is never one that looks abandoned.
    if (!CreateLock()) return false;
    char id[16];
    std::snprintf(id, sizeof id, "0x%04x\n", deviceId);
    for (const auto& [file, text] : {std::pair<const char*, std::string>{"vendor", "0x11d4\n"},
                                     {"device", id},
                                     {"resource", ResourceTable(withEhmiWindow)}}) {
        const std::string path = functionDir() + "/" + file;
        if (!WriteNewFile(path, text)) {
            error_ = "cannot write the files of " + functionDir();
            return false;
        }
        files_.push_back(path);
    }

    if (withEhmiWindow && (ehmiWindow_ = MapNewBar(ehmiResourcePath(), ehmiFd_)) == nullptr)
        return false;
    // The window last: ok() means the whole tree is there.
    window_ = MapNewBar(resourcePath(), fd_);
    return window_ != nullptr;
}

bool VirtualPciDevice::BarsWhole() const noexcept {
    for (const int fd : {fd_, ehmiFd_}) {
        struct stat info {};
        if (fd >= 0 && (fstat(fd, &info) != 0 || info.st_size < off_t{layout::kWindowSize}))
            return false;
    }
    return fd_ >= 0;
}

void VirtualPciDevice::RemoveFilesNow() const noexcept {
    for (const std::string& file : files_) unlink(file.c_str());
    for (const std::string& dir : directories_) rmdir(dir.c_str());
}

void VirtualPciDevice::Remove() {
    for (auto [mapping, fd] : {std::pair{&window_, &fd_}, std::pair{&ehmiWindow_, &ehmiFd_}}) {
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
    // The lock last: the tree is gone before it looks abandoned.
    if (lockFd_ >= 0) close(lockFd_);
    lockFd_ = -1;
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
        struct stat info {};
        if (lstat(root.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
            continue;
        const std::string function = root + "/devices/" + kFunction;
        const std::string lock = function + "/" + kServerLockFile;
        // Taken only when no server holds it, and held while the tree goes, so that two
        // servers starting at once never both remove it.
        const int fd = open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;  // no lock file: not a tree of a server that ended
        if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && LockWholeFile(fd)) {
            for (const char* file : kFiles) unlink((function + "/" + file).c_str());
            rmdir(function.c_str());
            rmdir((root + "/devices").c_str());
            rmdir(root.c_str());
            removed.push_back(root);
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

}  // namespace tarsa::sim
