// tarsa check FILE: a station list checked offline. The tool reads the file as the
// library's loader does, reports each finding with its line number, shows what the
// loader will configure, and has the library itself load the file against a simulated
// card to confirm it.
#include <algorithm>
#include <map>

#include "Commands.h"
#include "SimulatedCard.h"
#include "StationListReader.h"
#include "StationView.h"
#include "Table.h"
#include "WindowMap.h"

namespace tarsa::tool {

namespace {

constexpr int kMaxStations = 16;
constexpr int kAreaBytes = window::kDataSize;

struct Finding {
    int line;
    bool skips;  // the loader skips a section because of it
    std::string text;
};

struct Planned {
    std::string section;
    int line;
    int station;
    std::string type;
    int baud;
    int16_t input;
    int16_t output;
};

struct Check {
    std::vector<Finding> findings;
    std::vector<Planned> planned;
    int total = 0;
};

Check Examine(const StationListReader& file) {
    Check c;
    auto finding = [&](int line, bool skips, std::string text) {
        c.findings.push_back({line, skips, std::move(text)});
    };
    const auto total = file.Find("TotalStations", "TotalNumbers");
    if (!total) {
        const int line = file.SectionLine("TotalStations");
        finding(line, false,
                line ? "no TotalNumbers key in [TotalStations]: nothing is configured"
                     : "no [TotalStations] section: nothing is configured");
    } else {
        const auto n = StationListReader::Integer(total->text);
        if (!n)
            finding(total->line, false,
                    "TotalNumbers \"" + total->text + "\" is not a number: taken as 0");
        c.total = static_cast<int16_t>(n.value_or(0));
        if (c.total <= 0)
            finding(total->line, false,
                    "TotalNumbers is " + std::to_string(c.total) + ": nothing is configured");
        if (c.total > kMaxStations)
            finding(total->line, true,
                    "TotalNumbers " + std::to_string(c.total) +
                        " is above 16: the loader reads only sections station0..station15");
    }
    const int count = std::min(c.total, kMaxStations);

    // Sections the loader never reads.
    std::map<std::string, int> seen;
    for (const auto& s : file.Sections()) {
        if (seen.count(s.text)) {
            finding(s.line, false,
                    "a second [" + s.text + "] (the first is on line " +
                        std::to_string(seen[s.text]) + "): only the first is read");
            continue;
        }
        seen[s.text] = s.line;
        if (s.text.rfind("station", 0) == 0 && s.text != "stationNum") {
            const auto index = StationListReader::Integer(s.text.substr(7));
            if (index && *index >= count && "station" + std::to_string(*index) == s.text)
                finding(s.line, *index < c.total,
                        "[" + s.text + "] is not read: the loader reads station0..station" +
                            std::to_string(count - 1));
        }
    }

    int16_t carriedIn = 0, carriedOut = 0;
    std::map<int, std::string> configured;  // station -> section
    for (int i = 0; i < count; ++i) {
        const std::string section = "station" + std::to_string(i);
        const int sectionLine = file.SectionLine(section);
        if (!sectionLine) {
            finding(0, true,
                    "no [" + section + "] section: the loader skips index " + std::to_string(i));
            continue;
        }
        const auto number = file.Find(section, "stationNum");
        const auto type = file.Find(section, "stationType");
        const auto baud = file.Find(section, "baudrate");
        auto skip = [&](int line, const std::string& why) {
            finding(line ? line : sectionLine, true,
                    "[" + section + "] " + why + ": the loader skips the section");
        };
        // As the loader reads a section: a known type reads its lengths and passes them
        // on to the next general station even when a missing station number or baud
        // rate keeps the section itself from configuring anything.
        std::string why;
        int whyLine = sectionLine;
        int station = -1;
        if (!number) {
            why = "has no stationNum";
        } else {
            const auto value = StationListReader::Integer(number->text);
            if (number->text.empty() || !value) {
                why = "stationNum \"" + number->text + "\" is not a number";
                whyLine = number->line;
            } else {
                station = static_cast<uint8_t>(*value);
                if (station != *value)
                    finding(number->line, false,
                            "stationNum " + number->text +
                                " is taken as its low 8 bits: " + std::to_string(station));
            }
        }
        if (!type) {
            skip(sectionLine, "has no stationType (its lengths are not passed on either)");
            continue;
        }
        const bool general = type->text == "HMI" || type->text == "generalIO";
        if (!general && type->text != "analogModule") {
            skip(type->line, "has an unknown stationType \"" + type->text +
                                 "\" (HMI, generalIO or analogModule; its lengths are not "
                                 "passed on either)");
            continue;
        }
        static const char* const kNames[] = {"0.5M", "1M", "1.5M", "2M"};
        int code = -1;
        if (baud)
            for (int k = 0; k < 4; ++k)
                if (baud->text == kNames[k]) code = k;
        if (code < 0 && why.empty()) {
            why = baud ? "has an unknown baud rate name \"" + baud->text + "\" (0.5M, 1M, 1.5M, 2M)"
                       : "has no baudrate";
            whyLine = baud ? baud->line : sectionLine;
        }
        auto length = [&](const char* key, int16_t carried) {
            const int16_t fallback = general ? carried : 0;
            const auto v = file.Find(section, key);
            if (!v) return fallback;
            const auto n = StationListReader::Integer(v->text);
            if (!n) {
                finding(v->line, false,
                        std::string(key) + " \"" + v->text +
                            "\" is not a number: the loader takes " + std::to_string(fallback));
                return fallback;
            }
            const auto l = static_cast<int16_t>(*n);
            if (l < 0 || l > kAreaBytes)
                finding(v->line, false,
                        std::string(key) + " " + v->text +
                            " is outside the station area (0..240): the window gets " +
                            std::to_string(static_cast<uint8_t>(l)));
            return l;
        };
        const int16_t in = length("inputLength", carriedIn);
        const int16_t out = length("outputLength", carriedOut);
        carriedIn = in;
        carriedOut = out;
        if (!why.empty()) {
            skip(whyLine, why);
            continue;
        }
        if (station > 15) {
            skip(number->line, "station " + std::to_string(station) + " is above 15");
            continue;
        }
        if (configured.count(station))
            finding(number->line, false,
                    "station " + std::to_string(station) + " is also set up by [" +
                        configured[station] + "]: the later section wins");
        configured[station] = section;
        c.planned.push_back({section, sectionLine, station, type->text, code, in, out});
    }
    return c;
}

}  // namespace

void RegisterCheck(CLI::App& app, Registry& r) {
    auto file = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "check",
        "Check a station list offline (no card): each finding with its line number, and what "
        "the loader will configure, confirmed by the library loading it against a simulated "
        "card. Exit status 1 when a section would be skipped");
    sub->add_option("FILE", *file, "Station list file")->required();
    sub->callback([&r, file] {
        const std::string path = *file;
        Select(r, "check", [path](Session& session) {
            Outcome out;
            StationListReader reader;
            if (!reader.Read(path)) throw RunError("cannot read station list " + path);
            const Check c = Examine(reader);

            // The library's own loader, against a simulated card with every station present.
            const auto reply = RunOnSimulatedCard(
                [path](Card& card, const Observe&) {
                    nlohmann::json j;
                    j["bring_up"] = card.BusInitial();
                    j["result"] = card.LoadExtConfig(path);
                    auto& stations = j["stations"] = nlohmann::json::array();
                    for (int s = 0; s < 16; ++s) {
                        uint8_t bytes[3] = {};
                        card.GetAny(static_cast<int16_t>(s), bytes, window::kControl, 3);
                        if (bytes[0] & 1)
                            stations.push_back({{"station", s},
                                                {"control", bytes[0]},
                                                {"output_length", bytes[1]},
                                                {"input_length", bytes[2]}});
                    }
                    return j;
                },
                [&session](const std::string& line) { session.Trace(line); });
            out.code = reply["result"].get<int>();

            // What the window should hold: the last section of each station wins.
            std::map<int, const Planned*> final;
            for (const auto& p : c.planned) final[p.station] = &p;
            std::vector<Finding> findings = c.findings;
            std::map<int, nlohmann::json> library;
            for (const auto& s : reply["stations"]) library[s["station"].get<int>()] = s;
            for (const auto& [station, p] : final) {
                auto it = library.find(station);
                const bool same = it != library.end() &&
                                  it->second["input_length"] == static_cast<uint8_t>(p->input) &&
                                  it->second["output_length"] == static_cast<uint8_t>(p->output) &&
                                  ((it->second["control"].get<int>() >> 1) & 3) == p->baud;
                if (!same)
                    findings.push_back({p->line, false,
                                        "the library configured station " +
                                            std::to_string(station) +
                                            " otherwise than this reading says"});
            }
            for (const auto& [station, j] : library)
                if (!final.count(station))
                    findings.push_back(
                        {0, false,
                         "the library also configured station " + std::to_string(station)});

            std::stable_sort(findings.begin(), findings.end(),
                             [](const Finding& a, const Finding& b) { return a.line < b.line; });
            int skipped = 0;
            auto& fj = out.data["findings"] = nlohmann::json::array();
            std::string text;
            for (const auto& f : findings) {
                skipped += f.skips;
                fj.push_back({{"line", f.line}, {"skips_section", f.skips}, {"text", f.text}});
                text += path + ":" + (f.line ? std::to_string(f.line) + ": " : " ") +
                        (f.skips ? "error: " : "warning: ") + f.text + "\n";
            }
            Table table({"section", "line", "station", "type", "baud", "in", "out", "control"});
            auto& pj = out.data["configures"] = nlohmann::json::array();
            for (const auto& p : c.planned) {
                const int control = static_cast<uint8_t>(p.baud * 2);
                table.Row({p.section, std::to_string(p.line), std::to_string(p.station), p.type,
                           BaudName(p.baud), std::to_string(static_cast<uint8_t>(p.input)),
                           std::to_string(static_cast<uint8_t>(p.output)),
                           std::to_string(control)});
                pj.push_back({{"section", p.section},
                              {"line", p.line},
                              {"station", p.station},
                              {"type", p.type},
                              {"baud_code", p.baud},
                              {"baud", BaudName(p.baud)},
                              {"input_length", p.input},
                              {"output_length", p.output},
                              {"control", control}});
            }
            out.data["file"] = path;
            out.data["total_numbers"] = c.total;
            out.data["library"] = reply["stations"];
            out.data["skipped_sections"] = skipped;
            text += table.empty()
                        ? "the loader configures no station\n"
                        : "the loader will configure (CFG_Confige_HMI, in this order):\n" +
                              table.Render();
            out.text = text;
            if (skipped > 0 && out.code == 0) {
                out.failed = true;
                out.message =
                    std::to_string(skipped) + " finding(s) make the loader skip a section";
            }
            return out;
        });
    });
}

}  // namespace tarsa::tool
