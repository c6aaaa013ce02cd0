// The simulated Tarsa bus card: its window, the card ready register and handshake of
// the firmware, and the 16 stations behind it, or in the second-generation mode the
// Tarsa301 modules of the word-register bus; beside it, the eHMI window. A device
// model: one state, named offsets, a reset, reactions to what the host wrote, and knobs
// for faults.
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
#include <memory>
#include <vector>

#include "AccessLog.h"
#include "Bus301Model.h"
#include "EhmiWindowModel.h"
#include "GuardedWindow.h"
#include "ReadyHandshake.h"
#include "SharedBytes.h"
#include "StationModel.h"
#include "WindowLayout.h"

namespace tarsa::sim {

class CardModel {
  public:
    // The card on a window of its own, between guard pages (tests).
    CardModel();
    // The card on 16 KB of memory that someone else mapped and keeps mapped for the
    // card's life, such as a shared-memory file that stands for the BAR (tools).
    // The eHMI window likewise, when `externalEhmiWindow` is given.
    explicit CardModel(uint8_t* externalWindow, uint8_t* externalEhmiWindow = nullptr);

    uint8_t* window() const { return window_; }
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(window_); }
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
    void SetReadyBeforeRequest() { firmware_.SetReadyBeforeRequest(); }  // default
    void SetReadyAfterRequest(uint32_t ms) { firmware_.SetReadyAfterRequest(ms); }
    void SetNeverReady() { firmware_.SetNeverReady(); }
    // The card answers no access, as one pulled from the bus or a function whose memory
    // decoding is off: every read is a master abort (all ones), every write is lost.
    void SetOffTheBus(bool off) { offTheBus_ = off; }

    // ---- Stations ----
    StationModel& station(uint32_t s) { return stations_[s]; }
    void SetInputWord(uint32_t s, uint32_t k, uint16_t value);
    // Successive 16-bit reads at `offset` see these values, one per read.
    void QueueWordReads(uint32_t offset, std::vector<uint16_t> values);
    uint8_t Byte(uint32_t offset) const { return LoadShared(window_ + offset); }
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
    // In the second generation every register is a 16-bit word at an even offset.
    enum class Mode { FirstGeneration, SecondGeneration };
    Mode mode() const { return mode_; }
    // Whether an access of `width` bytes at `offset` is one the card takes in `mode`.
    static bool AccessWidthRight(Mode mode, uint32_t offset, uint8_t width);

    // ---- Second-generation bus ----
    // The card runs the word-register bus with these modules on it (bus order) in place
    // of the first-generation stations; the mode stays until Reset.
    void SetSecondGeneration(std::vector<uint16_t> moduleIds);
    bool secondGeneration() const { return mode_ == Mode::SecondGeneration; }
    Bus301Model& bus301() { return bus301_; }

    // ---- eHMI window ----
    // Its own entry points, logged with WindowId::Ehmi and checked with the
    // first-generation width rule.
    EhmiWindowModel& ehmi() { return ehmi_; }
    void EhmiHostWillRead(uint32_t offset, uint8_t width);
    void EhmiHostWrote(uint32_t offset, uint8_t width, uint16_t value);

  private:
    void AttachStations();
    void Log(bool write, uint32_t offset, uint8_t width, uint16_t value,
             WindowId window = WindowId::Device);
    SharedBytes shared() const { return SharedBytes(window_); }

    Mode mode_ = Mode::FirstGeneration;
    std::unique_ptr<GuardedWindow> ownWindow_;
    uint8_t* window_ = nullptr;
    uint64_t nowMs_ = 0;
    AccessLog log_;
    ReadyHandshake firmware_;
    std::array<StationModel, layout::kStationCount> stations_;
    std::map<uint32_t, std::deque<uint16_t>> queuedReads_;
    bool offTheBus_ = false;
    Bus301Model bus301_;
    EhmiWindowModel ehmi_;
};

}  // namespace tarsa::sim
