// tarsa dump: the window, annotated by its layout, or as a hex dump.
#include <cstdio>

#include "Commands.h"
#include "StationView.h"
#include "Table.h"
#include "WindowMap.h"

namespace tarsa::tool {

namespace {

using namespace window;
constexpr uint32_t kWindow = kSize;
constexpr uint32_t kArea = kStationArea;

std::string HexBytes(const uint8_t* bytes, uint32_t count) {
    std::string text;
    char cell[4];
    for (uint32_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, "%02X", bytes[i]);
        text += (i ? " " : "") + std::string(cell);
    }
    return text;
}

// Sixteen bytes a line; runs of equal lines shown once, then "*" (as hexdump does).
std::string HexDump(const uint8_t* bytes, uint32_t first, uint32_t count) {
    std::string text;
    bool skipping = false;
    for (uint32_t at = 0; at < count; at += 16) {
        if (at > 0 && at + 16 <= count &&
            std::equal(bytes + at, bytes + at + 16, bytes + at - 16)) {
            if (!skipping) text += "*\n";
            skipping = true;
            continue;
        }
        skipping = false;
        char line[96];
        int n = std::snprintf(line, sizeof line, "%04X ", first + at);
        for (uint32_t i = 0; i < 16 && at + i < count; ++i)
            n += std::snprintf(line + n, sizeof line - n, " %02X", bytes[at + i]);
        text += std::string(line) + "\n";
    }
    char end[16];
    std::snprintf(end, sizeof end, "%04X\n", first + count);
    return text + end;
}

nlohmann::json StationDump(const uint8_t* area, int s, std::string& text) {
    const uint8_t inLen = area[kInputLength], outLen = area[kOutputLength];
    const uint32_t inShown = inLen <= kDataSize ? inLen : kDataSize;
    const uint32_t outShown = outLen <= kDataSize ? outLen : kDataSize;
    StationBytes view;
    view.station = s;
    std::copy(area + kResponse, area + kResponse + 16, view.response);
    std::copy(area + kDownloadBytes, area + kDownloadBytes + 16, view.host);
    const uint32_t base = static_cast<uint32_t>(s) * kArea;
    char head[160];
    std::snprintf(head, sizeof head,
                  "station %d  (window %04X..%04X)  control %02X: %s, %s baud; in %u, out %u; "
                  "flag %02X: %s\n",
                  s, base, base + kArea - 1, view.control(),
                  view.enabled() ? "enabled" : "disabled", BaudName(view.baudCode()).c_str(), inLen,
                  outLen, view.flag(), view.answers() ? "answers" : "does not answer");
    text += head;
    Table table({"bytes", "field", "value"});
    table.Row({"0..", "input data (" + std::to_string(inShown) + " bytes)",
               inShown ? HexBytes(area, inShown) : "-"});
    table.Row({"240..244",
               "response status, sequence echo, error code, error flag, download status",
               HexBytes(area + kResponse, 5)});
    table.Row({"255", "station flag", Hex(area[kStationFlag], 2)});
    table.Row({"256..", "output data (" + std::to_string(outShown) + " bytes)",
               outShown ? HexBytes(area + kOutputData, outShown) : "-"});
    table.Row({"496..499", "download control, sequence, handshake, command",
               HexBytes(area + kDownloadBytes, 4)});
    table.Row({"500", "CPU control", Hex(area[kCpuControl], 2)});
    table.Row({"502", "alarm clear byte", Hex(area[kAlarmByte], 2)});
    if (s == 0) table.Row({"508", "output update byte (window-wide)", Hex(area[kOutputUpdate], 2)});
    table.Row({"509..511", "control, output length, input length", HexBytes(area + kControl, 3)});
    for (const auto& line : {table.Render()}) text += line;
    nlohmann::json j = StationJson(view);
    j["input_data"] = std::vector<uint8_t>(area, area + inShown);
    j["output_data"] = std::vector<uint8_t>(area + kOutputData, area + kOutputData + outShown);
    j["response"] = std::vector<uint8_t>(area + kResponse, area + kResponse + 5);
    j["download_bytes"] = std::vector<uint8_t>(area + kDownloadBytes, area + kDownloadBytes + 4);
    j["cpu_control"] = area[kCpuControl];
    return j;
}

}  // namespace

void RegisterDump(CLI::App& app, Registry& r) {
    auto station = std::make_shared<std::string>();
    auto raw = std::make_shared<bool>(false);
    auto* sub = app.add_subcommand(
        "dump",
        "The window annotated by its layout (station areas, lengths, control bytes, ready "
        "and handshake registers), or a hex dump; maps read-only, changes nothing");
    sub->add_option("--station", *station, "Only this station's area")
        ->type_name("NUMBER")
        ->check(NumberRange(0, 15));
    sub->add_flag("--raw", *raw, "A hex dump instead of the annotated view");
    sub->callback([&r, station, raw] {
        const int only = station->empty() ? -1 : ParseStation(*station);
        const bool hex = *raw;
        Select(r, "dump", [only, hex](Session& session) {
            Outcome out;
            TracedCard& card = session.card(TracedCard::Access::Read);
            std::vector<uint8_t> window(kWindow);
            if (Failed(out, card.read(0, window))) return out;
            const uint32_t first = only >= 0 ? static_cast<uint32_t>(only) * kArea : 0;
            const uint32_t count = only >= 0 ? kArea : kWindow;
            if (hex) {
                out.data["offset"] = first;
                out.data["bytes"] =
                    std::vector<uint8_t>(window.begin() + first, window.begin() + first + count);
                out.text = HexDump(window.data() + first, first, count);
                return out;
            }
            if (only < 0) {
                out.text = "card ready register (2000) " + Hex(window[kCardReady], 2) +
                           (window[kCardReady] == 1 ? " ready" : " not ready") +
                           ", handshake register (2002) " + Hex(window[kHandshake], 2) + "\n\n";
                out.data["card_ready"] = window[kCardReady];
                out.data["handshake"] = window[kHandshake];
            }
            auto& list = out.data["stations"] = nlohmann::json::array();
            for (int s = 0; s < 16; ++s) {
                if (only >= 0 && s != only) continue;
                list.push_back(StationDump(window.data() + s * kArea, s, out.text));
                if (only < 0 && s < 15) out.text += "\n";
            }
            return out;
        });
    });
}

}  // namespace tarsa::tool
