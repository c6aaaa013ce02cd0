// The default instance: the card record behind the C exports.
#include "CardState.h"

namespace tarsa {
namespace {
CardState g_processCard{};
CardState* g_defaultCard = &g_processCard;
}  // namespace

CardState& DefaultCard() {
    return *g_defaultCard;
}

CardState* InstallDefaultCard(CardState* card) {
    CardState* const previous = g_defaultCard;
    g_defaultCard = card;
    return previous;
}

}  // namespace tarsa
