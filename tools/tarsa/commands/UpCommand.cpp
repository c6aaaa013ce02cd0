// tarsa up: brings the first-generation bus up, shows which stations answer, and on
// request writes a starter station list of them.
#include <array>
#include <fstream>

#include "Commands.h"
#include "StationPresence.h"
#include "StationView.h"
#include "Table.h"

namespace tarsa::tool {

namespace {

// A station list (tarsa300-stations(5)) of the stations that answered, for the user to
// complete. The loader's reader takes any line with "[" for a section line and any line
// with "=" for a key, so the comments hold neither.
std::string StarterList(const std::string& card, const BringUpRecord& found,
                        const std::array<StationBytes, 16>& before) {
    std::string sections;
    int count = 0;
    for (int s = 0; s < 16; ++s) {
        if (!found.answered(s)) continue;
        const StationBytes& b = before[s];
        // The bring-up keeps the baud code bits: the station answered at this rate.
        // Lengths are known only from a setup the card ran before the bring-up.
        const bool ran = b.enabled() && !b.downloadOpen();
        sections += "\n[station" + std::to_string(count++) + "]\n";
        sections += ran ? "; lengths as the card ran the station before the bring-up\n"
                        : "; lengths unknown, the station was not set up: put in its byte counts\n";
        sections += "stationNum = " + std::to_string(s) + "\n";
        sections += "stationType = generalIO\n";
        sections += std::string("baudrate = ") + BaudName(b.baudCode()) + "\n";
        sections += "inputLength = " + std::to_string(ran ? b.inputLength() : 0) + "\n";
        sections += "outputLength = " + std::to_string(ran ? b.outputLength() : 0) + "\n";
    }
    return "; Station list of the stations that answered the bring-up on " + card +
           ", written by tarsa up.\n"
           "; Check each station's type (an analog station is analogModule), baud rate and\n"
           "; lengths in bytes, then: tarsa check FILE, tarsa load FILE.\n"
           "; The format: tarsa300-stations(5).\n"
           "[TotalStations]\n"
           "TotalNumbers = " +
           std::to_string(count) + "\n" + sections;
}

}  // namespace

void RegisterUp(CLI::App& app, Registry& r) {
    struct Args {
        bool extended = false;
        std::string list;
    };
    auto a = std::make_shared<Args>();
    auto* sub = app.add_subcommand(
        "up",
        "Bring the bus up (all stations disabled, handshake with the card, presence test) and "
        "show the 16 stations. Leaves every station disabled with zero lengths and none "
        "configured.");
    sub->add_flag("--extended", a->extended,
                  "The extended bring-up for stations parameterised by download: also resets "
                  "their download bytes; tests no presence");
    sub->add_option("--write-list", a->list,
                    "Write a starter station list (tarsa300-stations(5)) of the stations that "
                    "answered to FILE")
        ->type_name("FILE");
    sub->callback([&r, a] {
        const bool ext = a->extended;
        const std::string listPath = a->list;
        Select(r, "up", [ext, listPath](Session& session) {
            Outcome out;
            TracedCard& card = session.card(TracedCard::Access::Write);
            session.ForgetShadow();
            std::array<StationBytes, 16> before{};
            if (!listPath.empty())
                for (int s = 0; s < 16; ++s) before[s] = ReadStation(card, s);
            if (Failed(out, session.BringUp(ext), ext ? "the extended bring-up" : "the bring-up"))
                return out;
            // What the bring-up's presence test read (after the extended bring-up, the
            // library's test of each station right after it).
            const BringUpRecord& found = session.bringUp();
            Table table({"station", "present", "flag"});
            auto& list = out.data["stations"] = nlohmann::json::array();
            int present = 0;
            for (int s = 0; s < 16; ++s) {
                const bool answers = found.answered(s);
                present += answers;
                table.Row({std::to_string(s), answers ? "yes" : "-", Hex(found.flag(s), 2)});
                list.push_back({{"station", s}, {"present", answers}, {"flag", found.flag(s)}});
            }
            out.data["extended"] = ext;
            out.data["present_count"] = present;
            out.text = "bus up on " + card.address() + (ext ? " (extended bring-up)" : "") + ", " +
                       std::to_string(present) + " station(s) present\n" + table.Render();
            if (ext)
                out.text +=
                    "the extended bring-up tests no presence: station setup skips every station "
                    "but 7 until a standard bring-up\n";
            if (!listPath.empty()) {
                std::ofstream file(listPath);
                file << StarterList(card.address(), found, before);
                file.close();
                if (!file) throw RunError("cannot write station list " + listPath);
                out.data["list_file"] = listPath;
                out.text += "station list of the " + std::to_string(present) +
                            " station(s) present written to " + listPath + "\n";
            }
            return out;
        });
    });
}

}  // namespace tarsa::tool
