// tarsa cpu-stop STATION: stops the station's CPU with a 30 ms pulse.
#include "Commands.h"

namespace tarsa::tool {

void RegisterCpuStop(CLI::App& app, Registry& r) {
    auto station = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "cpu-stop",
        "Stop the station's CPU: bits 0-1 of its CPU control byte low for 30 ms, then high "
        "again. Leaves the station's other bytes as they were");
    AddStation(sub, *station);
    sub->callback([&r, station] {
        const int s = ParseStation(*station);
        Select(r, "cpu-stop", [s](Session& session) {
            Outcome out;
            TracedCard& card = session.card(TracedCard::Access::Write);
            if (Failed(out, card.stop_station_cpu(s))) return out;
            out.data = {{"station", s}};
            out.text = "station " + std::to_string(s) + ": CPU stop pulse sent\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool
