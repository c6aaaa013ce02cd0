// The bus baud rates by code, in words and in bit/s: the station list loader's table,
// which also says which codes a Card's operations take.
#include <string>

#include "Tarsa300.hpp"
#include "config/StationListLoader.h"
#include "cpp/CardOpen.h"

namespace tarsa300 {

namespace {
bool Known(int code) {
    return code >= 0 && code < static_cast<int>(tarsa::config::kBaudCodes);
}
}  // namespace

std::string_view baud_name(int code) noexcept {
    return Known(code) ? tarsa::config::kBaudNames[code] : std::string_view();
}

int baud_rate(int code) noexcept {
    return Known(code) ? tarsa::config::kBaudRates[code] : 0;
}

uint8_t Card::Operation::BaudCode(Baud baud) const {
    const int code = static_cast<int>(baud);
    Name("baud", code);
    if (!Known(code))
        Fail(TARSA_ERR_ARGUMENT, "baud " + std::to_string(code) +
                                     " is not one of the codes 0..3 "
                                     "(0.5, 1, 1.5, 2 Mbit/s)");
    return static_cast<uint8_t>(code);
}

}  // namespace tarsa300
