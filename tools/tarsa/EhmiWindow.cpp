/*
 * Finds the function's second memory BAR of at least window::kSize in its sysfs resource table and
 * maps it shared, read and write. MapEhmiWindow hands the mapping to the caller, who gives it back
 * through UnmapEhmiWindow with the same pointer. Failure is reported as a RunError with code -6,
 * so a null return never has to be tested for.
 */
#include "EhmiWindow.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Tool.h"
#include "WindowMap.h"

namespace tarsa::tool {

namespace {

constexpr uint64_t kMemoryBar = 0x200;  // IORESOURCE_MEM in a resource line's flags

// The function's directory in the tree the library reads.
std::string FunctionDir(const std::string& pciAddress) {
    // secure_getenv returns null in a process running with raised privileges, so such a process
    // reads the real bus tree whatever the variable says.
    const char* root = secure_getenv("TARSA300_SYSFS_ROOT");
    return std::string(root != nullptr && *root != '\0' ? root : "/sys/bus/pci") + "/devices/" +
           pciAddress;
}

}  // namespace

void* MapEhmiWindow(const std::string& pciAddress) {
    const std::string function = FunctionDir(pciAddress);
    std::ifstream table(function + "/resource");
    std::string line;
    int windows = 0;
    for (int bar = 0; bar < 6 && std::getline(table, line); ++bar) {
        uint64_t start = 0, end = 0, flags = 0;
        if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &start, &end, &flags) !=
            3)
            break;
        // The end address is inclusive, hence the + 1: 0xF0000000 to 0xF0003FFF is 0x4000 bytes.
        // An unused BAR has flags 0 and is skipped, yet still advances `bar`, which must stay the
        // number in the resourceN file name.
        if ((flags & kMemoryBar) == 0 || end < start || end - start + 1 < window::kSize) continue;
        if (windows++ == 0) continue;  // the DeviceWindow
        const std::string path = function + "/resource" + std::to_string(bar);
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) throw RunError("cannot open " + path + ": " + std::strerror(errno), -6);
        void* address = mmap(nullptr, window::kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        // Saved before close, which may overwrite errno. The mapping itself outlives the
        // descriptor.
        const int error = errno;
        close(fd);
        if (address == MAP_FAILED)
            throw RunError("cannot map " + path + ": " + std::strerror(error), -6);
        return address;
    }
    throw RunError("card " + pciAddress + " has no second window (eHMI)", -6);
}

void UnmapEhmiWindow(void* window) {
    munmap(window, window::kSize);
}

}  // namespace tarsa::tool
