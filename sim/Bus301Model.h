// The card running the second-generation bus: the window is a flat space of 16-bit
// registers, and a list of Tarsa301 modules sits on the bus.
//
// What the card does, as it sees the registers (it acts on what they hold: a write that
// leaves a register as it was changes nothing):
// - when the run register goes to 1 while ID registers hold the scan request 0x0055, the
//   module at bus position i answers in ID register i with its ID, and the module count
//   register reports the number of modules of types the card knows;
// - while the bus runs, once every ID register holds the scan request (a scan on a
//   running bus, whose write of 1 to the run register changes nothing), the same answer
//   at once;
// - when the run register goes to 1 without a scan request, the card reads
//   the register blocks the host laid out: from offset 0 on, each module in bus order
//   expects its header word ((data words << 8) | 0x55) followed by its data words.
//   Modules whose header is found go online, up to the module count the host wrote; the
//   count register then reports how many are online. Their data registers are live
//   until the run register goes to 0;
// - an encoder module (IDs 81 and 82) keeps its channel registers in its data words;
//   its counts appear where the readback record reads its 32-bit values.
// Modules with an ID the card does not know answer the scan, are not counted and take
// no registers.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "SharedBytes.h"

namespace tarsa::sim {

class Bus301Model {
  public:
    void Attach(uint8_t* window) { window_ = SharedBytes(window); }
    // No module on the bus, stopped, nothing online. The registers are left alone.
    void Reset();

    // ---- Knobs ----
    // The modules on the bus, in bus order (an empty list is an empty bus).
    void SetModules(std::vector<uint16_t> ids);
    // The count register reports this instead of the true number (a card that
    // disagrees with the IDs it answers); nullopt = the true number.
    void SetReportedCount(std::optional<uint16_t> count) { reportedCount_ = count; }

    // ---- Observations and the modules' side ----
    bool running() const { return running_; }
    uint32_t onlineCount() const;
    // Data address of module i (bus order) while it is online.
    std::optional<uint32_t> DataAddress(uint32_t module) const;
    // Data word k of an online module, as the module sees it.
    std::optional<uint16_t> DataWord(uint32_t module, uint32_t k) const;
    // An online module puts an input value into its data word k; false if it cannot.
    bool SetDataWord(uint32_t module, uint32_t k, uint16_t value);
    // An online encoder module's count k (the readback's 32-bit value k).
    bool SetEncoderCount(uint32_t module, uint32_t k, uint32_t value);

    // ---- Host side ----
    // The host wrote `width` bytes at `offset` (in real time: one changed byte, so the
    // model must not depend on writes that change nothing).
    void HostWrote(uint32_t offset, uint8_t width);

    // ---- For a runner that watches the window ----
    // Host and card share every register here, so a watcher learns which bytes the card
    // itself wrote, to tell them from the host's writes. Off unless asked for.
    void TrackCardWrites(bool on) {
        trackCardWrites_ = on;
        cardWrites_.clear();
    }
    std::vector<uint32_t> TakeCardWrites() { return std::exchange(cardWrites_, {}); }

  private:
    struct Module {
        uint16_t id;
        uint16_t dataWords;  // 0 for an ID the card does not know
        bool encoder;
        bool online;
        uint32_t dataAddress;
    };
    uint16_t Word(uint32_t offset) const;
    void SetWord(uint32_t offset, uint16_t value);
    void Start();
    bool EveryIdRegisterRequestsAScan() const;
    void AnswerScan();
    void GoOnline();
    void Stop();
    uint16_t Report(uint32_t count) const;

    SharedBytes window_;
    std::vector<Module> modules_;
    std::optional<uint16_t> reportedCount_;
    bool running_ = false;
    bool trackCardWrites_ = false;
    std::vector<uint32_t> cardWrites_;  // byte offsets, while tracked
};

}  // namespace tarsa::sim
