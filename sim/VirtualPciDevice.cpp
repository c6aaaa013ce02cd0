#include "VirtualPciDevice.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "board/WindowLayout.h"

namespace tarsa::sim {

namespace {

// The files of the function directory, in the order they are created.
constexpr const char* kFiles[] = {"vendor", "device", "resource", "resource2"};

// A small I/O range in BAR 0 and the window in BAR 2, as "start end flags" lines
// (0x100 = I/O port range, 0x200 = memory), the other BARs unused.
std::string ResourceTable() {
    struct Line {
        uint64_t start, end, flags;
    };
    const Line lines[] = {{0xE000, 0xE0FF, 0x40101},
                          {0, 0, 0},
                          {0xFE000000, 0xFE000000 + layout::kWindowSize - 1, 0x40200},
                          {0, 0, 0},
                          {0, 0, 0},
                          {0, 0, 0}};
    std::string text;
    char line[80];
    for (const Line& l : lines) {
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

VirtualPciDevice::VirtualPciDevice(const std::string& parent, uint32_t deviceId) {
    if (!Create(parent, deviceId)) {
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

bool VirtualPciDevice::Create(const std::string& parent, uint32_t deviceId) {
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
        !WriteNewFile(functionDir() + "/resource", ResourceTable())) {
        error_ = "cannot write the files of " + functionDir();
        return false;
    }

    const std::string bar = resourcePath();
    fd_ = open(bar.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0 || ftruncate(fd_, layout::kWindowSize) != 0) {
        error_ = "cannot create " + bar;
        return false;
    }
    void* mapping = mmap(nullptr, layout::kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapping == MAP_FAILED) {
        error_ = "cannot map " + bar;
        return false;
    }
    window_ = static_cast<uint8_t*>(mapping);
    return true;
}

void VirtualPciDevice::Remove() {
    if (window_ != nullptr) munmap(window_, layout::kWindowSize);
    window_ = nullptr;
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!created_) return;
    created_ = false;
    // Only what was made here; a directory that someone else added to stays.
    for (const char* file : kFiles) unlink((functionDir() + "/" + file).c_str());
    rmdir(functionDir().c_str());
    rmdir((root_ + "/devices").c_str());
    rmdir(root_.c_str());
}

}  // namespace tarsa::sim
