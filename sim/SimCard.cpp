#include "SimCard.h"

namespace tarsa::sim {

using namespace tarsa::layout;

SimCard::SimCard() : window_(kWindowSize) {
    for (uint32_t s = 0; s < kStationCount; ++s)
        stations_[s].Attach(window() + StationBase(s), &nowMs_);
    Reset();
}

void SimCard::Reset() {
    for (uint32_t i = 0; i < kWindowSize; ++i) shared()[i] = 0;
    log_.Clear();
    queuedReads_.clear();
    requestSeen_ = false;
    SetReadyBeforeRequest();
    for (auto& st : stations_) st.Reset();
}

void SimCard::SetReadyBeforeRequest() {
    readyMode_ = ReadyMode::BeforeRequest;
    shared()[kCardReady] = kCardReadyValue;
}

void SimCard::SetReadyAfterRequest(uint32_t ms) {
    readyMode_ = ReadyMode::AfterRequest;
    readyDelayMs_ = ms;
    shared()[kCardReady] = 0;
}

void SimCard::SetNeverReady() {
    readyMode_ = ReadyMode::Never;
    shared()[kCardReady] = 0;
}

void SimCard::Advance(uint32_t ms) {
    nowMs_ += ms;
    if (readyMode_ == ReadyMode::AfterRequest && requestSeen_ && nowMs_ >= readyAtMs_)
        shared()[kCardReady] = kCardReadyValue;
    for (auto& st : stations_) st.Advance();
}

void SimCard::HostWillRead(uint32_t offset, uint8_t width) {
    if (offset < kStationCount * kStationAreaSize)
        stations_[offset / kStationAreaSize].HostWillRead(offset % kStationAreaSize);
    auto it = queuedReads_.find(offset);
    if (it != queuedReads_.end() && !it->second.empty() && width == 2) {
        const uint16_t value = it->second.front();
        it->second.pop_front();
        shared()[offset] = static_cast<uint8_t>(value & 0xFF);
        shared()[offset + 1] = static_cast<uint8_t>(value >> 8);
    }
    const bool word = width == 2 && offset + 1 < kWindowSize;
    Log(false, offset, width, word ? Word(offset) : Byte(offset));
}

void SimCard::HostWrote(uint32_t offset, uint8_t width, uint16_t value) {
    Log(true, offset, width, value);
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t at = offset + i;
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (at == kHandshake) {
            if (byte == kHandshakeRequest && readyMode_ == ReadyMode::AfterRequest &&
                !requestSeen_) {
                requestSeen_ = true;
                readyAtMs_ = nowMs_ + readyDelayMs_;
                if (readyDelayMs_ == 0) shared()[kCardReady] = kCardReadyValue;
            }
        } else if (at < kStationCount * kStationAreaSize) {
            stations_[at / kStationAreaSize].HostWrote(at % kStationAreaSize, byte);
        }
    }
}

bool SimCard::AccessWidthRight(Mode mode, uint32_t offset, uint8_t width) {
    switch (mode) {
        case Mode::FirstGeneration: {
            if (width == 1) return true;
            if (width != 2 || offset >= kStationCount * kStationAreaSize) return false;
            const uint32_t byte = offset % kStationAreaSize;
            const auto inside = [byte](uint32_t start, uint32_t size) {
                return byte >= start && byte + 2 <= start + size;
            };
            return inside(station::kInputData, station::kDataAreaSize) ||
                   inside(station::kOutputData, station::kDataAreaSize);
        }
    }
    return false;
}

void SimCard::Log(bool write, uint32_t offset, uint8_t width, uint16_t value) {
    const LoggedAccess access{nowMs_, write, offset, width, value, WindowId::Device};
    log_.Record(access);
    if (!AccessWidthRight(mode_, offset, width))
        log_.RecordFailure(access, width == 2 ? "word access to a byte-wide register"
                                              : "access of a width the card has not");
}

void SimCard::SetInputWord(uint32_t s, uint32_t k, uint16_t value) {
    const uint32_t at = StationBase(s) + station::kInputData + 2 * k;
    shared()[at] = static_cast<uint8_t>(value & 0xFF);
    shared()[at + 1] = static_cast<uint8_t>(value >> 8);
}

void SimCard::QueueWordReads(uint32_t offset, std::vector<uint16_t> values) {
    auto& queue = queuedReads_[offset];
    for (uint16_t v : values) queue.push_back(v);
}

}  // namespace tarsa::sim
