/*
 * Finds the supported cards by reading the PCI functions listed in sysfs, and tests whether each
 * card's window can be mapped. FindCards matches vendor and device ids, picks the memory BARs from
 * the "resource" file and hands each card to Probe. Probe sets mappable, or leaves the reason in
 * why. Cards that fail the test are returned too, so a caller can report what is wrong with them.
 */
#include "Discovery.h"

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
#include <optional>

namespace tarsa::tool {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kIoResourceMem = 0x200;

// Accepts text with or without "0x", but the whole word must be hexadecimal. A missing or
// malformed file gives nullopt, which equals no id, so FindCards simply passes over that function.
std::optional<uint32_t> ReadHex(const fs::path& path) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return std::nullopt;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text.c_str(), &end, 16);
    if (end == text.c_str() || *end != '\0') return std::nullopt;
    return static_cast<uint32_t>(value);
}

// Memory decoding of the function: bit 1 (memory space) of the command register in
// the first bytes of "config", else the sysfs "enable" count. Unknown counts as on. (A
// function no driver has enabled can still decode: "enable" is only the fallback.)
bool DecodeOff(const fs::path& function) {
    std::ifstream config(function / "config", std::ios::binary);
    unsigned char header[6] = {};
    // The command register is little-endian at offset 4, so its bit 1 is in header[4]: 0x06 means
    // decoding is on, 0x01 off. A short read falls through to "enable".
    if (config.read(reinterpret_cast<char*>(header), sizeof header)) return (header[4] & 0x02) == 0;
    std::ifstream enable(function / "enable");
    int count = 0;
    if (enable >> count) return count == 0;
    return false;
}

void Probe(PciCard& card) {
    if (card.bar < 0) {
        card.why = "no memory BAR of 16 KB";
        return;
    }
    if (DecodeOff(card.path)) {
        card.why = "memory decode off (the function is not enabled)";
        return;
    }
    const std::string resource = card.ResourcePath(card.bar);
    const int fd = open(resource.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // Saved at once, because building the message may change errno.
        const int error = errno;
        if (error == EACCES)
            card.why = "permission denied on " + resource;
        else if (error == EPERM)
            card.why = "not permitted (kernel lockdown?) on " + resource;
        else
            card.why = std::string(std::strerror(error)) + " on " + resource;
        return;
    }
    // Mapping a regular file beyond its end can succeed and then fault on access, so its size is
    // checked first. Other file types are left to mmap.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<uint64_t>(st.st_size) < kWindowSize) {
        close(fd);
        card.why = "the BAR's resource file is smaller than 16 KB";
        return;
    }
    void* address = mmap(nullptr, kWindowSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // Saved before close, which may overwrite errno. The mapping does not need the descriptor, so
    // it can be closed in either case.
    const int error = errno;
    close(fd);
    if (address == MAP_FAILED) {
        card.why = error == EPERM ? "mapping not permitted (kernel lockdown?)"
                                  : std::string("mapping failed: ") + std::strerror(error);
        return;
    }
    // The mapping was only a test: nothing is read from or written to the window.
    munmap(address, kWindowSize);
    card.mappable = true;
}

}  // namespace

std::string PciCard::ResourcePath(int barNumber) const {
    return path + "/resource" + std::to_string(barNumber);
}

std::string SysfsRoot() {
    const char* root = secure_getenv("TARSA300_SYSFS_ROOT");
    // A variable that is set but empty counts as unset.
    return root && *root ? root : "/sys/bus/pci";
}

std::vector<PciCard> FindCards() {
    std::vector<fs::path> functions;
    std::error_code error;
    // With the error code, a directory that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(fs::path(SysfsRoot()) / "devices", error))
        functions.push_back(entry.path());
    // Directory order is unspecified; sorting keeps the result the same from run to run.
    std::sort(functions.begin(), functions.end());

    std::vector<PciCard> cards;
    // The ids form the outer loop, so cards are ordered by their id's place in kDeviceIds first
    // and by path second.
    for (const uint16_t id : kDeviceIds) {
        for (const auto& function : functions) {
            if (ReadHex(function / "vendor") != kVendorId || ReadHex(function / "device") != id)
                continue;
            PciCard card;
            card.address = function.filename().string();
            card.path = function.string();
            card.device = id;
            std::ifstream in(function / "resource");
            std::string line;
            // The first six lines are BARs 0 to 5, so the line index is the BAR number.
            for (int b = 0; b < 6 && std::getline(in, line); ++b) {
                uint64_t start = 0, end = 0, flags = 0;
                if (std::sscanf(line.c_str(), "%" SCNx64 " %" SCNx64 " %" SCNx64, &start, &end,
                                &flags) != 3)
                    break;
                // The end address is inclusive, hence the + 1: 0xf7c00000 to 0xf7c03fff is 0x4000
                // bytes, or 16 KB. Checking end < start first keeps the subtraction from wrapping.
                if ((flags & kIoResourceMem) == 0 || end < start || end - start + 1 < kWindowSize)
                    continue;
                // The first BAR that qualifies becomes the main window and the next one secondBar;
                // later ones are ignored.
                if (card.bar < 0) {
                    card.bar = b;
                    card.barStart = start;
                    card.barSize = end - start + 1;
                } else if (card.secondBar < 0) {
                    card.secondBar = b;
                }
            }
            Probe(card);
            cards.push_back(card);
        }
    }
    return cards;
}

}  // namespace tarsa::tool
