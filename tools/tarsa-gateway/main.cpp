// tarsa-gateway: the stations' process I/O as a Modbus TCP server and on MQTT.
//
//   tarsa-gateway [-v] CONFIG          runs in the foreground, logs to stderr
//   tarsa-gateway --check CONFIG       checks the configuration, naming the line
//
// Exit status: 0 stopped by SIGTERM/SIGINT (outputs at the safe state, card released) or a
// valid configuration; 1 a run-time error (no card, the card held by another program, a
// port that cannot be bound); 2 a usage error or an invalid configuration.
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
#include "Cycle.h"
#include "Log.h"
#include "ModbusServer.h"
#include "MqttBridge.h"
#include "ProcessImage.h"
#include "Tarsa300.hpp"

namespace {

using namespace gateway;

constexpr int kExitRunTime = 1;
constexpr int kExitUsage = 2;

std::string VersionText() {
    return "tarsa-gateway " + std::to_string(TARSA300_VERSION_MAJOR) + "." +
           std::to_string(TARSA300_VERSION_MINOR) + "." + std::to_string(TARSA300_VERSION_PATCH);
}

// A one-line summary of what the gateway serves, for --check and the start.
std::string Summary(const Config& config) {
    std::string text =
        "card " + (config.pciAddress.empty() ? std::string("(first found)") : config.pciAddress);
    text += ", stations from " + config.stationList.string();
    text += ", cycle " + std::to_string(config.periodMs) + " ms";
    text += config.watchdogMs > 0 ? ", watchdog " + std::to_string(config.watchdogMs) + " ms"
                                  : ", no watchdog";
    if (config.modbus.enabled) {
        text += ", modbus " + config.modbus.listen + ":" + std::to_string(config.modbus.port);
    }
    if (config.mqtt.enabled) {
        text += ", mqtt " + config.mqtt.host + ":" + std::to_string(config.mqtt.port) + " '" +
                config.mqtt.topicPrefix + "'";
    }
    return text;
}

int Run(const Config& config, const sigset_t& stopSignals) {
    std::unique_ptr<ClaimedCard> card;
    try {
        card = std::make_unique<ClaimedCard>(config.pciAddress, config.stationList);
    } catch (const std::exception& error) {
        LogError(error.what());
        return kExitRunTime;
    }
    ProcessImage image;
    image.periodMs = config.periodMs;
    std::string served;
    for (int s = 0; s < kStations; ++s) {
        const StationShape& shape = card->shapes()[static_cast<std::size_t>(s)];
        image.ChangeStation(s, [&](StationState& st) { st.shape = shape; });
        if (shape.configured) {
            served += " " + std::to_string(s) + "(" + std::to_string(shape.inputWords) + " in, " +
                      std::to_string(shape.outputWords) + " out)";
        }
    }
    LogInfo("card " + card->description() + " up; stations" +
            (served.empty() ? std::string(" none") : served));

    Cycle cycle(*card, image, config);
    // The outputs start from the safe state, which the holding registers then show.
    cycle.DriveSafeState();
    cycle.RunOnce();

    std::unique_ptr<ModbusServer> modbus;
    std::unique_ptr<MqttBridge> mqtt;
    try {
        if (config.mqtt.enabled) {
            mqtt = std::make_unique<MqttBridge>(image, config.mqtt, config.modbus.serveStale);
            cycle.SetObserver(mqtt.get());
            mqtt->Start();
        }
        if (config.modbus.enabled) {
            modbus = std::make_unique<ModbusServer>(image, config.modbus);
            modbus->Start();
        }
    } catch (const std::exception& error) {
        LogError(error.what());
        if (mqtt) mqtt->Stop();
        cycle.DriveSafeState();
        return kExitRunTime;
    }
    cycle.Start();
    LogInfo("running: " + Summary(config));

    siginfo_t info{};
    while (sigwaitinfo(&stopSignals, &info) < 0) {
    }
    LogInfo(std::string("stopping on SIG") + sigabbrev_np(info.si_signo));
    if (modbus) modbus->Stop();
    cycle.Stop();
    if (mqtt) {
        cycle.SetObserver(nullptr);
        mqtt->Stop();
    }
    cycle.DriveSafeState();
    card->Release();
    {
        const CycleFigures f = image.Figures();
        const auto ms = [](std::int64_t us) {
            char text[32];
            std::snprintf(text, sizeof text, "%.3f", static_cast<double>(us) / 1000.0);
            return std::string(text);
        };
        const auto mean = [](std::int64_t sum, std::uint64_t count) {
            return count > 0 ? sum / static_cast<std::int64_t>(count) : 0;
        };
        LogInfo("outputs at the safe state, card released; " + std::to_string(f.cycles) +
                " cycles, " + std::to_string(f.overruns) + " overruns, period mean " +
                ms(mean(f.periodSumUs, f.periodCount)) + " ms worst " + ms(f.worstPeriodUs) +
                " ms, card work mean " + ms(mean(f.cycleSumUs, f.cycles)) + " ms longest " +
                ms(f.longestCycleUs) + " ms, " + std::to_string(f.wordsWritten) + " words written");
    }
    return 0;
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

    const LoadResult loaded = LoadConfig(configPath);
    for (const Finding& finding : loaded.findings) {
        std::cerr << FormatFinding(configPath, finding) << "\n";
    }
    if (!loaded.config) return kExitUsage;
    if (check) {
        // The station list as the library's loader will read it.
        const tarsa300::StationListReport report =
            tarsa300::check_station_list(loaded.config->stationList);
        bool listValid = true;
        for (const tarsa300::Finding& finding : report.findings) {
            const char* severity = finding.severity == tarsa300::Severity::error     ? "error"
                                   : finding.severity == tarsa300::Severity::warning ? "warning"
                                                                                     : "note";
            listValid = listValid && finding.severity != tarsa300::Severity::error;
            std::cerr << loaded.config->stationList.string() << ":" << finding.line << ": "
                      << severity << ": " << finding.text << "\n";
        }
        if (!listValid) return kExitUsage;
        std::cout << configPath << ": valid: " << Summary(*loaded.config) << "\n";
        return 0;
    }

    // The stop signals are taken by the main thread alone, through sigwaitinfo; every
    // thread started from here on inherits the mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A client that goes away mid-answer must not end the gateway.
    signal(SIGPIPE, SIG_IGN);
    return Run(*loaded.config, stopSignals);
}
