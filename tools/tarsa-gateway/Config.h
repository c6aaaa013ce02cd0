// The gateway's configuration file (TOML): the card, the station list, the cycle, the
// safe state, the Modbus TCP server and the MQTT client. Every value is checked as it is
// read; a finding names the file and line.
#pragma once

#include <array>
#include <cstddef>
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
    // A client that sends no request for this long after its last one is dropped; 0:
    // never.
    int idleTimeoutS = 60;
    // While the card or a station is down, its process data are still answered, with
    // the values last read (else exception 11).
    bool serveStale = false;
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
    // A set message longer than this is refused before it is parsed.
    int maxPayloadBytes = 64 * 1024;
};

// What a file may be before toml++ reads it: larger or deeper files are refused
// unparsed (a file nested 50,000 levels deep overflows the parser's stack).
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr int kMaxConfigNesting = 16;
// The first line of the password file, at most.
constexpr std::size_t kMaxPasswordBytes = 256;
// MQTT's strings are at most 65,535 bytes; a topic is one of them.
constexpr std::size_t kMaxMqttString = 65535;
// The longest topic the gateway makes below its prefix.
constexpr const char* kLongestTopicTail = "/station/15/outputs/set";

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
