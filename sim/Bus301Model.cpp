#include "Bus301Model.h"

#include "WindowLayout.h"

namespace tarsa::sim {

using namespace tarsa::layout;
using namespace tarsa::layout::bus301;

namespace {

struct Catalogue {
    uint16_t id;
    uint16_t dataWords;
    bool encoder;
};
// What each module type's own firmware knows of itself.
constexpr Catalogue kCatalogue[] = {
    {38, 1, false}, {39, 1, false}, {55, 2, false}, {72, 4, false}, {81, 24, true}, {82, 24, true},
};
constexpr uint32_t kEncoderWords = 3;  // words ahead of the 32-bit values

}  // namespace

void Bus301Model::Reset() {
    cardWrites_.clear();
    modules_.clear();
    reportedCount_.reset();
    running_ = false;
}

void Bus301Model::SetModules(std::vector<uint16_t> ids) {
    modules_.clear();
    for (uint16_t id : ids) {
        Module m{id, 0, false, false, 0};
        for (const Catalogue& c : kCatalogue)
            if (c.id == id) {
                m.dataWords = c.dataWords;
                m.encoder = c.encoder;
            }
        modules_.push_back(m);
    }
}

uint16_t Bus301Model::Word(uint32_t offset) const {
    return static_cast<uint16_t>(window_[offset] | window_[offset + 1] << 8);
}

void Bus301Model::SetWord(uint32_t offset, uint16_t value) {
    window_[offset] = static_cast<uint8_t>(value & 0xFF);
    window_[offset + 1] = static_cast<uint8_t>(value >> 8);
    if (trackCardWrites_) {
        cardWrites_.push_back(offset);
        cardWrites_.push_back(offset + 1);
    }
}

uint16_t Bus301Model::Report(uint32_t count) const {
    return reportedCount_ ? *reportedCount_ : static_cast<uint16_t>(count);
}

void Bus301Model::HostWrote(uint32_t offset, uint8_t width) {
    // The firmware acts on what the registers hold, not on the writes that put it there:
    // a write that leaves a register as it was (1 over 1 in the run register) is nothing
    // it could see.
    if (offset < kRun + 2 && offset + width > kRun) {
        const uint16_t run = Word(kRun);
        if (run == kRunRunning && !running_) {
            running_ = true;
            Start();
        } else if (run == kRunStopped && running_) {
            Stop();
        }
        return;
    }
    // A running card keeps serving its bus and reads the ID registers as it goes: once
    // every one of them holds the scan request, the host has asked for a new scan, and
    // the card answers it at once.
    if (running_ && offset < IdRegister(kModuleIdCount) && EveryIdRegisterRequestsAScan())
        AnswerScan();
}

bool Bus301Model::EveryIdRegisterRequestsAScan() const {
    for (uint32_t i = 0; i < kModuleIdCount; ++i)
        if (Word(IdRegister(i)) != kScanRequest) return false;
    return true;
}

void Bus301Model::Start() {
    for (uint32_t i = 0; i < kModuleIdCount; ++i)
        if (Word(IdRegister(i)) == kScanRequest) return AnswerScan();
    GoOnline();
}

void Bus301Model::AnswerScan() {
    uint32_t answered = 0;
    for (uint32_t i = 0; i < modules_.size() && i < kModuleIdCount; ++i) {
        if (Word(IdRegister(i)) != kScanRequest) continue;
        SetWord(IdRegister(i), modules_[i].id);
        // A module of a type the card does not know answers but is not counted.
        if (modules_[i].dataWords != 0) ++answered;
    }
    SetWord(kModuleCount, Report(answered));
}

void Bus301Model::GoOnline() {
    const uint32_t wanted = Word(kModuleCount);
    uint32_t header = 0;
    uint32_t online = 0;
    for (Module& m : modules_) {
        if (m.dataWords == 0) continue;  // not a module the card can give registers
        if (online == wanted || header + 2 * (1 + m.dataWords) > kWindowSize) break;
        if (Word(header) != HeaderWord(m.dataWords)) break;
        m.online = true;
        m.dataAddress = header + 2;
        header += 2 * (1 + m.dataWords);
        ++online;
    }
    SetWord(kModuleCount, Report(online));
}

void Bus301Model::Stop() {
    running_ = false;
    for (Module& m : modules_) m.online = false;
}

uint32_t Bus301Model::onlineCount() const {
    uint32_t n = 0;
    for (const Module& m : modules_) n += m.online ? 1 : 0;
    return n;
}

std::optional<uint32_t> Bus301Model::DataAddress(uint32_t module) const {
    if (module >= modules_.size() || !modules_[module].online) return std::nullopt;
    return modules_[module].dataAddress;
}

std::optional<uint16_t> Bus301Model::DataWord(uint32_t module, uint32_t k) const {
    const auto address = DataAddress(module);
    if (!address || k >= modules_[module].dataWords) return std::nullopt;
    return Word(*address + 2 * k);
}

bool Bus301Model::SetDataWord(uint32_t module, uint32_t k, uint16_t value) {
    const auto address = DataAddress(module);
    if (!address || k >= modules_[module].dataWords) return false;
    SetWord(*address + 2 * k, value);
    return true;
}

bool Bus301Model::SetEncoderCount(uint32_t module, uint32_t k, uint32_t value) {
    if (module >= modules_.size() || !modules_[module].encoder) return false;
    const uint32_t low = kEncoderWords + 2 * k;
    if (low + 1 >= modules_[module].dataWords) return false;
    return SetDataWord(module, low, static_cast<uint16_t>(value & 0xFFFF)) &&
           SetDataWord(module, low + 1, static_cast<uint16_t>(value >> 16));
}

}  // namespace tarsa::sim
