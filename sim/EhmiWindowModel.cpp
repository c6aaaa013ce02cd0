#include "EhmiWindowModel.h"

#include <cstring>

#include "WindowLayout.h"

namespace tarsa::sim {

using namespace tarsa::layout;

EhmiWindowModel::EhmiWindowModel(const uint64_t* clock, uint8_t* externalWindow)
    : ownWindow_(externalWindow ? nullptr : std::make_unique<GuardedWindow>(kWindowSize)),
      window_(externalWindow ? externalWindow : ownWindow_->data()) {
    firmware_.Attach(window_, clock);
    Reset();
}

void EhmiWindowModel::Reset() {
    for (uint32_t i = 0; i < kWindowSize; ++i) StoreShared(window_ + i, 0);
    firmware_.Reset();
}

void EhmiWindowModel::HostWrote(uint32_t offset, uint8_t width, uint16_t value) {
    for (uint32_t i = 0; i < width; ++i)
        if (offset + i == kHandshake)
            firmware_.HostWroteHandshake(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace tarsa::sim
