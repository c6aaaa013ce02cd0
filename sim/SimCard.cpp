#include "SimCard.h"

#include <cstring>

namespace tarsa::sim {

using namespace tarsa::layout;

SimCard::SimCard()
    : ownWindow_(std::make_unique<GuardedWindow>(kWindowSize)), window_(ownWindow_->data()) {
    AttachStations();
}

SimCard::SimCard(uint8_t* externalWindow) : window_(externalWindow) {
    AttachStations();
}

void SimCard::AttachStations() {
    for (uint32_t s = 0; s < kStationCount; ++s)
        stations_[s].Attach(window() + StationBase(s), &nowMs_);
    Reset();
}

void SimCard::Reset() {
    std::memset(window(), 0, kWindowSize);
    log_.Clear();
    handshakeWrites.clear();
    queuedReads_.clear();
    requestSeen_ = false;
    SetReadyBeforeRequest();
    for (auto& st : stations_) st.Reset();
}

void SimCard::SetReadyBeforeRequest() {
    readyMode_ = ReadyMode::BeforeRequest;
    window()[kCardReady] = kCardReadyValue;
}

void SimCard::SetReadyAfterRequest(uint32_t ms) {
    readyMode_ = ReadyMode::AfterRequest;
    readyDelayMs_ = ms;
    window()[kCardReady] = 0;
}

void SimCard::SetNeverReady() {
    readyMode_ = ReadyMode::Never;
    window()[kCardReady] = 0;
}

void SimCard::Advance(uint32_t ms) {
    nowMs_ += ms;
    if (readyMode_ == ReadyMode::AfterRequest && requestSeen_ && nowMs_ >= readyAtMs_)
        window()[kCardReady] = kCardReadyValue;
    for (auto& st : stations_) st.Advance();
}

void SimCard::HostWillRead(uint32_t offset, uint8_t width) {
    if (offset < kStationCount * kStationAreaSize)
        stations_[offset / kStationAreaSize].HostWillRead(offset % kStationAreaSize);
    auto it = queuedReads_.find(offset);
    if (it == queuedReads_.end() || it->second.empty() || width != 2) return;
    const uint16_t value = it->second.front();
    it->second.pop_front();
    window()[offset] = static_cast<uint8_t>(value & 0xFF);
    window()[offset + 1] = static_cast<uint8_t>(value >> 8);
}

void SimCard::HostWrote(uint32_t offset, uint8_t width, uint16_t value) {
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t at = offset + i;
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (at == kHandshake) {
            handshakeWrites.push_back(byte);
            if (byte == kHandshakeRequest && readyMode_ == ReadyMode::AfterRequest &&
                !requestSeen_) {
                requestSeen_ = true;
                readyAtMs_ = nowMs_ + readyDelayMs_;
                if (readyDelayMs_ == 0) window()[kCardReady] = kCardReadyValue;
            }
        } else if (at < kStationCount * kStationAreaSize) {
            stations_[at / kStationAreaSize].HostWrote(at % kStationAreaSize, byte);
        }
    }
}

void SimCard::Record(bool write, uint32_t offset, uint8_t width, uint16_t value, WindowId window) {
    log_.Record({nowMs_, write, offset, width, value, window});
}

void SimCard::SetInputWord(uint32_t s, uint32_t k, uint16_t value) {
    const uint32_t at = StationBase(s) + station::kInputData + 2 * k;
    window()[at] = static_cast<uint8_t>(value & 0xFF);
    window()[at + 1] = static_cast<uint8_t>(value >> 8);
}

void SimCard::QueueWordReads(uint32_t offset, std::vector<uint16_t> values) {
    auto& queue = queuedReads_[offset];
    for (uint16_t v : values) queue.push_back(v);
}

}  // namespace tarsa::sim
