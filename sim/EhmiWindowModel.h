// The card's eHMI window: a second 16 KB window with the first-generation layout, in
// which the firmware runs the card ready register and the bring-up handshake as it does
// in the DeviceWindow. The station bytes the host sets up (control, lengths) are plain
// memory here. Like the DeviceWindow it lies between guard pages, unless it is given
// 16 KB that someone else mapped (a shared BAR file, for tools).
#pragma once

#include <cstdint>
#include <memory>

#include "GuardedWindow.h"
#include "ReadyHandshake.h"

namespace tarsa::sim {

class EhmiWindowModel {
  public:
    explicit EhmiWindowModel(const uint64_t* clock, uint8_t* externalWindow = nullptr);
    EhmiWindowModel(const EhmiWindowModel&) = delete;
    EhmiWindowModel& operator=(const EhmiWindowModel&) = delete;

    uint8_t* window() const { return window_; }
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(window_); }
    // Power-on: memory zero, ready at once.
    void Reset();

    // ---- Knobs and observations of the ready register and handshake ----
    ReadyHandshake& firmware() { return firmware_; }
    const ReadyHandshake& firmware() const { return firmware_; }

    uint8_t Byte(uint32_t offset) const { return LoadShared(window_ + offset); }

    // ---- Host side ----
    void HostWrote(uint32_t offset, uint8_t width, uint16_t value);
    void Advance() { firmware_.Advance(); }

  private:
    std::unique_ptr<GuardedWindow> ownWindow_;
    uint8_t* window_ = nullptr;
    ReadyHandshake firmware_;
};

}  // namespace tarsa::sim
