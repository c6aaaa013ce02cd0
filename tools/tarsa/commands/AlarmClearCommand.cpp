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
            Card& card = session.card(Card::Access::Write);
            const auto st = static_cast<int16_t>(s);
            if (Failed(out, card.ClearStationAlarm(st), "CFG_ClearStationAlarm")) return out;
            // The sequence ends with 0x00 in byte 498 when the station accepted the clear.
            uint8_t handshake = 0, errorFlag = 0;
            card.GetAny(st, &handshake, window::kDownloadHandshake, 1);
            card.GetAny(st, &errorFlag, window::kErrorFlag, 1);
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
