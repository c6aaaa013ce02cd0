// tarsa up: brings the first-generation bus up and shows which stations answer.
#include <chrono>
#include <thread>

#include "Commands.h"
#include "StationView.h"
#include "Table.h"

namespace tarsa::tool {

void RegisterUp(CLI::App& app, Registry& r) {
    auto extended = std::make_shared<bool>(false);
    auto* sub = app.add_subcommand(
        "up",
        "Bring the bus up (all stations disabled, handshake with the card, presence test) and "
        "show the 16 stations. Leaves every station disabled with zero lengths and none "
        "configured.");
    sub->add_flag("--extended", *extended,
                  "The extended bring-up for stations parameterised by download: also resets "
                  "their download bytes; tests no presence");
    sub->callback([&r, extended] {
        const bool ext = *extended;
        Select(r, "up", [ext](Session& session) {
            Outcome out;
            Card& card = session.card(Card::Access::Write);
            session.MarkBusUp(false);
            session.ForgetShadow();
            const int16_t result = ext ? card.BusInitialEx() : card.BusInitial();
            if (Failed(out, result, ext ? "the extended bring-up" : "the bring-up")) return out;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            session.MarkBusUp(true);
            // The library keeps its presence flags to itself: test each station as the
            // bring-up does, enabled for 4 ms, then disabled again.
            Table table({"station", "present", "flag"});
            auto& list = out.data["stations"] = nlohmann::json::array();
            int present = 0;
            for (int s = 0; s < 16; ++s) {
                const auto st = static_cast<int16_t>(s);
                card.EnableStation(st, 1);
                std::this_thread::sleep_for(std::chrono::milliseconds(4));
                const uint16_t flag = card.ReadStationFlag(st);
                card.EnableStation(st, 0);
                const bool answers = (flag & 0x02) == 0;
                present += answers;
                table.Row({std::to_string(s), answers ? "yes" : "-", Hex(flag, 2)});
                list.push_back({{"station", s}, {"present", answers}, {"flag", flag}});
            }
            out.data["extended"] = ext;
            out.data["present_count"] = present;
            out.text = "bus up on " + card.pci().address + (ext ? " (extended bring-up)" : "") +
                       ", " + std::to_string(present) + " station(s) present\n" + table.Render();
            if (ext)
                out.text +=
                    "the extended bring-up tests no presence: station setup skips every station "
                    "but 7 until a standard bring-up\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool
