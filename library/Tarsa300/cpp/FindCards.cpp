// find_cards: the platform's listing of the card's PCI functions, in the C open's order.
#include <system_error>

#include "Tarsa300.hpp"

namespace tarsa300 {

std::vector<CardInfo> find_cards() {
    throw std::system_error(make_error_code(TARSA_ERR_NO_WINDOW), "find_cards: not yet");
}

}  // namespace tarsa300
