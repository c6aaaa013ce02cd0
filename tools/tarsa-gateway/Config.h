// The gateway's configuration file (TOML): the card, the station list, the cycle, the
// safe state, the Modbus TCP server and the MQTT client. Every value is checked as it is
// read; a finding names the file and line.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace gateway {

constexpr int kStations = 16;
constexpr int kWordsPerStation = 4;  // digital process words 0..3 of a station

using StationWords = std::array<std::uint16_t, kWordsPerStation>;

struct ModbusConfig {
    bool enabled = true;
    std::string listen = "127.0.0.1";  // loopback unless the file says otherwise
    int port = 502;                    // 0: any free port, logged once listening
    int maxClients = 8;
    int idleTimeoutS = 60;  // a client that sends nothing for this long is dropped; 0: never
};

struct MqttConfig {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int port = 1883;
    std::string clientId = "tarsa-gateway";
    std::string topicPrefix = "tarsa300";
    int keepaliveS = 30;
    int qos = 1;
    std::string username;  // empty: no login
    std::string password;  // read from password_file, never from the configuration
};

struct Config {
    std::filesystem::path file;
    std::string pciAddress;             // empty: the first card discovery finds
    std::filesystem::path stationList;  // resolved against the file's folder
    int periodMs = 20;
    int watchdogMs = 0;                               // 0: off
    std::array<StationWords, kStations> safeState{};  // all zero unless given
    ModbusConfig modbus;
    MqttConfig mqtt;
};

// One problem found in the file: "FILE:LINE: message" (line 0 when it is about the
// whole file).
struct Finding {
    int line = 0;
    std::string message;
};

struct LoadResult {
    std::optional<Config> config;  // set when there is no finding
    std::vector<Finding> findings;
};

LoadResult LoadConfig(const std::filesystem::path& file);

std::string FormatFinding(const std::filesystem::path& file, const Finding& finding);

}  // namespace gateway
