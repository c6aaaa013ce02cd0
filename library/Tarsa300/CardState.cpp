// The default instance: the card record behind the C exports.
#include "CardState.h"

namespace tarsa {
namespace {
CardState g_processCard{};
}  // namespace

CardState* detail::g_defaultCard = &g_processCard;

CardState* InstallDefaultCard(CardState* card) {
    CardState* const previous = detail::g_defaultCard;
    detail::g_defaultCard = card;
    return previous;
}

}  // namespace tarsa
