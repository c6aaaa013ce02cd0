// tarsa load FILE: brings the bus up, loads a station list, finishes the setup, and
// shows the configuration that resulted.
#include <filesystem>

#include "Commands.h"
#include "StationView.h"
#include "Table.h"

namespace tarsa::tool {

void RegisterLoad(CLI::App& app, Registry& r) {
    auto file = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "load",
        "Bring the bus up, load the station list FILE (load_station_list) and show the "
        "stations. Leaves the listed stations that answered configured and enabled, the "
        "others disabled");
    sub->add_option("FILE", *file, "Station list file")->required();
    sub->callback([&r, file] {
        const std::string path = *file;
        Select(r, "load", [path](Session& session) {
            Outcome out;
            if (!std::filesystem::is_regular_file(path))
                throw RunError("cannot read station list " + path);
            TracedCard& card = session.card(TracedCard::Access::Write);
            if (Failed(out, session.EnsureBusUp(), "the bring-up")) return out;
            const CallResult result = card.load_station_list(path);
            session.ForgetShadow();
            Failed(out, result);
            Table table(StationHeader());
            auto& list = out.data["stations"] = nlohmann::json::array();
            for (int s = 0; s < 16; ++s) {
                const StationBytes bytes = ReadStation(card, s);
                list.push_back(StationJson(bytes));
                if (bytes.enabled()) table.Row(StationRow(bytes));
            }
            out.data["file"] = path;
            out.text = table.empty() ? "no station configured\n" : table.Render();
            return out;
        });
    });
}

}  // namespace tarsa::tool
