#include "VirtualPciDevice.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "board/WindowLayout.h"

namespace tarsa::sim {

namespace {

// The files of the function directory, in the order they are created.
constexpr const char* kFiles[] = {"vendor", "device", "resource", "resource2", "resource3"};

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

}  // namespace

VirtualPciDevice::VirtualPciDevice(const std::string& parent, uint32_t deviceId,
                                   bool withEhmiWindow) {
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

// A new 16 KB file at `path`, mapped shared; null on failure.
uint8_t* VirtualPciDevice::MapNewBar(const std::string& path, int& fd) {
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, layout::kWindowSize) != 0) {
        error_ = "cannot create " + path;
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
    std::string pattern = parent + "/tarsa-sim-XXXXXX";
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

    for (const std::string& dir : {root_ + "/devices", functionDir()})
        if (mkdir(dir.c_str(), 0755) != 0) {
            error_ = "cannot create " + dir;
            return false;
        }
    char id[16];
    std::snprintf(id, sizeof id, "0x%04x\n", deviceId);
    if (!WriteNewFile(functionDir() + "/vendor", "0x11d4\n") ||
        !WriteNewFile(functionDir() + "/device", id) ||
        !WriteNewFile(functionDir() + "/resource", ResourceTable(withEhmiWindow))) {
        error_ = "cannot write the files of " + functionDir();
        return false;
    }

    if (withEhmiWindow && (ehmiWindow_ = MapNewBar(ehmiResourcePath(), ehmiFd_)) == nullptr)
        return false;
    // The window last: ok() means the whole tree is there.
    window_ = MapNewBar(resourcePath(), fd_);
    return window_ != nullptr;
}

void VirtualPciDevice::Remove() {
    for (auto [mapping, fd] : {std::pair{&window_, &fd_}, std::pair{&ehmiWindow_, &ehmiFd_}}) {
        if (*mapping != nullptr) munmap(*mapping, layout::kWindowSize);
        *mapping = nullptr;
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    if (!created_) return;
    created_ = false;
    // Only what was made here; a directory that someone else added to stays.
    for (const char* file : kFiles) unlink((functionDir() + "/" + file).c_str());
    rmdir(functionDir().c_str());
    rmdir((root_ + "/devices").c_str());
    rmdir(root_.c_str());
}

}  // namespace tarsa::sim
