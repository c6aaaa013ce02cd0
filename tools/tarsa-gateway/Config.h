// The gateway's configuration file (TOML): the card, the station list, the cycle, the
// safe state, the log, the Modbus TCP server, the MQTT client, the metrics page and the
// live page of the bus.
// Every value is checked as it is read, host names resolved included; a finding names
// the file and line, and the findings come in line order.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "Log.h"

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
    // Units 0 and 255, which many SCADA drivers use for a single device, answer as this
    // station; -1: they answer exception 11, as every unit that is no station.
    int defaultStation = -1;
    bool operator==(const ModbusConfig&) const = default;
};

struct MqttConfig {
    bool enabled = false;
    std::string host = "127.0.0.1";
    int port = 1883;  // 8883 with tls unless given
    std::string clientId = "tarsa-gateway";
    std::string topicPrefix = "tarsa300";
    int keepaliveS = 30;
    int qos = 1;
    std::string username;  // empty: no login
    std::string password;  // read from password_file, never from the configuration
    // A set message longer than this is refused before it is parsed.
    int maxPayloadBytes = 64 * 1024;
    // TLS to the broker, its certificate checked against cafile or the certificates in
    // capath (neither: the system's); certfile and keyfile are the gateway's own.
    bool tls = false;
    std::filesystem::path cafile;
    std::filesystem::path capath;
    std::filesystem::path certfile;
    std::filesystem::path keyfile;
    std::string tlsVersion;  // the lowest version taken ("tlsv1.2", "tlsv1.3"); empty:
                             // libmosquitto's, TLS 1.2
    // Home Assistant's MQTT discovery.
    bool discovery = false;
    std::string discoveryPrefix = "homeassistant";
    bool operator==(const MqttConfig&) const = default;
};

struct MetricsConfig {
    bool enabled = false;
    std::string listen = "127.0.0.1";
    int port = 9502;  // 0: any free port, logged once listening
    // listen resolved: the numeric address the HTTP server binds.
    std::string address = "127.0.0.1";
    bool operator==(const MetricsConfig&) const = default;
};

struct HttpConfig {
    bool enabled = false;
    std::string listen = "127.0.0.1";
    int port = 8502;  // 0: any free port, logged once listening
    // listen resolved: the numeric address the HTTP server binds.
    std::string address = "127.0.0.1";
    // Output words and bits set from the page, each write carrying the token.
    bool allowWrites = false;
    std::filesystem::path tokenFile;
    std::string token;  // read from token_file, never from the configuration
    bool operator==(const HttpConfig&) const = default;
};

// What a file may be before toml++ reads it: larger or deeper files are refused
// unparsed (a file nested 50,000 levels deep overflows the parser's stack).
constexpr std::size_t kMaxConfigBytes = 1024 * 1024;
constexpr int kMaxConfigNesting = 16;
// The first line of the password file (and of the page's token file), at most.
constexpr std::size_t kMaxPasswordBytes = 256;
// The page's token, at least: a token is tried by whoever reaches the port, as often as
// they like.
constexpr std::size_t kMinTokenBytes = 16;
// MQTT's strings are at most 65,535 bytes; a topic is one of them.
constexpr std::size_t kMaxMqttString = 65535;
// The longest topic the gateway takes below its prefix.
constexpr const char* kLongestTopicTail = "/station/15/output/3/bit/15/set";

struct Config {
    std::filesystem::path file;
    std::string pciAddress;             // empty: the first card discovery finds
    std::filesystem::path stationList;  // resolved against the file's folder
    int periodMs = 20;
    int watchdogMs = 0;                               // 0: off
    std::array<StationWords, kStations> safeState{};  // all zero unless given
    Level logLevel = Level::info;
    ModbusConfig modbus;
    MqttConfig mqtt;
    MetricsConfig metrics;
    HttpConfig http;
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

// What LoadConfig checks beyond the file itself.
struct LoadOptions {
    // Host names resolved with getaddrinfo (the fuzzer leaves the resolver alone).
    bool resolveNames = true;
    // The HTTP server serves IPv6 too (Debian's civetweb is built without it).
    bool httpServesIpv6 = false;
};

LoadResult LoadConfig(const std::filesystem::path& file, const LoadOptions& options = {});

std::string FormatFinding(const std::filesystem::path& file, const Finding& finding);

}  // namespace gateway
