// Opening a Card: discovery by address or as the C open chooses, the claim, the
// read-only mapping and the bring-up.
#include "cpp/CardOpen.h"

#include <system_error>

#include "OpenClose.h"

namespace tarsa300 {

std::unique_ptr<Card::State> OpenState(const OpenOptions& options) {
    auto state = std::make_unique<Card::State>();
    state->readOnly = options.read_only;
    const int16_t result = tarsa::OpenCard(state->card, TARSA_OPEN_DISCOVER,
                                           options.bring_up && !options.read_only ? 0 : 301, 0);
    if (result != TARSA_OK) throw std::system_error(make_error_code(result), "open");
    return state;
}

}  // namespace tarsa300
