// tarsa io: process I/O with a station: input words, output words, single bits,
// analog channels, and a polling watch of the inputs, outputs and flag bytes of several.
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <span>
#include <thread>

#include "Commands.h"
#include "StationPresence.h"
#include "Table.h"
#include "WindowMap.h"

namespace tarsa::tool {

namespace {

std::atomic<bool> g_stopWatch{false};
void StopWatch(int) {
    g_stopWatch = true;
}

struct IoArgs {
    std::string station, word, count, value, bit, channel, interval = "100", samples;
    std::vector<std::string> stations;
    bool outputs = false, csv = false;
};

Outcome Get(Session& session, int s, int word, int count) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Read);
    std::array<uint16_t, 4> values{};
    const CallResult result = count == 1
                                  ? card.input_word(s, word, values[0])
                                  : card.input_words(s, word, std::span(values).first(count));
    if (Failed(out, result.code, "reading the inputs")) return out;
    Table table({"word", "hex", "decimal", "bits 15..0"});
    auto& list = out.data["words"] = nlohmann::json::array();
    for (int i = 0; i < count; ++i) {
        std::string bits;
        for (int b = 15; b >= 0; --b) bits += (values[i] >> b) & 1 ? '1' : '0';
        table.Row({std::to_string(word + i), Hex(values[i], 4), std::to_string(values[i]), bits});
        list.push_back({{"word", word + i}, {"value", values[i]}});
    }
    out.data["station"] = s;
    out.text = "station " + std::to_string(s) + " inputs\n" + table.Render();
    return out;
}

// The output word as the window holds it.
int ReadOutputWord(TracedCard& card, int s, int word, uint16_t& value) {
    uint8_t bytes[2] = {};
    const CallResult result =
        card.read_station_area(s, static_cast<int>(window::kOutputData) + 2 * word, bytes);
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return result.code;
}

// The presence of a station about to be written, and what its being disabled means.
void WarnBeforeWrite(Outcome& out, Session& session, TracedCard& card, int s) {
    const Presence p = WarnUnlessAnswering(out, session, card, s);
    if (!p.enabled)
        out.warnings.push_back("station " + std::to_string(s) +
                               " is disabled: the card exchanges nothing with it until it is "
                               "set up");
}

// After a word write: what the card will send is what the window holds.
void ReadBack(Outcome& out, TracedCard& card, int s, int word, uint16_t written) {
    uint16_t held = 0;
    if (Failed(out, ReadOutputWord(card, s, word, held), "reading the output word back")) {
        out.text += "\n";
        return;
    }
    out.data["read_back"] = held;
    out.text += ", the window holds " + Hex(held, 4) + "\n";
    if (held != written)
        out.warnings.push_back("output word " + std::to_string(word) + " of station " +
                               std::to_string(s) + " reads back " + Hex(held, 4) + ", not " +
                               Hex(written, 4));
}

Outcome Set(Session& session, int s, int word, uint16_t value) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Write);
    out.data["station"] = s;
    out.data["word"] = word;
    out.data["value"] = value;
    WarnBeforeWrite(out, session, card, s);
    if (Failed(out, card.set_output_word(s, word, value))) return out;
    session.MarkShadow(s, word);
    out.text = "station " + std::to_string(s) + " output word " + std::to_string(word) + " = " +
               Hex(value, 4);
    ReadBack(out, card, s, word, value);
    return out;
}

Outcome ReadBit(Session& session, int s, int bit) {
    Outcome out;
    const int word = bit / 16, inWord = bit % 16;
    out.data = {{"station", s}, {"bit", bit}, {"word", word}, {"bit_in_word", inWord}};
    TracedCard& card = session.card(TracedCard::Access::Read);
    bool set = false;
    if (Failed(out, card.input_bit(s, word, inWord, set))) return out;
    out.data["value"] = set ? 1 : 0;
    out.text = "station " + std::to_string(s) + " input bit " + std::to_string(bit) + " = " +
               (set ? "1" : "0") + "\n";
    return out;
}

Outcome WriteBit(Session& session, int s, int bit, bool value) {
    Outcome out;
    const int word = bit / 16, inWord = bit % 16;
    out.data = {{"station", s}, {"bit", bit}, {"word", word}, {"bit_in_word", inWord}};
    TracedCard& card = session.card(TracedCard::Access::Write);
    out.data["value"] = value ? 1 : 0;
    WarnBeforeWrite(out, session, card, s);
    uint16_t w = 0;
    if (session.ShadowKnown(s, word)) {
        if (Failed(out, card.set_output_bit(s, word, inWord, value))) return out;
        card.output_word(s, word, w);
    } else {
        // The library sets a bit in its output shadow, which this process has not
        // filled: take the word from the window so the other 15 bits stay.
        if (Failed(out, ReadOutputWord(card, s, word, w), "reading the output word")) return out;
        w = value ? static_cast<uint16_t>(w | (1u << inWord))
                  : static_cast<uint16_t>(w & ~(1u << inWord));
        if (Failed(out, card.set_output_word(s, word, w))) return out;
        session.MarkShadow(s, word);
    }
    out.text = "station " + std::to_string(s) + " output bit " + std::to_string(bit) + " = " +
               (value ? "1" : "0") + ": output word " + std::to_string(word) + " = " + Hex(w, 4);
    ReadBack(out, card, s, word, w);
    return out;
}
Outcome Ai(Session& session, int s, int channel) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Read);
    uint16_t v = 0;
    if (Failed(out, card.analog_input(s, channel, v))) return out;
    const auto raw = static_cast<int16_t>(v);
    out.data = {{"station", s}, {"channel", channel}, {"value", v}, {"signed", raw}};
    out.text = "station " + std::to_string(s) + " analog input " + std::to_string(channel) + " = " +
               Hex(v, 4) + " (" + std::to_string(raw) + ")\n";
    return out;
}

Outcome Ao(Session& session, int s, int channel, uint16_t value) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Write);
    out.data = {{"station", s}, {"channel", channel}, {"value", value}};
    WarnBeforeWrite(out, session, card, s);
    if (Failed(out, card.set_analog_output(s, channel, value))) return out;
    out.text = "station " + std::to_string(s) + " analog output " + std::to_string(channel) +
               " = " + Hex(value, 4) + "\n";
    return out;
}

// ---- io watch ----

enum class WatchFormat { Text, JsonLines, Csv };

struct WatchPlan {
    std::vector<int> stations;
    bool outputs = false;
    int intervalMs = 100;
    long samples = 0;  // 0: until Ctrl-C
    bool csv = false;
};

// One sample of one station: input words, output words (as the window holds them) and
// the flag byte.
struct StationSample {
    uint16_t inputs[4] = {};
    uint16_t outputs[4] = {};
    uint8_t flag = 0;
};

int TakeSample(TracedCard& card, int s, bool outputs, StationSample& sample) {
    CallResult result = card.input_words(s, 0, sample.inputs);
    if (result.failed()) return result.code;
    if (outputs) {
        uint8_t bytes[8] = {};
        result = card.read_station_area(s, window::kOutputData, bytes);
        if (result.failed()) return result.code;
        for (int k = 0; k < 4; ++k)
            sample.outputs[k] = static_cast<uint16_t>(bytes[2 * k] | bytes[2 * k + 1] << 8);
    }
    return card.read_station_area(s, window::kStationFlag, std::span(&sample.flag, 1)).code;
}

std::string CsvHeader(bool outputs) {
    std::string line = "time_ms,station,in0,in1,in2,in3";
    if (outputs) line += ",out0,out1,out2,out3";
    return line + ",flag,answers\n";
}

std::string CsvRow(double t, int s, const StationSample& x, bool outputs) {
    char time[32];
    std::snprintf(time, sizeof time, "%.1f", t);
    std::string line = std::string(time) + "," + std::to_string(s);
    for (uint16_t v : x.inputs) line += "," + std::to_string(v);
    if (outputs)
        for (uint16_t v : x.outputs) line += "," + std::to_string(v);
    return line + "," + std::to_string(x.flag) + "," + (FlagSaysAnswers(x.flag) ? "1" : "0") + "\n";
}

// A change of one value: a line of text, or a JSON Lines record.
struct Change {
    double t;
    int station;
    const char* kind;  // "input", "output", "flag"
    int word;          // -1 for the flag
    uint16_t value;
    bool first;  // the first sample: no previous value
    uint16_t previous;
};

void PrintChange(const Change& c, WatchFormat format) {
    const bool flag = c.word < 0;
    const bool answers = FlagSaysAnswers(static_cast<uint8_t>(c.value));
    const bool answered = FlagSaysAnswers(static_cast<uint8_t>(c.previous));
    // A station that stops answering (or answers again) is marked.
    const char* event = !flag                 ? nullptr
                        : c.first             ? (answers ? "answers" : "does not answer")
                        : answers == answered ? nullptr
                        : answers             ? "answers again"
                                              : "stops answering";
    if (format == WatchFormat::JsonLines) {
        nlohmann::json j = {{"time_ms", c.t}, {"station", c.station}, {"kind", c.kind}};
        if (!flag) j["word"] = c.word;
        j["value"] = c.value;
        if (!c.first) j["previous"] = c.previous;
        if (flag) j["answers"] = answers;
        if (event) j["event"] = event;
        std::cout << j.dump() << std::endl;
        return;
    }
    const int digits = flag ? 2 : 4;
    const std::string what =
        flag ? std::string("flag") : std::string(c.kind) + " " + std::to_string(c.word);
    const std::string values = c.first ? "= " + Hex(c.value, digits)
                                       : Hex(c.previous, digits) + " -> " + Hex(c.value, digits);
    char line[128];
    std::snprintf(line, sizeof line, "%10.1f ms  station %2d  %-8s %s%s%s\n", c.t, c.station,
                  what.c_str(), values.c_str(), event ? "  " : "", event ? event : "");
    std::cout << line << std::flush;
}

// What a watch has seen so far: the last sample of each station, how often each stopped
// answering, and the samples, changes and sampling periods for the closing statistics.
struct WatchRecord {
    explicit WatchRecord(size_t stations) : last(stations), stops(stations, 0) {}
    std::vector<StationSample> last;
    std::vector<int> stops;
    long taken = 0, changed = 0;
    double minPeriod = 0, maxPeriod = 0;
};

// Prints what one sample of one station shows (a CSV row, or each value that changed),
// and counts a station that stops answering, with a warning.
void ShowSample(Outcome& out, const WatchPlan& plan, WatchFormat format, WatchRecord& record,
                size_t i, const StationSample& x, double t) {
    const int s = plan.stations[i];
    const StationSample& y = record.last[i];
    const bool first = record.taken == 0;
    if (format == WatchFormat::Csv) {
        std::cout << CsvRow(t, s, x, plan.outputs);
    } else {
        auto report = [&](const char* kind, int word, uint16_t value, uint16_t before) {
            if (!first && value == before) return;
            record.changed += !first;
            PrintChange({t, s, kind, word, value, first, before}, format);
        };
        for (int k = 0; k < 4; ++k) report("input", k, x.inputs[k], y.inputs[k]);
        if (plan.outputs)
            for (int k = 0; k < 4; ++k) report("output", k, x.outputs[k], y.outputs[k]);
        report("flag", -1, x.flag, y.flag);
    }
    if (!first && FlagSaysAnswers(y.flag) && !FlagSaysAnswers(x.flag)) {
        ++record.stops[i];
        char when[32];
        std::snprintf(when, sizeof when, "%.1f", t);
        out.warnings.push_back(DoesNotAnswer(s) + " since " + when + " ms (flag " + Hex(x.flag, 2) +
                               ")");
    }
}

// The closing document: each station's last flag and how often it stopped answering,
// and the statistics.
void Summarise(Outcome& out, const WatchPlan& plan, const WatchRecord& record) {
    auto& stations = out.data["stations"] = nlohmann::json::array();
    for (size_t i = 0; i < plan.stations.size() && record.taken > 0; ++i)
        stations.push_back({{"station", plan.stations[i]},
                            {"flag", record.last[i].flag},
                            {"answers", FlagSaysAnswers(record.last[i].flag)},
                            {"stopped_answering", record.stops[i]}});
    out.data["samples"] = record.taken;
    out.data["change_count"] = record.changed;
    out.data["min_period_ms"] = record.minPeriod;
    out.data["max_period_ms"] = record.maxPeriod;
    char stats[160];
    std::snprintf(stats, sizeof stats,
                  "%ld samples, %ld changes, period min %.3f ms, max %.3f ms (interval %d ms)\n",
                  record.taken, record.changed, record.minPeriod, record.maxPeriod,
                  plan.intervalMs);
    out.text = stats;
}

Outcome Watch(Session& session, const WatchPlan& plan) {
    using Clock = std::chrono::steady_clock;
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Read);
    const WatchFormat format = plan.csv                 ? WatchFormat::Csv
                               : session.options().json ? WatchFormat::JsonLines
                                                        : WatchFormat::Text;
    out.streamed = true;
    out.textToStderr = format == WatchFormat::Csv;
    const size_t n = plan.stations.size();
    WatchRecord record(n);
    // Each sample's library calls replace the last one's: a long watch keeps only those.
    const size_t callsBefore = session.calls().size();
    if (format == WatchFormat::Csv) std::cout << CsvHeader(plan.outputs) << std::flush;
    g_stopWatch = false;
    auto previousHandler = std::signal(SIGINT, StopWatch);
    const auto start = Clock::now();
    Clock::time_point previous{};
    auto next = start;
    while (!g_stopWatch && (plan.samples <= 0 || record.taken < plan.samples)) {
        session.calls().resize(callsBefore);
        std::vector<StationSample> now(n);
        bool failed = false;
        for (size_t i = 0; i < n && !failed; ++i)
            failed = Failed(out, TakeSample(card, plan.stations[i], plan.outputs, now[i]),
                            "reading station " + std::to_string(plan.stations[i]));
        const auto at = Clock::now();
        if (failed) break;
        if (record.taken > 0) {
            const double period = std::chrono::duration<double, std::milli>(at - previous).count();
            record.minPeriod = record.taken == 1 ? period : std::min(record.minPeriod, period);
            record.maxPeriod = std::max(record.maxPeriod, period);
        }
        previous = at;
        const double t = std::chrono::duration<double, std::milli>(at - start).count();
        for (size_t i = 0; i < n; ++i) ShowSample(out, plan, format, record, i, now[i], t);
        if (format == WatchFormat::Csv) std::cout << std::flush;
        record.last = now;
        ++record.taken;
        if (plan.samples > 0 && record.taken >= plan.samples) break;
        next += std::chrono::milliseconds(plan.intervalMs);
        std::this_thread::sleep_until(next);
    }
    std::signal(SIGINT, previousHandler);
    Summarise(out, plan, record);
    return out;
}

void RegisterGet(CLI::App* io, Registry& r, const std::shared_ptr<IoArgs>& a) {
    auto* get = io->add_subcommand(
        "get",
        "Read input words (default: words 0..3; with WORD one word, or COUNT words "
        "from WORD); changes nothing");
    AddStation(get, a->station);
    get->add_option("WORD", a->word, "First input word 0..3")
        ->type_name("NUMBER")
        ->check(NumberRange(0, 3));
    get->add_option("COUNT", a->count, "Number of words")
        ->type_name("NUMBER")
        ->check(NumberRange(1, 4));
    get->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int word = a->word.empty() ? 0 : static_cast<int>(NumberIn(a->word, 0, 3, "WORD"));
        const int count = a->count.empty() ? (a->word.empty() ? 4 : 1)
                                           : static_cast<int>(NumberIn(a->count, 1, 4, "COUNT"));
        if (word + count > 4) throw UsageError("WORD + COUNT must not pass word 3");
        Select(r, "io get", [=](Session& se) { return Get(se, s, word, count); });
    });
}

void RegisterSet(CLI::App* io, Registry& r, const std::shared_ptr<IoArgs>& a) {
    auto* set = io->add_subcommand(
        "set", "Write output word WORD (0..3); the card sends it to the station on its own");
    AddStation(set, a->station);
    set->add_option("WORD", a->word, "Output word 0..3")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 3));
    set->add_option("VALUE", a->value, "16-bit value")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0xFFFF));
    set->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int word = static_cast<int>(NumberIn(a->word, 0, 3, "WORD"));
        const auto value = static_cast<uint16_t>(NumberIn(a->value, 0, 0xFFFF, "VALUE"));
        Select(r, "io set", [=](Session& se) { return Set(se, s, word, value); });
    });
}

void RegisterBit(CLI::App* io, Registry& r, const std::shared_ptr<IoArgs>& a) {
    auto* bit = io->add_subcommand(
        "bit",
        "Read input bit BIT (0..63, word BIT/16), or with a value set or clear that "
        "output bit; the other bits of the output word keep their values");
    AddStation(bit, a->station);
    bit->add_option("BIT", a->bit, "Bit 0..63")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 63));
    bit->add_option("VALUE", a->value, "0 or 1: write the output bit")
        ->type_name("NUMBER")
        ->check(NumberRange(0, 1));
    bit->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int b = static_cast<int>(NumberIn(a->bit, 0, 63, "BIT"));
        if (a->value.empty()) {
            Select(r, "io bit", [=](Session& se) { return ReadBit(se, s, b); });
            return;
        }
        const bool v = NumberIn(a->value, 0, 1, "VALUE") != 0;
        Select(r, "io bit", [=](Session& se) { return WriteBit(se, s, b, v); });
    });
}

void RegisterAnalog(CLI::App* io, Registry& r, const std::shared_ptr<IoArgs>& a) {
    auto* ai = io->add_subcommand(
        "ai", "Read analog input channel CH (three readings, two must agree); changes nothing");
    AddStation(ai, a->station);
    ai->add_option("CH", a->channel, "Channel 0..119")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 119));
    ai->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int ch = static_cast<int>(NumberIn(a->channel, 0, 119, "CH"));
        Select(r, "io ai", [=](Session& se) { return Ai(se, s, ch); });
    });

    auto* ao = io->add_subcommand("ao", "Write analog output channel CH (a raw 16-bit value)");
    AddStation(ao, a->station);
    ao->add_option("CH", a->channel, "Channel 0..119")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 119));
    ao->add_option("VALUE", a->value, "Raw value, -32768..65535")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(-32768, 0xFFFF));
    ao->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int ch = static_cast<int>(NumberIn(a->channel, 0, 119, "CH"));
        const auto v = static_cast<uint16_t>(NumberIn(a->value, -32768, 0xFFFF, "VALUE"));
        Select(r, "io ao", [=](Session& se) { return Ao(se, s, ch, v); });
    });
}

void RegisterWatch(CLI::App* io, Registry& r, const std::shared_ptr<IoArgs>& a) {
    auto* watch = io->add_subcommand(
        "watch",
        "Poll the input words 0..3 and the flag byte of each STATION (with --outputs the "
        "output words too), print each change with a time stamp and mark a station that "
        "stops answering; at the end the statistics (samples, changes, min and max period). "
        "--json streams one JSON object a line (JSON Lines), the statistics the last; "
        "--csv one row per station and sample. Ctrl-C ends it. Changes nothing");
    watch->add_option("STATION", a->stations, "Station numbers 0..15")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 15));
    watch->add_flag("--outputs", a->outputs, "Also the output words, as the window holds them");
    watch->add_flag("--csv", a->csv,
                    "CSV on stdout: time_ms, station, in0..in3 [, out0..out3], flag, answers; "
                    "the statistics on stderr");
    watch->add_option("--interval", a->interval, "Poll interval in ms (default 100)")
        ->type_name("NUMBER")
        ->check(NumberRange(1, 60000));
    watch->add_option("--count", a->samples, "Stop after N samples")
        ->type_name("NUMBER")
        ->check(NumberRange(1, 100000000));
    watch->callback([&r, a] {
        WatchPlan plan;
        for (const auto& text : a->stations) {
            const int s = ParseStation(text);
            if (std::find(plan.stations.begin(), plan.stations.end(), s) != plan.stations.end())
                throw UsageError("station " + std::to_string(s) + " is listed twice");
            plan.stations.push_back(s);
        }
        plan.outputs = a->outputs;
        plan.csv = a->csv;
        plan.intervalMs = static_cast<int>(NumberIn(a->interval, 1, 60000, "--interval"));
        plan.samples = a->samples.empty()
                           ? 0
                           : static_cast<long>(NumberIn(a->samples, 1, 100000000, "--count"));
        Select(r, "io watch", [plan](Session& se) {
            if (plan.csv && se.options().json)
                throw UsageError("--csv and --json exclude each other");
            return Watch(se, plan);
        });
    });
}

}  // namespace

void RegisterIo(CLI::App& app, Registry& r) {
    auto* io = app.add_subcommand("io", "Process I/O with the stations");
    io->require_subcommand(1);
    auto a = std::make_shared<IoArgs>();
    RegisterGet(io, r, a);
    RegisterSet(io, r, a);
    RegisterBit(io, r, a);
    RegisterAnalog(io, r, a);
    RegisterWatch(io, r, a);
}

}  // namespace tarsa::tool
