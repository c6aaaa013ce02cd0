// tarsa-gateway: the stations' process I/O as a Modbus TCP server and on MQTT.
//
//   tarsa-gateway [-v] CONFIG          runs in the foreground, logs to stderr
//   tarsa-gateway --check CONFIG       checks the configuration, naming the line
//
// Exit status: 0 stopped by SIGTERM/SIGINT (outputs at the safe state, card released) or a
// valid configuration; 1 a run-time error (no card, the card held by another program, a
// port that cannot be bound); 2 a usage error or an invalid configuration or station list.
// SIGHUP reads the configuration again and applies what changes without touching the
// card; it never stops the gateway.
//
// The threads, what each owns and the locks each takes:
//   main            parses and checks the configuration and the station list, binds the
//                   listeners, opens the card, then starts the others and waits for
//                   signals (sigwaitinfo; every other thread has them blocked). SIGHUP:
//                   the reload (a new MQTT bridge, the Modbus limits, the log level).
//                   At the stop it ends the others and writes the safe state.
//   cycle           (Cycle) the card's: while it runs, it alone calls StationBus
//                   (ClaimedCard, the card through the library); before it starts and
//                   after it stopped, main does (Cycle::RunOnce and DriveSafeState refuse
//                   to run while it runs). Takes a station's lock in the process image to
//                   copy that station in or out, the figures' lock, and the observer lock
//                   to wake the MQTT publisher; sends the watchdog's pings.
//   Modbus accept   (ModbusServer) accepts and starts a client's thread; the clients' list
//                   lock.
//   Modbus client   one per client: frames and answers its requests; a station's lock,
//                   only to copy the station or to record a write, never across a socket
//                   call.
//   MQTT connection (MqttBridge) libmosquitto's network loop; its message callback
//                   records set messages under a station's lock and publishes P/errors.
//   MQTT publisher  wakes after each cycle (the bridge's lock, only for its flags),
//                   copies the image and publishes what changed.
//   HTTP            civetweb's listeners and their few workers (HttpServer), one server
//                   for the metrics page and one for the live page: the metrics page
//                   copies the figures, each station and the counters; the live page's
//                   workers take the feed's lock to copy its state or events (an event
//                   stream waits on it, and writes to its socket without it), and a write
//                   from the page a station's lock to record it.
//   live feed       (LiveFeed) wakes after each cycle (the feed's lock, only for its
//                   flags), copies the image (a station's lock, the figures' lock) and
//                   keeps what changed as events for the streams (the feed's lock).
// No thread holds two of these locks at once, but the cycle, which holds the observer
// lock while it takes the bridge's or the feed's: that order is never reversed. The
// counters are atomics.
#include <signal.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <system_error>

#include "ClaimedCard.h"
#include "Config.h"
#include "Counters.h"
#include "Cycle.h"
#include "HttpServer.h"
#include "LivePage.h"
#include "Log.h"
#include "Metrics.h"
#include "ModbusServer.h"
#include "MqttBridge.h"
#include "ProcessImage.h"
#include "ServiceNotifier.h"
#include "Tarsa300.hpp"

namespace {

using namespace gateway;

constexpr int kExitRunTime = 1;
constexpr int kExitUsage = 2;

std::string VersionText() {
    return "tarsa-gateway " + std::to_string(TARSA300_VERSION_MAJOR) + "." +
           std::to_string(TARSA300_VERSION_MINOR) + "." + std::to_string(TARSA300_VERSION_PATCH);
}

// A one-line summary of what the gateway serves, for --check, the start and systemd.
std::string Summary(const Config& config) {
    std::string text =
        "card " + (config.pciAddress.empty() ? std::string("(first found)") : config.pciAddress);
    text += ", stations from " + config.stationList.string();
    text += ", cycle " + std::to_string(config.periodMs) + " ms";
    text += config.watchdogMs > 0 ? ", watchdog " + std::to_string(config.watchdogMs) + " ms"
                                  : ", no watchdog";
    if (config.modbus.enabled) {
        text += ", modbus " + config.modbus.listen + ":" + std::to_string(config.modbus.port);
        if (config.modbus.defaultStation >= 0)
            text +=
                " (units 0, 255 = station " + std::to_string(config.modbus.defaultStation) + ")";
    }
    if (config.mqtt.enabled) {
        text += ", mqtt " + config.mqtt.host + ":" + std::to_string(config.mqtt.port) +
                (config.mqtt.tls ? " TLS" : "") + " '" + config.mqtt.topicPrefix + "'";
        if (config.mqtt.discovery) text += " with discovery";
    }
    if (config.metrics.enabled)
        text += ", metrics " + config.metrics.listen + ":" + std::to_string(config.metrics.port);
    if (config.http.enabled) {
        text += ", page " + config.http.listen + ":" + std::to_string(config.http.port) +
                (config.http.allowWrites ? " (writes with the token)" : " (read-only)");
    }
    return text;
}

LoadOptions CheckOptions() {
    LoadOptions options;
    options.httpServesIpv6 = HttpServer::ServesIpv6();
    return options;
}

// The station list as the library's loader will read it, its findings on stderr (only
// the errors when `all` is false: the loader logs the rest when it loads the list);
// false when it has an error.
bool CheckStationList(const std::filesystem::path& list, bool all) {
    const tarsa300::StationListReport report = tarsa300::check_station_list(list);
    bool valid = true;
    for (const tarsa300::Finding& finding : report.findings) {
        if (!all && finding.severity != tarsa300::Severity::error) continue;
        const char* severity = finding.severity == tarsa300::Severity::error     ? "error"
                               : finding.severity == tarsa300::Severity::warning ? "warning"
                                                                                 : "note";
        valid = valid && finding.severity != tarsa300::Severity::error;
        std::cerr << list.string() << ":" << finding.line << ": " << severity << ": "
                  << finding.text << "\n";
    }
    return valid;
}

// One run of the gateway on a checked configuration.
class Gateway {
  public:
    Gateway(const Config& config, std::filesystem::path configPath)
        : started_(config), current_(config), configPath_(std::move(configPath)) {}

    int Run(const sigset_t& signals);

  private:
    bool StartMqtt(const MqttConfig& config);
    void StopMqtt();
    void Reload();
    void Stop();

    const Config started_;  // what the card, the cycle and the listeners run with
    Config current_;        // the same, with what reloads changed
    std::filesystem::path configPath_;
    ProcessImage image_;
    ModbusCounters modbusCounters_;
    MqttCounters mqttCounters_;
    ServiceNotifier notifier_;
    std::unique_ptr<ClaimedCard> card_;
    std::unique_ptr<Cycle> cycle_;
    std::unique_ptr<ModbusServer> modbus_;
    std::unique_ptr<MqttBridge> mqtt_;
    std::unique_ptr<HttpServer> metrics_;
    std::unique_ptr<LiveFeed> feed_;
    std::unique_ptr<HttpServer> live_;
};

bool Gateway::StartMqtt(const MqttConfig& config) {
    if (!config.enabled) return true;
    try {
        mqtt_ =
            std::make_unique<MqttBridge>(image_, config, started_.modbus.serveStale, mqttCounters_);
        mqtt_->Start();
    } catch (const std::exception& error) {
        LogError(error.what());
        mqtt_.reset();
        return false;
    }
    if (cycle_) cycle_->AddObserver(mqtt_.get());
    return true;
}

void Gateway::StopMqtt() {
    if (!mqtt_) return;
    if (cycle_) cycle_->RemoveObserver(mqtt_.get());
    mqtt_->Stop();
    mqtt_.reset();
}

int Gateway::Run(const sigset_t& signals) {
    // The listeners first: a port taken or an address not here fails before the card is
    // brought up. Connections wait in the listen queue until the card is up.
    try {
        if (started_.modbus.enabled) {
            modbus_ = std::make_unique<ModbusServer>(image_, started_.modbus, modbusCounters_);
            modbus_->Bind();
        }
        if (started_.metrics.enabled) {
            metrics_ = std::make_unique<HttpServer>("metrics");
            metrics_->AddPage("/metrics", [this] {
                return HttpServer::Reply{200, kMetricsContentType,
                                         MetricsText(image_, modbusCounters_, mqttCounters_)};
            });
            metrics_->Start(started_.metrics.address, started_.metrics.port, {});
        }
        if (started_.http.enabled) {
            // The feed starts with the cycle; until then the page shows no station.
            feed_ = std::make_unique<LiveFeed>(image_, started_.http.allowWrites);
            live_ = std::make_unique<HttpServer>("http");
            AddLivePage(*live_, *feed_, image_, started_.http);
            live_->Start(started_.http.address, started_.http.port, LivePageLimits());
        }
        card_ = std::make_unique<ClaimedCard>(started_.pciAddress, started_.stationList);
    } catch (const std::exception& error) {
        LogError(error.what());
        if (feed_) feed_->Stop();  // ends the streams, which the server waits for
        if (live_) live_->Stop();
        if (metrics_) metrics_->Stop();
        return kExitRunTime;
    }
    image_.periodMs = started_.periodMs;
    std::string served;
    for (int s = 0; s < kStations; ++s) {
        const StationShape& shape = card_->shapes()[static_cast<std::size_t>(s)];
        image_.ChangeStation(s, [&](StationState& st) { st.shape = shape; });
        if (shape.configured) {
            served += " " + std::to_string(s) + "(" + std::to_string(shape.inputWords) + " in, " +
                      std::to_string(shape.outputWords) + " out)";
        }
    }
    LogInfo("card " + card_->description() + " up; stations" +
            (served.empty() ? std::string(" none") : served));

    cycle_ = std::make_unique<Cycle>(*card_, image_, started_, &notifier_);
    // The outputs start from the safe state, which the holding registers then show.
    cycle_->DriveSafeState();
    cycle_->RunOnce();
    const auto stopPages = [this] {
        if (feed_) feed_->Stop();
        if (live_) live_->Stop();
        if (metrics_) metrics_->Stop();
    };
    if (feed_) {
        feed_->Start(card_->description());
        cycle_->AddObserver(feed_.get());
    }
    if (!StartMqtt(started_.mqtt)) {
        cycle_->DriveSafeState();
        stopPages();
        return kExitRunTime;
    }
    if (modbus_) modbus_->Start();
    cycle_->Start();
    LogInfo("running: " + Summary(current_));
    notifier_.Ready(Summary(current_));

    for (;;) {
        siginfo_t info{};
        if (sigwaitinfo(&signals, &info) < 0) continue;
        if (info.si_signo == SIGHUP) {
            Reload();
            continue;
        }
        LogInfo(std::string("stopping on SIG") + sigabbrev_np(info.si_signo));
        break;
    }
    Stop();
    return 0;
}

void Gateway::Stop() {
    notifier_.Stopping();
    if (modbus_) modbus_->Stop();
    cycle_->Stop();
    // The safe state first, so that the bridge's last messages show it.
    cycle_->DriveSafeState();
    StopMqtt();
    // The streams end first: the HTTP server waits for its workers.
    if (feed_) {
        cycle_->RemoveObserver(feed_.get());
        feed_->Stop();
    }
    if (live_) live_->Stop();
    if (metrics_) metrics_->Stop();
    card_->Release();
    const CycleFigures f = image_.Figures();
    const auto ms = [](std::int64_t us) {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
        return std::string(text);
    };
    const auto mean = [](std::int64_t sum, std::uint64_t count) {
        return count > 0 ? sum / static_cast<std::int64_t>(count) : 0;
    };
    LogInfo("outputs at the safe state, card released; " + std::to_string(f.cycles) + " cycles, " +
            std::to_string(f.overruns) + " overruns, period mean " +
            ms(mean(f.periodSumUs, f.periodCount)) + " ms worst " + ms(f.worstPeriodUs) +
            " ms, card work mean " + ms(mean(f.cycleSumUs, f.cycles)) + " ms longest " +
            ms(f.longestCycleUs) + " ms, " + std::to_string(f.wordsWritten) + " words written");
}

// SIGHUP: the configuration read and checked again. What changes without touching the
// card is applied: the log level, the whole of [mqtt] (the bridge is started anew), the
// Modbus limits. Everything else is said to need a restart and keeps its value. A
// configuration with mistakes changes nothing.
void Gateway::Reload() {
    notifier_.Reloading();
    LogInfo("SIGHUP: reading " + configPath_.string() + " again");
    const LoadResult loaded = LoadConfig(configPath_, CheckOptions());
    for (const Finding& finding : loaded.findings)
        LogWarning("reload: " + FormatFinding(configPath_, finding));
    if (!loaded.config || !CheckStationList(loaded.config->stationList, false)) {
        LogWarning("reload: the configuration has mistakes: nothing changed, running on as before");
        notifier_.Reloaded(Summary(current_));
        return;
    }
    const Config& next = *loaded.config;
    std::vector<std::string> applied;
    std::vector<std::string> restart;
    const auto needs = [&](bool changed, const char* what) {
        if (changed) restart.push_back(what);
    };
    if (next.logLevel != current_.logLevel) {
        SetLevel(next.logLevel);
        current_.logLevel = next.logLevel;
        applied.push_back("[log] level");
    }
    const ModbusConfig& m = next.modbus;
    ModbusConfig& now = current_.modbus;
    if (m.maxClients != now.maxClients || m.idleTimeoutS != now.idleTimeoutS ||
        m.defaultStation != now.defaultStation) {
        if (modbus_) {
            modbus_->SetLimits(m);
            now.maxClients = m.maxClients;
            now.idleTimeoutS = m.idleTimeoutS;
            now.defaultStation = m.defaultStation;
            applied.push_back("[modbus] max_clients, idle_timeout_s, default_station");
        } else {
            restart.push_back("[modbus] max_clients, idle_timeout_s, default_station");
        }
    }
    if (next.mqtt != current_.mqtt) {
        StopMqtt();
        current_.mqtt = next.mqtt;
        applied.push_back(StartMqtt(next.mqtt) ? "[mqtt]" : "[mqtt] (which failed to start)");
    }
    needs(next.pciAddress != started_.pciAddress, "[card] pci_address");
    needs(next.stationList != started_.stationList, "[card] station_list");
    needs(next.periodMs != started_.periodMs, "[cycle] period_ms");
    needs(next.watchdogMs != started_.watchdogMs, "[cycle] watchdog_ms");
    needs(next.safeState != started_.safeState, "[safe_state]");
    needs(m.enabled != started_.modbus.enabled || m.listen != started_.modbus.listen ||
              m.port != started_.modbus.port,
          "[modbus] enabled, listen, port");
    needs(m.serveStale != started_.modbus.serveStale, "[modbus] serve_stale");
    needs(next.metrics != started_.metrics, "[metrics]");
    needs(next.http != started_.http, "[http]");
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts) text += (text.empty() ? "" : "; ") + part;
        return text;
    };
    LogInfo("reload: applied: " +
            (applied.empty() ? std::string("nothing changed") : joined(applied)));
    if (!restart.empty())
        LogWarning("reload: changed, but take effect only at a restart: " + joined(restart));
    notifier_.Reloaded(Summary(current_));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"tarsa-gateway: the stations' process I/O over Modbus TCP and MQTT"};
    std::string configPath;
    bool check = false;
    bool verbose = false;
    app.add_option("CONFIG", configPath, "the configuration file (TOML)")->required();
    app.add_flag("--check", check, "check the configuration and exit");
    app.add_flag("-v,--verbose", verbose, "log debug lines too");
    app.set_version_flag("--version", VersionText());
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : kExitUsage;
    }
    SetVerbose(verbose);

    // The same checks before a run as for --check: nothing is bound and the card is not
    // touched until the configuration and the station list have passed them.
    const LoadResult loaded = LoadConfig(configPath, CheckOptions());
    for (const Finding& finding : loaded.findings) {
        std::cerr << FormatFinding(configPath, finding) << "\n";
    }
    if (!loaded.config) return kExitUsage;
    if (!CheckStationList(loaded.config->stationList, check)) return kExitUsage;
    if (check) {
        std::cout << configPath << ": valid: " << Summary(*loaded.config) << "\n";
        return 0;
    }
    SetLevel(loaded.config->logLevel);

    // The signals are taken by the main thread alone, through sigwaitinfo; every thread
    // started from here on inherits the mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A client that goes away mid-answer must not end the gateway.
    signal(SIGPIPE, SIG_IGN);
    Gateway gateway(*loaded.config, configPath);
    return gateway.Run(signals);
}
