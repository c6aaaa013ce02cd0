#include "ReadyHandshake.h"

#include "WindowLayout.h"

namespace tarsa::sim {

using namespace tarsa::layout;

void ReadyHandshake::Reset() {
    requestSeen_ = false;
    readyAtMs_ = 0;
    SetReadyBeforeRequest();
}

void ReadyHandshake::ShowReady(bool ready) {
    window_[kCardReady] = ready ? kCardReadyValue : 0;
}

void ReadyHandshake::SetReadyBeforeRequest() {
    mode_ = ReadyMode::BeforeRequest;
    ShowReady(true);
}

void ReadyHandshake::SetReadyAfterRequest(uint32_t ms) {
    mode_ = ReadyMode::AfterRequest;
    delayMs_ = ms;
    ShowReady(false);
}

void ReadyHandshake::SetNeverReady() {
    mode_ = ReadyMode::Never;
    ShowReady(false);
}

void ReadyHandshake::HostWroteHandshake(uint8_t value) {
    if (value != kHandshakeRequest || mode_ != ReadyMode::AfterRequest || requestSeen_) return;
    requestSeen_ = true;
    readyAtMs_ = *clock_ + delayMs_;
    if (delayMs_ == 0) ShowReady(true);
}

void ReadyHandshake::Advance() {
    if (mode_ == ReadyMode::AfterRequest && requestSeen_ && *clock_ >= readyAtMs_) ShowReady(true);
}

}  // namespace tarsa::sim
