// tarsa alarm-clear STATION: clears the station's alarm and says whether it took.
#include "Commands.h"
#include "WindowMap.h"

namespace tarsa::tool {

void RegisterAlarmClear(CLI::App& app, Registry& r) {
    auto station = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "alarm-clear",
        "Clear the station's alarm (pulses on its download command byte, up to 10 attempts). "
        "Leaves the download handshake byte 0x00 when the station accepted, 0xFF when not");
    AddStation(sub, *station);
    sub->callback([&r, station] {
        const int s = ParseStation(*station);
        Select(r, "alarm-clear", [s](Session& session) {
            Outcome out;
            TracedCard& card = session.card(TracedCard::Access::Write);
            if (Failed(out, card.clear_station_alarm(s))) return out;
            // The sequence ends with 0x00 in byte 498 when the station accepted the clear.
            uint8_t handshake = 0, errorFlag = 0;
            card.read_station_area(s, window::kDownloadHandshake, std::span(&handshake, 1));
            card.read_station_area(s, window::kErrorFlag, std::span(&errorFlag, 1));
            const bool accepted = handshake == 0x00;
            out.data = {{"station", s},
                        {"accepted", accepted},
                        {"download_handshake", handshake},
                        {"error_flag", errorFlag}};
            out.text = "station " + std::to_string(s) + ": alarm clear " +
                       (accepted ? "accepted" : "not accepted") +
                       " (byte 498 = " + Hex(handshake, 2) + ", error flag " + Hex(errorFlag, 2) +
                       ")\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool
