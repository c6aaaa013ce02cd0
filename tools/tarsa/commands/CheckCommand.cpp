// tarsa check FILE: a station list checked offline, by the library's own reader and
// loader rules (check_station_list): each finding with its line, and what the loader
// will configure. No card is needed.
#include "Commands.h"
#include "StationView.h"
#include "Table.h"

namespace tarsa::tool {

namespace {

const char* SeverityName(tarsa300::Severity severity) {
    switch (severity) {
        case tarsa300::Severity::note:
            return "note";
        case tarsa300::Severity::warning:
            return "warning";
        case tarsa300::Severity::error:
            return "error";
    }
    return "error";
}

}  // namespace

void RegisterCheck(CLI::App& app, Registry& r) {
    auto file = std::make_shared<std::string>();
    auto* sub = app.add_subcommand(
        "check",
        "Check a station list offline (no card), with the library's own reader and loader "
        "rules: each finding with its line number, and what the loader will configure. Exit "
        "status 1 when a finding is an error (the loader skips a section, or cannot read the "
        "file)");
    sub->add_option("FILE", *file, "Station list file")->required();
    sub->callback([&r, file] {
        const std::string path = *file;
        Select(r, "check", [path](Session& session) {
            Outcome out;
            const tarsa300::StationListReport report = tarsa300::check_station_list(path);
            int errors = 0;
            for (const auto& f : report.findings) errors += f.severity == tarsa300::Severity::error;
            session.Trace("check_station_list(\"" + path + "\") -> " +
                          std::to_string(report.stations.size()) + " station(s), " +
                          std::to_string(report.findings.size()) + " finding(s)");

            auto& fj = out.data["findings"] = nlohmann::json::array();
            std::string text;
            for (const auto& f : report.findings) {
                fj.push_back(
                    {{"line", f.line}, {"severity", SeverityName(f.severity)}, {"text", f.text}});
                text += path + ":" + (f.line ? std::to_string(f.line) + ": " : " ") +
                        SeverityName(f.severity) + ": " + f.text + "\n";
            }
            Table table({"section", "line", "station", "type", "baud", "in", "out", "control"});
            auto& pj = out.data["configures"] = nlohmann::json::array();
            for (const auto& s : report.stations) {
                const int control = s.baud_code * 2;  // as the loader passes it
                table.Row({s.section, std::to_string(s.line), std::to_string(s.station),
                           s.type_name, BaudName(s.baud_code), std::to_string(s.input_length),
                           std::to_string(s.output_length), std::to_string(control)});
                pj.push_back({{"section", s.section},
                              {"line", s.line},
                              {"station", s.station},
                              {"type", s.type_name},
                              {"baud_code", s.baud_code},
                              {"baud", BaudName(s.baud_code)},
                              {"input_length", s.input_length},
                              {"output_length", s.output_length},
                              {"control", control}});
            }
            out.data["file"] = path;
            out.data["readable"] = report.readable;
            out.data["total_numbers"] = report.total_stations;
            out.data["errors"] = errors;
            text += table.empty()
                        ? "the loader configures no station\n"
                        : "the loader will configure (configure_station, in this order):\n" +
                              table.Render();
            out.text = text;
            if (errors > 0) {
                out.failed = true;
                out.message = report.readable ? std::to_string(errors) + " finding(s) are errors"
                                              : "the loader cannot read " + path;
            }
            return out;
        });
    });
}

}  // namespace tarsa::tool
