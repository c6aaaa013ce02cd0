// The simulated Tarsa bus card: its window, the card ready register and handshake of
// the firmware, and the 16 stations behind it. A device model: one state, named
// offsets, a reset, reactions to what the host wrote, and knobs for faults.
//
// The host's accesses reach it through HostWillRead/HostWrote (called per access on
// the virtual clock in tests, or by the real-time runner that watches the window);
// time reaches it through Advance. Both entry points log the access, and check its
// width against the register it hits (see AccessWidthRight). sim/README.md has the
// register map.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "AccessLog.h"
#include "GuardedWindow.h"
#include "SharedBytes.h"
#include "StationModel.h"
#include "board/WindowLayout.h"

namespace tarsa::sim {

class SimCard {
  public:
    SimCard();

    uint8_t* window() const { return window_.data(); }
    uintptr_t base() const { return window_.base(); }
    // Back to power-on state: window zero, knobs at their defaults, clock kept.
    void Reset();

    // ---- Time ----
    void Advance(uint32_t ms);
    uint64_t NowMs() const { return nowMs_; }

    // ---- Host accesses ----
    // Called before the host loads `width` bytes at `offset`: the model presents the
    // value and logs the read as the host will see it.
    void HostWillRead(uint32_t offset, uint8_t width);
    // Called after the host stored `value`: the model logs the write and reacts.
    void HostWrote(uint32_t offset, uint8_t width, uint16_t value);
    AccessLog& log() { return log_; }
    const AccessLog& log() const { return log_; }

    // ---- Card ready register and handshake ----
    void SetReadyBeforeRequest();            // default: reads 1 from power-on
    void SetReadyAfterRequest(uint32_t ms);  // reads 1 `ms` after the 0x55 request
    void SetNeverReady();

    // ---- Stations ----
    StationModel& station(uint32_t s) { return stations_[s]; }
    void SetInputWord(uint32_t s, uint32_t k, uint16_t value);
    // Successive 16-bit reads at `offset` see these values, one per read.
    void QueueWordReads(uint32_t offset, std::vector<uint16_t> values);
    uint8_t Byte(uint32_t offset) const { return LoadShared(window_.data() + offset); }
    uint16_t Word(uint32_t offset) const {
        return static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
    }
    uint16_t OutputWord(uint32_t s, uint32_t k) const {
        return Word(layout::StationBase(s) + layout::station::kOutputData + 2 * k);
    }

    // ---- Register widths ----
    // How the window is laid out. The first generation's registers are all byte-wide,
    // except the stations' input and output data, which also take 16-bit words (the
    // analog channels).
    enum class Mode { FirstGeneration };
    Mode mode() const { return mode_; }
    // Whether an access of `width` bytes at `offset` is one the card takes in `mode`.
    static bool AccessWidthRight(Mode mode, uint32_t offset, uint8_t width);

  private:
    enum class ReadyMode { BeforeRequest, AfterRequest, Never };

    void Log(bool write, uint32_t offset, uint8_t width, uint16_t value);
    SharedBytes shared() const { return SharedBytes(window_.data()); }

    Mode mode_ = Mode::FirstGeneration;
    GuardedWindow window_;
    uint64_t nowMs_ = 0;
    AccessLog log_;
    ReadyMode readyMode_ = ReadyMode::BeforeRequest;
    uint32_t readyDelayMs_ = 0;
    bool requestSeen_ = false;
    uint64_t readyAtMs_ = 0;
    std::array<StationModel, layout::kStationCount> stations_;
    std::map<uint32_t, std::deque<uint16_t>> queuedReads_;
};

}  // namespace tarsa::sim
