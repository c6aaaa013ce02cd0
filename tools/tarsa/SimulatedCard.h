// A simulated card in a child process, for the commands that need no card: the child
// runs the library against the simulated card on the real clock and hands back what
// the card saw as JSON. The child's library state dies with it, so a shell's session
// keeps its own.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>

#include "Card.h"
#include "SimCard.h"

namespace tarsa::tool {

// `work` runs in the child with the library open on the simulated card (mode 0), all
// 16 stations present. `observe` runs `fn(card)` between two steps of the card.
using Observe = std::function<void(const std::function<void(tarsa::sim::SimCard&)>&)>;
nlohmann::json RunOnSimulatedCard(const std::function<nlohmann::json(Card&, const Observe&)>& work,
                                  const std::function<void(const std::string&)>& trace);

}  // namespace tarsa::tool
