// The card firmware's side of the first-generation bring-up: the card ready register
// and the handshake register (0x55 request, 0xAA confirm), with knobs for a card that
// is ready from power-on, ready some time after the request, or never ready.
#pragma once

#include <cstdint>

#include "SharedBytes.h"

namespace tarsa::sim {

class ReadyHandshake {
  public:
    // `window` is the window holding the two registers; `clock` the card's time in ms.
    void Attach(uint8_t* window, const uint64_t* clock) {
        window_ = SharedBytes(window);
        clock_ = clock;
    }
    // Power-on: ready at once, no handshake seen.
    void Reset();

    // ---- Knobs ----
    void SetReadyBeforeRequest();            // default: reads 1 from power-on
    void SetReadyAfterRequest(uint32_t ms);  // reads 1 `ms` after the 0x55 request
    void SetNeverReady();

    // ---- Host side ----
    void HostWroteHandshake(uint8_t value);
    void Advance();  // the card's clock moved

  private:
    enum class ReadyMode { BeforeRequest, AfterRequest, Never };
    void ShowReady(bool ready);

    SharedBytes window_;
    const uint64_t* clock_ = nullptr;
    ReadyMode mode_ = ReadyMode::BeforeRequest;
    uint32_t delayMs_ = 0;
    bool requestSeen_ = false;
    uint64_t readyAtMs_ = 0;
};

}  // namespace tarsa::sim
