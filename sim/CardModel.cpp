#include "CardModel.h"

#include <cstring>
#include <utility>

namespace tarsa::sim {

using namespace tarsa::layout;

CardModel::CardModel()
    : ownWindow_(std::make_unique<GuardedWindow>(kWindowSize)),
      window_(ownWindow_->data()),
      ehmi_(&nowMs_) {
    AttachStations();
}

CardModel::CardModel(uint8_t* externalWindow, uint8_t* externalEhmiWindow)
    : window_(externalWindow), ehmi_(&nowMs_, externalEhmiWindow) {
    AttachStations();
}

void CardModel::AttachStations() {
    for (uint32_t s = 0; s < kStationCount; ++s)
        stations_[s].Attach(window() + StationBase(s), &nowMs_);
    firmware_.Attach(window(), &nowMs_);
    bus301_.Attach(window());
    Reset();
}

void CardModel::Reset() {
    for (uint32_t i = 0; i < kWindowSize; ++i) shared()[i] = 0;
    log_.Clear();
    queuedReads_.clear();
    offTheBus_ = false;
    firmware_.Reset();
    for (auto& st : stations_) st.Reset();
    mode_ = Mode::FirstGeneration;
    bus301_.Reset();
    ehmi_.Reset();
}

void CardModel::SetSecondGeneration(std::vector<uint16_t> moduleIds) {
    mode_ = Mode::SecondGeneration;
    bus301_.SetModules(std::move(moduleIds));
}

void CardModel::Advance(uint32_t ms) {
    nowMs_ += ms;
    firmware_.Advance();
    for (auto& st : stations_) st.Advance();
    ehmi_.Advance();
}

void CardModel::HostWillRead(uint32_t offset, uint8_t width) {
    if (offTheBus_) {
        for (uint32_t i = 0; i < width && offset + i < kWindowSize; ++i)
            shared()[offset + i] = 0xFF;
        Log(false, offset, width, width == 2 ? 0xFFFF : 0xFF);
        return;
    }
    if (mode_ == Mode::FirstGeneration && offset < kStationCount * kStationAreaSize)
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

void CardModel::HostWrote(uint32_t offset, uint8_t width, uint16_t value) {
    Log(true, offset, width, value);
    if (offTheBus_) return;
    // The station areas do not exist while the card runs the word-register bus.
    if (mode_ == Mode::SecondGeneration) return bus301_.HostWrote(offset, width);
    for (uint32_t i = 0; i < width; ++i) {
        const uint32_t at = offset + i;
        const uint8_t byte = static_cast<uint8_t>(value >> (8 * i));
        if (at == kHandshake) {
            firmware_.HostWroteHandshake(byte);
        } else if (at < kStationCount * kStationAreaSize) {
            stations_[at / kStationAreaSize].HostWrote(at % kStationAreaSize, byte);
        }
    }
}

bool CardModel::AccessWidthRight(Mode mode, uint32_t offset, uint8_t width) {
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
        case Mode::SecondGeneration:
            return width == 2 && offset % 2 == 0 && offset + 2 <= kWindowSize;
    }
    return false;
}

void CardModel::EhmiHostWillRead(uint32_t offset, uint8_t width) {
    const bool word = width == 2 && offset + 1 < kWindowSize;
    const uint16_t value =
        word ? static_cast<uint16_t>(ehmi_.Byte(offset) | ehmi_.Byte(offset + 1) << 8)
             : ehmi_.Byte(offset);
    Log(false, offset, width, value, WindowId::Ehmi);
}

void CardModel::EhmiHostWrote(uint32_t offset, uint8_t width, uint16_t value) {
    Log(true, offset, width, value, WindowId::Ehmi);
    ehmi_.HostWrote(offset, width, value);
}

void CardModel::Log(bool write, uint32_t offset, uint8_t width, uint16_t value, WindowId window) {
    const LoggedAccess access{nowMs_, write, offset, width, value, window};
    log_.Record(access);
    const Mode mode = window == WindowId::Ehmi ? Mode::FirstGeneration : mode_;
    if (AccessWidthRight(mode, offset, width)) return;
    if (mode == Mode::SecondGeneration)
        log_.RecordFailure(
            access, width == 1 ? "byte access to a word register" : "word access at an odd offset");
    else
        log_.RecordFailure(access, width == 2 ? "word access to a byte-wide register"
                                              : "access of a width the card has not");
}

void CardModel::SetInputWord(uint32_t s, uint32_t k, uint16_t value) {
    const uint32_t at = StationBase(s) + station::kInputData + 2 * k;
    shared()[at] = static_cast<uint8_t>(value & 0xFF);
    shared()[at + 1] = static_cast<uint8_t>(value >> 8);
}

void CardModel::QueueWordReads(uint32_t offset, std::vector<uint16_t> values) {
    auto& queue = queuedReads_[offset];
    for (uint16_t v : values) queue.push_back(v);
}

}  // namespace tarsa::sim
