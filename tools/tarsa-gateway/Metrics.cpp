// The exposition writer: each family's HELP and TYPE once, then its samples; label
// values escaped as the format says (backslash, double quote, line feed). The figures
// are copied out of the image first, each under its own lock, never the card's.
#include "Metrics.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "Tarsa300.hpp"

namespace gateway {
namespace {

using Labels = std::vector<std::pair<std::string, std::string>>;

// Gathers the page in one string, in the order of the calls. The format wants a family's header
// before its samples and the samples of one family together, and nothing here checks that: the
// caller keeps the order.
class Exposition {
  public:
    // `help` goes in as it stands, unescaped, so it must hold no line feed or backslash.
    void Family(const std::string& name, const char* type, const char* help) {
        text_ += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    }
    // Writes one line, such as `name{station="3"} 1`; without labels the braces are left out too.
    // Only label values are escaped, and `value` must already be a number as the format writes it.
    void Sample(const std::string& name, const Labels& labels, const std::string& value) {
        text_ += name;
        if (!labels.empty()) {
            text_ += '{';
            for (std::size_t i = 0; i < labels.size(); ++i) {
                if (i > 0) text_ += ',';
                text_ += labels[i].first + "=\"" + Escaped(labels[i].second) + "\"";
            }
            text_ += '}';
        }
        text_ += ' ' + value + '\n';
    }
    void Sample(const std::string& name, const Labels& labels, std::uint64_t value) {
        Sample(name, labels, std::to_string(value));
    }
    // One value alone: its family and its sample.
    void Single(const std::string& name, const char* type, const char* help, std::uint64_t value) {
        Family(name, type, help);
        Sample(name, {}, value);
    }
    // Not const, so that the finished page can be moved out.
    std::string& text() { return text_; }

  private:
    // Works character by character on the original, so a backslash it adds is never escaped again:
    // `a"b` becomes `a\"b`.
    static std::string Escaped(const std::string& value) {
        std::string out;
        for (const char c : value) {
            if (c == '\\' || c == '"') {
                out += '\\';
                out += c;
            } else if (c == '\n') {
                out += "\\n";
            } else {
                out += c;
            }
        }
        return out;
    }
    std::string text_;
};

// Microseconds as seconds with six decimals, so that no microsecond is rounded away: 1500 gives
// "0.001500". The longest 64-bit value takes 21 characters, well within the buffer.
std::string Seconds(std::int64_t us) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6f", static_cast<double>(us) / 1e6);
    return text;
}

}  // namespace

std::string MetricsText(const ProcessImage& image, const ModbusCounters& modbus,
                        const MqttCounters& mqtt) {
    // One copy serves the whole page, so the histogram's buckets, sum and count belong to the same
    // moment.
    const CycleFigures f = image.Figures();
    // Read once, so that the card's own gauge and the stations' answering samples cannot
    // contradict each other within a page.
    const bool cardUp = image.cardUp;
    Exposition e;
    e.Family("tarsa_gateway_info", "gauge", "The gateway's version.");
    // The value is a constant 1; the information is in the label.
    e.Sample("tarsa_gateway_info",
             {{"version", std::to_string(TARSA300_VERSION_MAJOR) + "." +
                              std::to_string(TARSA300_VERSION_MINOR) + "." +
                              std::to_string(TARSA300_VERSION_PATCH)}},
             1);

    e.Single("tarsa_gateway_cycles_total", "counter", "Cycles run.", f.cycles);
    e.Single("tarsa_gateway_cycle_overruns_total", "counter",
             "Cycles that took longer than the period (the next one started late).", f.overruns);
    e.Family("tarsa_gateway_cycle_seconds", "histogram",
             "The card work of each cycle: outputs written, inputs and flag bytes read.");
    // The format's buckets are cumulative, while the image counts each range apart: counts of 5, 3
    // and 1 go out as 5, 8 and 9. This needs the bounds in ascending order.
    std::uint64_t below = 0;
    for (std::size_t i = 0; i < kCycleBucketsUs.size(); ++i) {
        below += f.cycleBuckets[i];
        e.Sample("tarsa_gateway_cycle_seconds_bucket", {{"le", Seconds(kCycleBucketsUs[i])}},
                 below);
    }
    // Cycles longer than the last bound show up only here. The format requires this bucket to
    // equal the count sample below.
    e.Sample("tarsa_gateway_cycle_seconds_bucket", {{"le", "+Inf"}}, f.cycles);
    e.Sample("tarsa_gateway_cycle_seconds_sum", {}, Seconds(f.cycleSumUs));
    e.Sample("tarsa_gateway_cycle_seconds_count", {}, f.cycles);
    // Single() takes whole numbers only, so figures in seconds are written as a family and a
    // sample.
    e.Family("tarsa_gateway_cycle_last_seconds", "gauge", "The last cycle's card work.");
    e.Sample("tarsa_gateway_cycle_last_seconds", {}, Seconds(f.lastCycleUs));
    e.Family("tarsa_gateway_cycle_longest_seconds", "gauge", "The longest cycle's card work.");
    e.Sample("tarsa_gateway_cycle_longest_seconds", {}, Seconds(f.longestCycleUs));
    e.Single("tarsa_gateway_output_words_written_total", "counter",
             "Output words carried to the card.", f.wordsWritten);
    e.Single("tarsa_gateway_output_write_errors_total", "counter",
             "Output writes the card refused.", f.writeErrors);
    e.Single("tarsa_gateway_watchdog_tripped", "gauge",
             "1 while the watchdog holds the outputs at the safe state.",
             image.watchdogTripped ? 1 : 0);

    e.Single("tarsa_gateway_card_up", "gauge",
             "1 while the card is ready, still there and its bus brought up.", cardUp ? 1 : 0);
    // Copied once for both station families, which need a loop each because a family's samples
    // must stay together. The stations are copied one after another, so two of them may differ
    // slightly in age.
    std::array<StationState, kStations> stations;
    for (int s = 0; s < kStations; ++s) stations[static_cast<std::size_t>(s)] = image.Station(s);
    e.Family("tarsa_gateway_station_answering", "gauge",
             "1 while the station answers on a card that is up (configured stations).");
    for (int s = 0; s < kStations; ++s) {
        const StationState& st = stations[static_cast<std::size_t>(s)];
        // A station not configured gets no sample at all, not a 0. With the card down a configured
        // one reads 0, whatever its own state last said. The label counts from 0: station 0 is
        // Modbus unit 1.
        if (st.shape.configured)
            e.Sample("tarsa_gateway_station_answering", {{"station", std::to_string(s)}},
                     cardUp && st.answering ? 1 : 0);
    }
    e.Family("tarsa_gateway_station_dropouts_total", "counter",
             "Times the station went from answering to not answering.");
    for (int s = 0; s < kStations; ++s) {
        const StationState& st = stations[static_cast<std::size_t>(s)];
        if (st.shape.configured)
            e.Sample("tarsa_gateway_station_dropouts_total", {{"station", std::to_string(s)}},
                     st.dropouts);
    }

    e.Family("tarsa_gateway_modbus_requests_total", "counter",
             "Modbus requests answered, by function and by the exception answered (none: "
             "answered normally).");
    // Rows past the named functions are reported as "other".
    for (std::size_t fn = 0; fn < modbus.requests.size(); ++fn) {
        const std::string function =
            fn < kModbusFunctions.size() ? std::string(kModbusFunctions[fn].name) : "other";
        for (std::size_t o = 0; o < kModbusOutcomes.size(); ++o) {
            // Relaxed order is enough, since each counter stands alone; requests answered during
            // the scrape may show in some samples and not in others.
            const std::uint64_t n = modbus.requests[fn][o].load(std::memory_order_relaxed);
            // Combinations that never occurred are left out, so a missing series means zero.
            if (n != 0)
                e.Sample(
                    "tarsa_gateway_modbus_requests_total",
                    {{"function", function}, {"exception", std::string(kModbusOutcomes[o].name)}},
                    n);
        }
    }
    // A client counts until the accept loop reaps its thread, so one that has just left, or is
    // giving way, may still be included.
    e.Single("tarsa_gateway_modbus_clients", "gauge", "Modbus clients connected now.",
             modbus.clients);
    // Counted once a place is found, so refused connections are not among these.
    e.Single("tarsa_gateway_modbus_connections_total", "counter", "Modbus connections taken.",
             modbus.accepted);
    e.Single("tarsa_gateway_modbus_connections_refused_total", "counter",
             "Modbus connections refused: every place held by a client mid-request.",
             modbus.refused);
    e.Single("tarsa_gateway_modbus_clients_given_way_total", "counter",
             "Modbus clients closed to make room for a new one, the one idle for longest.",
             modbus.gaveWay);

    e.Single("tarsa_gateway_mqtt_connected", "gauge", "1 while connected to the broker.",
             mqtt.connected ? 1 : 0);
    e.Single("tarsa_gateway_mqtt_connects_total", "counter", "Connections the broker accepted.",
             mqtt.connects);
    e.Single("tarsa_gateway_mqtt_publishes_total", "counter", "Messages handed to the broker.",
             mqtt.publishes);
    e.Single("tarsa_gateway_mqtt_set_messages_total", "counter", "Set messages taken.",
             mqtt.setMessages);
    e.Single("tarsa_gateway_mqtt_refused_payloads_total", "counter",
             "Set messages refused (each said on P/errors).", mqtt.refusedPayloads);
    // text() returns a reference to a member, which would be copied without the move; `e` is not
    // used again.
    return std::move(e.text());
}

}  // namespace gateway
