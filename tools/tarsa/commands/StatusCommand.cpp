// tarsa status STATION: the station's status (flag) byte.
#include "Commands.h"
#include "StationPresence.h"

namespace tarsa::tool {

void RegisterStatus(CLI::App& app, Registry& r) {
    auto station = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "status", "The station's status byte (its flag byte) and what it says; changes nothing");
    AddStation(sub, *station);
    sub->callback([&r, station] {
        const int s = ParseStation(*station);
        Select(r, "status", [s](Session& session) {
            Outcome out;
            TracedCard& card = session.card(TracedCard::Access::Read);
            uint16_t status = 0;
            if (Failed(out, card.station_status(s, status))) return out;
            const bool answers = FlagSaysAnswers(static_cast<uint8_t>(status));
            out.data = {{"station", s}, {"status", status}, {"answers", answers}};
            out.text = "station " + std::to_string(s) + " status " + Hex(status, 2) + ": " +
                       (answers ? "answers" : "does not answer (bit 1 set)") + "\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool
