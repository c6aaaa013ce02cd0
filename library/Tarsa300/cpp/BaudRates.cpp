// The bus baud rates by code, in words and in bit/s: the station list loader's table.
#include "Tarsa300.hpp"
#include "config/StationListLoader.h"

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

}  // namespace tarsa300
