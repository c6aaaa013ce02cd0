// Watches every access the library makes for one outside a span of the window. The
// guard pages around the simulated window make an access just past it fault; this
// also catches one that lands in the window but outside the station a call addresses.
// Installed over the observer in place (the card's bridge), to which it passes every
// access on.
#pragma once

#include <cstdint>
#include <vector>

#include "board/DeviceMemory.h"

namespace tarsa::test {

class WindowBoundsCheck : public board::AccessObserver {
  public:
    // Accesses inside [base + first, base + first + size) are allowed.
    WindowBoundsCheck(uintptr_t base, uint32_t size);
    ~WindowBoundsCheck() override;
    WindowBoundsCheck(const WindowBoundsCheck&) = delete;
    WindowBoundsCheck& operator=(const WindowBoundsCheck&) = delete;

    // Narrows (or widens) the span allowed from now on, as window offsets.
    void Allow(uint32_t first, uint32_t size);
    void AllowWholeWindow();
    // A second window (the eHMI window) the library may also use, whole.
    void AlsoAllowWindow(uintptr_t base, uint32_t size) {
        otherBase_ = base;
        otherSize_ = size;
    }

    struct Stray {
        bool write;
        int64_t offset;  // from the window base; negative or past the window if outside it
        uint8_t width;
    };
    const std::vector<Stray>& strays() const { return strays_; }
    void Clear() { strays_.clear(); }

    void BeforeRead(uintptr_t address, uint8_t width) override;
    void Accessed(const board::WindowAccess& access) override;

  private:
    void Check(bool write, uintptr_t address, uint8_t width);
    board::AccessObserver* next_;
    uintptr_t base_;
    uint32_t windowSize_;
    uint32_t first_ = 0;
    uint32_t size_;
    uintptr_t otherBase_ = 0;
    uint32_t otherSize_ = 0;
    std::vector<Stray> strays_;
};

}  // namespace tarsa::test
