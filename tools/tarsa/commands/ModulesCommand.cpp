// tarsa modules: a station's module list, a module's parameter block built without a
// card and shown field by field (the library's describe_block), and the download of a
// station's modules from a file.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Commands.h"
#include "StationPresence.h"
#include "StationView.h"
#include "Table.h"
#include "Tarsa300.hpp"

namespace tarsa::tool {

namespace {

using BlockBytes = decltype(tarsa300::ModuleBlock::bytes);

std::string FormatReal(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// TYPE, then key=value words: slot=N, station=N, pK=V, pA..B=V (parameters A to B).
ModuleDescriptor ParseModule(const std::vector<std::string>& words, int defaultSlot) {
    if (words.empty()) throw UsageError("a module needs its TYPE (10000..10028)");
    ModuleDescriptor d{};
    d.typeCode = static_cast<uint16_t>(NumberIn(words[0], 0, 0xFFFF, "TYPE"));
    d.slot = static_cast<uint16_t>(defaultSlot);
    d.paramCount = 128;
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string::npos || eq == 0)
            throw UsageError("\"" + w + "\": expected key=value (slot=, station=, pK=, pA..B=)");
        std::string key = w.substr(0, eq);
        const std::string value = w.substr(eq + 1);
        if (key == "slot") {
            d.slot = static_cast<uint16_t>(NumberIn(value, 0, 31, "slot"));
        } else if (key == "station") {
            d.station = static_cast<uint16_t>(NumberIn(value, 0, 15, "station"));
        } else if (key[0] == 'p' || key[0] == 'P') {
            key = key.substr(1);
            if (!key.empty() && key.front() == '[' && key.back() == ']')
                key = key.substr(1, key.size() - 2);
            const size_t dots = key.find("..");
            const int first = static_cast<int>(
                NumberIn(key.substr(0, dots), 0, 127, "parameter index in \"" + w + "\""));
            const int last = dots == std::string::npos
                                 ? first
                                 : static_cast<int>(NumberIn(key.substr(dots + 2), first, 127,
                                                             "last parameter in \"" + w + "\""));
            const auto v = ParseReal(value);
            if (!v) throw UsageError("\"" + value + "\" in \"" + w + "\" is not a number");
            for (int k = first; k <= last; ++k) d.P[k] = *v;
        } else {
            throw UsageError("unknown key \"" + key + "\" (slot, station, pK, pA..B)");
        }
    }
    return d;
}

std::string HexBytes(const BlockBytes& block, size_t first, size_t count) {
    std::string text;
    char cell[4];
    for (size_t i = first; i < first + count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X", block[i]);
        text += (i > first ? " " : "") + std::string(cell);
    }
    return text;
}

const char* FormName(tarsa300::FieldForm form) {
    switch (form) {
        case tarsa300::FieldForm::byte:
            return "byte";
        case tarsa300::FieldForm::word_low_first:
            return "word, low byte first";
        case tarsa300::FieldForm::word_high_first:
            break;
    }
    return "word, high byte first";
}

// The block as the library's builders make it: no card, no download.
Outcome Build(Session& session, const ModuleDescriptor& descriptor, bool raw) {
    Outcome out;
    const tarsa300::ModuleBlock b = tarsa300::describe_block(descriptor);
    session.Trace("describe_block({station " + std::to_string(descriptor.station) + ", slot " +
                  std::to_string(descriptor.slot) + ", type " +
                  std::to_string(descriptor.typeCode) + "}) = " + std::to_string(b.result) + " " +
                  ResultName(b.result));
    out.code = b.result;
    const int length = b.bytes[0];

    auto& clamped = out.data["clamped"] = nlohmann::json::array();
    std::string clampText;
    for (int k = 0; k < 128; ++k) {
        const double used = b.descriptor.P[k];
        if (used == descriptor.P[k]) continue;
        clamped.push_back({{"index", k}, {"given", descriptor.P[k]}, {"used", used}});
        clampText += "P[" + std::to_string(k) + "] " + FormatReal(descriptor.P[k]) +
                     " clamped to " + FormatReal(used) + "\n";
    }
    out.data["type"] = descriptor.typeCode;
    out.data["slot"] = descriptor.slot;
    out.data["block"] = b.bytes;
    out.data["block_length"] = length;
    out.data["builder"] = b.builder.empty() ? nlohmann::json() : nlohmann::json(b.builder);
    out.data["module"] = b.module.empty() ? nlohmann::json() : nlohmann::json(b.module);
    out.data["input_bytes"] = b.input_bytes;
    out.data["output_bytes"] = b.output_bytes;
    if (out.code != 0) {
        out.message = out.code == TARSA_ERR_NOT_FOUND
                          ? "no builder for module type " + std::to_string(descriptor.typeCode)
                          : "the builder rejects a parameter";
        return out;
    }
    const std::string text =
        "module type " + std::to_string(descriptor.typeCode) + " (" + b.builder + ": " + b.module +
        "), slot " + std::to_string(descriptor.slot) + "; adds " + std::to_string(b.input_bytes) +
        " input and " + std::to_string(b.output_bytes) + " output bytes to the download\n";
    if (raw) {
        Table table({"bytes", "hex"});
        for (int at = 0; at < length; at += 16)
            table.Row(
                {std::to_string(at), HexBytes(b.bytes, static_cast<size_t>(at),
                                              static_cast<size_t>(std::min(16, length - at)))});
        out.text = text + table.Render() + clampText;
        return out;
    }
    Table table({"bytes", "field", "hex", "value"});
    auto& fields = out.data["fields"] = nlohmann::json::array();
    size_t next = 0;  // the first byte no row has shown yet
    auto zeros = [&](size_t upTo) {
        if (upTo <= next) return;
        table.Row({upTo - next == 1 ? std::to_string(next)
                                    : std::to_string(next) + ".." + std::to_string(upTo - 1),
                   "zero", HexBytes(b.bytes, next, upTo - next), ""});
    };
    for (const auto& f : b.fields) {
        zeros(f.offset);
        const std::string range =
            f.width == 1 ? std::to_string(f.offset)
                         : std::to_string(f.offset) + ".." + std::to_string(f.offset + f.width - 1);
        table.Row({range, f.name, HexBytes(b.bytes, f.offset, f.width), std::to_string(f.value)});
        fields.push_back({{"offset", f.offset},
                          {"width", f.width},
                          {"form", FormName(f.form)},
                          {"name", f.name},
                          {"value", f.value}});
        next = f.offset + f.width;
    }
    zeros(static_cast<size_t>(length));
    table.Row({std::to_string(length) + "..239", "zero, not transferred", "", ""});
    out.text = text + table.Render() + clampText;
    return out;
}

Outcome Scan(Session& session, int s) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Write);
    std::vector<uint16_t> codes;
    const CallResult result = card.station_modules(s, codes);
    out.data["station"] = s;
    if (Failed(out, result)) return out;
    auto& list = out.data["codes"] = nlohmann::json::array();
    Table table({"module", "code", "decimal"});
    for (size_t i = 0; i < codes.size(); ++i) {
        table.Row({std::to_string(i), Hex(codes[i], 4), std::to_string(codes[i])});
        list.push_back(codes[i]);
    }
    out.text = "station " + std::to_string(s) + ": " + std::to_string(codes.size()) +
               " module(s)\n" + (codes.empty() ? "" : table.Render()) +
               "the station is left with a download open (count bytes 238): set it up again "
               "before process I/O\n";
    return out;
}

struct ModuleLine {
    int line;
    ModuleDescriptor descriptor;
};

std::vector<ModuleLine> ReadModuleFile(const std::string& path, int station) {
    std::ifstream in(path);
    if (!in) throw RunError("cannot read module file " + path);
    std::vector<ModuleLine> modules;
    std::string text;
    int line = 0;
    while (std::getline(in, text)) {
        ++line;
        const size_t hash = text.find('#');
        if (hash != std::string::npos) text.erase(hash);
        std::istringstream words(text);
        std::vector<std::string> tokens;
        for (std::string w; words >> w;) tokens.push_back(w);
        if (tokens.empty()) continue;
        try {
            ModuleDescriptor d = ParseModule(tokens, static_cast<int>(modules.size()));
            d.station = static_cast<uint16_t>(station);
            modules.push_back({line, d});
        } catch (const UsageError& e) {
            throw UsageError(path + ":" + std::to_string(line) + ": " + e.what());
        }
    }
    if (modules.empty()) throw UsageError(path + ": no module listed");
    return modules;
}

Outcome Write(Session& session, int s, const std::string& path) {
    Outcome out;
    auto modules = ReadModuleFile(path, s);
    TracedCard& card = session.card(TracedCard::Access::Write);
    // The bring-up leaves no station configured; a session that set stations up before
    // keeps them (no begin_configuration here), and the extended finish enables them all.
    if (Failed(out, session.EnsureBusUp(), "the bring-up")) return out;
    WarnUnlessAnswering(out, session, card, s);
    Table table({"line", "type", "slot", "mode", "result"});
    auto& list = out.data["modules"] = nlohmann::json::array();
    const size_t n = modules.size();
    int result = 0;
    for (size_t i = 0; i < n; ++i) {
        // One module: open and complete at once; several: open, continue, complete.
        using Step = tarsa300::DownloadStep;
        const Step step = n == 1       ? Step::only
                          : i == 0     ? Step::first
                          : i + 1 == n ? Step::last
                                       : Step::next;
        const int mode = static_cast<int>(step);
        auto& m = modules[i];
        result = card.download_module(m.descriptor, step).code;
        table.Row({std::to_string(m.line), std::to_string(m.descriptor.typeCode),
                   std::to_string(m.descriptor.slot), std::to_string(mode),
                   std::to_string(result)});
        list.push_back({{"line", m.line},
                        {"type", m.descriptor.typeCode},
                        {"slot", m.descriptor.slot},
                        {"mode", mode},
                        {"result", result}});
        if (result != 0) break;
    }
    out.data["station"] = s;
    if (result != 0) {
        out.code = result;
        out.message = "the download of station " + std::to_string(s) + " ended";
        out.text = table.Render();
        return out;
    }
    if (Failed(out, card.finish_configuration_extended())) return out;
    const StationBytes bytes = ReadStation(card, s);
    out.data["result_station"] = StationJson(bytes);
    Table st(StationHeader());
    st.Row(StationRow(bytes));
    out.text = table.Render() + st.Render();
    return out;
}

}  // namespace

void RegisterModules(CLI::App& app, Registry& r) {
    auto* modules = app.add_subcommand("modules", "A station's modules and their parameter blocks");
    modules->require_subcommand(1);
    struct Args {
        std::string station, file;
        std::vector<std::string> words;
        bool raw = false;
    };
    auto a = std::make_shared<Args>();

    auto* scan = modules->add_subcommand(
        "scan",
        "Ask the station for its module list. Leaves the station with a download open "
        "(count bytes 238): set it up again before process I/O");
    AddStation(scan, a->station);
    scan->callback([&r, a] {
        const int s = ParseStation(a->station);
        Select(r, "modules scan", [s](Session& se) { return Scan(se, s); });
    });

    modules
        ->add_subcommand("types", "The module type codes, their builders and byte counts (no card)")
        ->callback([&r] {
            Select(r, "modules types", [](Session&) {
                Outcome out;
                Table table({"type", "builder", "module", "in", "out"});
                auto& list = out.data["types"] = nlohmann::json::array();
                for (uint16_t code = TARSA_MODULE_TYPE_FIRST; code <= TARSA_MODULE_TYPE_LAST;
                     ++code) {
                    ModuleDescriptor d{};
                    d.typeCode = code;
                    const tarsa300::ModuleBlock b = tarsa300::describe_block(d);
                    const bool built = !b.builder.empty();
                    table.Row({std::to_string(code), built ? b.builder : "-",
                               built ? b.module : "no builder", std::to_string(b.input_bytes),
                               std::to_string(b.output_bytes)});
                    list.push_back(
                        {{"type", code},
                         {"builder", built ? nlohmann::json(b.builder) : nlohmann::json()},
                         {"module", built ? nlohmann::json(b.module) : nlohmann::json()},
                         {"input_bytes", b.input_bytes},
                         {"output_bytes", b.output_bytes}});
                }
                out.text = table.Render();
                return out;
            });
        });

    auto* build = modules->add_subcommand(
        "build",
        "Build a module's 240-byte parameter block with the library's builders and print it "
        "field by field (no card). Words: slot=N, station=N, pK=V (parameter K), pA..B=V "
        "(parameters A to B)");
    build->add_option("TYPE", a->words, "Module type code 10000..10028, then key=value words")
        ->required();
    build->add_flag("--raw", a->raw, "Hex bytes only");
    build->callback([&r, a] {
        const ModuleDescriptor d = ParseModule(a->words, 0);
        const bool raw = a->raw;
        Select(r, "modules build", [d, raw](Session& se) { return Build(se, d, raw); });
    });

    auto* write = modules->add_subcommand(
        "write",
        "Bring the bus up and parameterise STATION's modules from FILE: one module a line, "
        "TYPE then key=value words as for build (slot defaults to the module's position), # "
        "comments. Finishes with the extended finish: leaves the station configured with its "
        "modules' byte counts and enabled, the stations this process did not set up "
        "disabled");
    AddStation(write, a->station);
    write->add_option("FILE", a->file, "Module list file")->required();
    write->callback([&r, a] {
        const int s = ParseStation(a->station);
        const std::string file = a->file;
        Select(r, "modules write", [s, file](Session& se) { return Write(se, s, file); });
    });
}

}  // namespace tarsa::tool
