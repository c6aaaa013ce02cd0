// tarsa io: process I/O with one station: input words, output words, single bits,
// analog channels, and a polling watch of the inputs.
#include <atomic>
#include <chrono>
#include <csignal>
#include <iostream>
#include <thread>

#include "Commands.h"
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
};

Outcome Get(Session& session, int s, int word, int count) {
    Outcome out;
    Card& card = session.card(Card::Access::Read);
    uint16_t values[4] = {};
    const auto st = static_cast<int16_t>(s);
    const int16_t result = count == 1 ? card.GetIoValue(static_cast<int16_t>(word), values[0], st)
                                      : card.GetIoValues(static_cast<int16_t>(word), values,
                                                         static_cast<int16_t>(count), st);
    if (Failed(out, result, "reading the inputs")) return out;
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

Outcome Set(Session& session, int s, int word, uint16_t value) {
    Outcome out;
    Card& card = session.card(Card::Access::Write);
    if (Failed(out, card.SetIoValue(static_cast<int16_t>(word), value, static_cast<int16_t>(s)),
               "KQ_SetExtIoValue"))
        return out;
    session.MarkShadow(s, word);
    out.data = {{"station", s}, {"word", word}, {"value", value}};
    out.text = "station " + std::to_string(s) + " output word " + std::to_string(word) + " = " +
               Hex(value, 4) + "\n";
    return out;
}

Outcome Bit(Session& session, int s, int bit, int value) {
    Outcome out;
    const auto st = static_cast<int16_t>(s);
    const int word = bit / 16, inWord = bit % 16;
    out.data = {{"station", s}, {"bit", bit}, {"word", word}, {"bit_in_word", inWord}};
    if (value < 0) {
        Card& card = session.card(Card::Access::Read);
        uint16_t v = 0;
        if (Failed(out,
                   card.GetIoBit(static_cast<int16_t>(word), static_cast<int16_t>(inWord), v, st),
                   "KQ_GetExtIoBit"))
            return out;
        out.data["value"] = v;
        out.text = "station " + std::to_string(s) + " input bit " + std::to_string(bit) + " = " +
                   std::to_string(v) + "\n";
        return out;
    }
    Card& card = session.card(Card::Access::Write);
    if (session.ShadowKnown(s, word)) {
        if (Failed(out,
                   card.SetIoBit(static_cast<int16_t>(word), static_cast<int16_t>(inWord),
                                 static_cast<int16_t>(value), st),
                   "KQ_SetExtIoBit"))
            return out;
    } else {
        // The library sets a bit in its output shadow, which this process has not
        // filled: take the word from the window so the other 15 bits stay.
        uint8_t bytes[2] = {};
        if (Failed(out, card.GetAny(st, bytes, window::kOutputData + 2 * word, 2),
                   "reading the output word"))
            return out;
        uint16_t w = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
        w = value ? static_cast<uint16_t>(w | (1u << inWord))
                  : static_cast<uint16_t>(w & ~(1u << inWord));
        if (Failed(out, card.SetIoValue(static_cast<int16_t>(word), w, st), "KQ_SetExtIoValue"))
            return out;
        session.MarkShadow(s, word);
    }
    out.data["value"] = value;
    out.text = "station " + std::to_string(s) + " output bit " + std::to_string(bit) + " = " +
               std::to_string(value) + "\n";
    return out;
}

Outcome Ai(Session& session, int s, int channel) {
    Outcome out;
    Card& card = session.card(Card::Access::Read);
    uint16_t v = 0;
    if (Failed(out, card.GetAiValue(static_cast<int16_t>(channel), v, static_cast<int16_t>(s)),
               "KQ_GetExtAiValue"))
        return out;
    const auto raw = static_cast<int16_t>(v);
    out.data = {{"station", s}, {"channel", channel}, {"value", v}, {"signed", raw}};
    out.text = "station " + std::to_string(s) + " analog input " + std::to_string(channel) + " = " +
               Hex(v, 4) + " (" + std::to_string(raw) + ")\n";
    return out;
}

Outcome Ao(Session& session, int s, int channel, uint16_t value) {
    Outcome out;
    Card& card = session.card(Card::Access::Write);
    if (Failed(out, card.SetAoValue(static_cast<int16_t>(channel), value, static_cast<int16_t>(s)),
               "KQ_SetExtAoValue"))
        return out;
    out.data = {{"station", s}, {"channel", channel}, {"value", value}};
    out.text = "station " + std::to_string(s) + " analog output " + std::to_string(channel) +
               " = " + Hex(value, 4) + "\n";
    return out;
}

Outcome Watch(Session& session, int s, int intervalMs, long samples) {
    using Clock = std::chrono::steady_clock;
    Outcome out;
    Card& card = session.card(Card::Access::Read);
    const bool json = session.options().json;
    g_stopWatch = false;
    auto previousHandler = std::signal(SIGINT, StopWatch);
    const auto start = Clock::now();
    auto& changes = out.data["changes"] = nlohmann::json::array();
    uint16_t last[4] = {};
    long taken = 0, changed = 0;
    double minPeriod = 0, maxPeriod = 0;
    Clock::time_point previous{};
    auto next = start;
    while (!g_stopWatch && (samples <= 0 || taken < samples)) {
        uint16_t values[4] = {};
        const int16_t result = card.GetIoValues(0, values, 4, static_cast<int16_t>(s));
        const auto now = Clock::now();
        if (Failed(out, result, "reading the inputs")) break;
        if (taken > 0) {
            const double period = std::chrono::duration<double, std::milli>(now - previous).count();
            minPeriod = taken == 1 ? period : std::min(minPeriod, period);
            maxPeriod = std::max(maxPeriod, period);
        }
        previous = now;
        const double t = std::chrono::duration<double, std::milli>(now - start).count();
        for (int k = 0; k < 4; ++k) {
            if (taken > 0 && values[k] == last[k]) continue;
            if (taken > 0) ++changed;
            nlohmann::json change = {{"time_ms", t}, {"word", k}, {"value", values[k]}};
            if (taken > 0) change["previous"] = last[k];
            changes.push_back(change);
            if (!json) {
                char line[96];
                std::snprintf(line, sizeof line, "%10.1f ms  word %d  %s%s%s\n", t, k,
                              taken > 0 ? Hex(last[k], 4).c_str() : "", taken > 0 ? " -> " : "= ",
                              Hex(values[k], 4).c_str());
                std::cout << line << std::flush;
            }
            last[k] = values[k];
        }
        ++taken;
        if (samples > 0 && taken >= samples) break;
        next += std::chrono::milliseconds(intervalMs);
        std::this_thread::sleep_until(next);
    }
    std::signal(SIGINT, previousHandler);
    out.data["station"] = s;
    out.data["samples"] = taken;
    out.data["change_count"] = changed;
    out.data["min_period_ms"] = minPeriod;
    out.data["max_period_ms"] = maxPeriod;
    char stats[160];
    std::snprintf(stats, sizeof stats,
                  "%ld samples, %ld changes, period min %.3f ms, max %.3f ms (interval %d ms)\n",
                  taken, changed, minPeriod, maxPeriod, intervalMs);
    out.text = stats;
    return out;
}

}  // namespace

void RegisterIo(CLI::App& app, Registry& r) {
    auto* io = app.add_subcommand("io", "Process I/O with one station");
    io->require_subcommand(1);
    auto a = std::make_shared<IoArgs>();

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
        const int v = a->value.empty() ? -1 : static_cast<int>(NumberIn(a->value, 0, 1, "VALUE"));
        Select(r, "io bit", [=](Session& se) { return Bit(se, s, b, v); });
    });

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

    auto* watch = io->add_subcommand(
        "watch",
        "Poll input words 0..3, print each change with a time stamp, and at the end the "
        "statistics (samples, changes, min and max period). Ctrl-C ends it. Changes "
        "nothing");
    AddStation(watch, a->station);
    watch->add_option("--interval", a->interval, "Poll interval in ms (default 100)")
        ->type_name("NUMBER")
        ->check(NumberRange(1, 60000));
    watch->add_option("--count", a->samples, "Stop after N samples")
        ->type_name("NUMBER")
        ->check(NumberRange(1, 100000000));
    watch->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int interval = static_cast<int>(NumberIn(a->interval, 1, 60000, "--interval"));
        const long count = a->samples.empty()
                               ? 0
                               : static_cast<long>(NumberIn(a->samples, 1, 100000000, "--count"));
        Select(r, "io watch", [=](Session& se) { return Watch(se, s, interval, count); });
    });
}

}  // namespace tarsa::tool
