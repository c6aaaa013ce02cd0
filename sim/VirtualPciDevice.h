// The simulated card as a PCI device that the Linux platform's loader finds: a
// directory shaped like the sysfs PCI tree with one function of the card's vendor and
// device id, and its window BAR's resource file, a 16 KB file mapped shared so that the
// card and any program that maps the same file see the same bytes.
//
//   ROOT/devices/0000:03:00.0/vendor     0x11d4
//                             device     0x1535 (or 0x1536)
//                             resource   one "start end flags" line per BAR
//                             resource2  the window (BAR 2; BAR 0 is a small I/O range)
//                             resource3  the eHMI window, when asked for (BAR 3)
//
// The loader maps the first memory BAR of 16 KB, BAR 2; the eHMI window is never found
// by discovery, and a program maps resource3 itself and hands it to KQMT_Open_EHMI.
//
// ROOT is a fresh directory (mode 0700) under a parent given by the caller. Everything
// the object created is removed again when it is destroyed, and nothing else.
#pragma once

#include <cstdint>
#include <string>

namespace tarsa::sim {

class VirtualPciDevice {
  public:
    static constexpr const char* kFunction = "0000:03:00.0";
    static constexpr uint32_t kWindowBar = 2;
    static constexpr uint32_t kEhmiBar = 3;

    // Creates the tree under `parent`. On failure `ok()` is false and `error()` says why;
    // whatever was made by then is removed.
    VirtualPciDevice(const std::string& parent, uint32_t deviceId, bool withEhmiWindow = false);
    ~VirtualPciDevice();
    VirtualPciDevice(const VirtualPciDevice&) = delete;
    VirtualPciDevice& operator=(const VirtualPciDevice&) = delete;

    bool ok() const { return window_ != nullptr; }
    const std::string& error() const { return error_; }

    const std::string& root() const { return root_; }  // TARSA300_SYSFS_ROOT
    std::string functionDir() const;
    std::string resourcePath() const;  // the window's resource file
    uint8_t* window() const { return window_; }
    std::string ehmiResourcePath() const;
    uint8_t* ehmiWindow() const { return ehmiWindow_; }  // null unless asked for

    // Removes the tree now (also done by the destructor). Idempotent.
    void Remove();

  private:
    bool Create(const std::string& parent, uint32_t deviceId, bool withEhmiWindow);
    uint8_t* MapNewBar(const std::string& path, int& fd);

    std::string root_;
    std::string error_;
    uint8_t* window_ = nullptr;
    int fd_ = -1;
    uint8_t* ehmiWindow_ = nullptr;
    int ehmiFd_ = -1;
    bool created_ = false;
};

}  // namespace tarsa::sim
