#include "StationView.h"

#include "Numbers.h"
#include "Tool.h"
#include "WindowMap.h"

namespace tarsa::tool {

std::string BaudName(int code) {
    return std::string(tarsa300::baud_name(code));
}

std::string BaudCodeList() {
    std::string list;
    for (int code = 0; !tarsa300::baud_name(code).empty(); ++code)
        list += (code ? ", " : "") + std::to_string(code) + " = " + BaudName(code);
    return list;
}

std::string StationBytes::State() const {
    if (downloadOpen()) return "download open";
    return enabled() ? "configured" : "disabled";
}

StationBytes ReadStation(TracedCard& card, int station) {
    StationBytes s;
    s.station = station;
    const CallResult a = card.read_station_area(station, window::kResponse, s.response);
    const CallResult b = card.read_station_area(station, window::kDownloadBytes, s.host);
    if (a.failed() || b.failed())
        throw RunError("cannot read station " + std::to_string(station),
                       a.failed() ? a.code : b.code);
    return s;
}

nlohmann::json StationJson(const StationBytes& s) {
    return {{"station", s.station},
            {"flag", s.flag()},
            {"answers", s.answers()},
            {"enabled", s.enabled()},
            {"control", s.control()},
            {"baud_code", s.baudCode()},
            {"baud", BaudName(s.baudCode())},
            {"input_length", s.inputLength()},
            {"output_length", s.outputLength()},
            {"download_handshake", s.downloadHandshake()},
            {"configured", s.enabled() && !s.downloadOpen()},
            {"state", s.State()}};
}

std::vector<std::string> StationHeader() {
    return {"station", "flag", "answers", "enabled", "baud", "in", "out", "state"};
}

std::vector<std::string> StationRow(const StationBytes& s) {
    return {std::to_string(s.station),        Hex(s.flag(), 2),
            s.answers() ? "yes" : "no",       s.enabled() ? "yes" : "no",
            BaudName(s.baudCode()),           std::to_string(s.inputLength()),
            std::to_string(s.outputLength()), s.State()};
}

}  // namespace tarsa::tool
