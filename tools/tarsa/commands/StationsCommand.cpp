// tarsa stations: each station's flag and status bytes decoded to words.
#include "Commands.h"
#include "StationView.h"
#include "Table.h"

namespace tarsa::tool {

void RegisterStations(CLI::App& app, Registry& r) {
    auto station = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "stations",
        "Each station's flag and control bytes decoded: answers, enabled, baud rate, lengths, "
        "download state. Maps the window read-only and changes nothing");
    sub->add_option("STATION", *station, "Only this station")
        ->type_name("NUMBER")
        ->check(NumberRange(0, 15));
    sub->callback([&r, station] {
        const int only = station->empty() ? -1 : ParseStation(*station);
        Select(r, "stations", [only](Session& session) {
            Outcome out;
            TracedCard& card = session.card(TracedCard::Access::Read);
            Table table(StationHeader());
            auto& list = out.data["stations"] = nlohmann::json::array();
            for (int s = 0; s < 16; ++s) {
                if (only >= 0 && s != only) continue;
                const StationBytes bytes = ReadStation(card, s);
                table.Row(StationRow(bytes));
                list.push_back(StationJson(bytes));
            }
            out.text = table.Render();
            return out;
        });
    });
}

}  // namespace tarsa::tool
