// Card::health: the ready register and what the platform knows of the card's end.
#include "CardState.h"
#include "Tarsa300.hpp"
#include "WindowLayout.h"
#include "board/PacedAccess.h"
#include "cpp/CardOpen.h"
#include "platform/Platform.h"

namespace tarsa300 {

CardHealth Card::health() const noexcept {
    CardHealth health;
    if (!is_open()) return health;
    tarsa::CardState& card = opened_->card;
    tarsa::BeginOperation(card, __func__);
    std::uint8_t ready = 0;
    health.ready = tarsa::board::WindowReadByte(tarsa::DeviceWindow(card),
                                                tarsa::layout::kCardReady, ready) == TARSA_OK &&
                   ready == tarsa::layout::kCardReadyValue;
    // An attached window came from the caller: the platform has nothing to look at.
    health.present =
        card.mapping.address == 0 || platform::SysPciCardPresent(opened_->location, card.mapping);
    return health;
}

}  // namespace tarsa300
