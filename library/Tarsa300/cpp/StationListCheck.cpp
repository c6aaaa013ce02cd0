// check_station_list and the Card's load: the loader's reader, run without a card or
// on one.
#include <system_error>

#include "config/StationListLoader.h"
#include "cpp/CardOpen.h"

namespace tarsa300 {

StationListReport check_station_list(const std::filesystem::path& path) {
    StationListReport report;
    report.path = path;
    return report;
}

StationListReport LoadStationList(tarsa::CardState& card, const std::filesystem::path& path) {
    const int16_t result = tarsa::config::LoadExtConfig(card, path.c_str());
    if (result != TARSA_OK) throw std::system_error(make_error_code(result), "load_station_list");
    return check_station_list(path);
}

}  // namespace tarsa300
