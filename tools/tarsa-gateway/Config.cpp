// Reads the gateway's TOML file with toml++ and checks every key against what the
// gateway knows: an unknown key, a value of the wrong type or out of range, a station
// outside 0..15 each give a finding with its line.
#include "Config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>

namespace gateway {
namespace {

int LineOf(const toml::node& node) {
    return static_cast<int>(node.source().begin.line);
}
int LineOf(const toml::key& key) {
    return static_cast<int>(key.source().begin.line);
}

class Reader {
  public:
    explicit Reader(std::vector<Finding>& findings) : findings_(findings) {}

    void Add(int line, std::string message) { findings_.push_back({line, std::move(message)}); }

    // A table's keys, each handed to the handler of its name; a key with no handler is a
    // finding.
    using Handler = std::function<void(const toml::node&)>;
    void Table(const toml::node& node, const std::string& name,
               const std::map<std::string, Handler>& handlers) {
        const toml::table* table = node.as_table();
        if (table == nullptr) {
            Add(LineOf(node), "[" + name + "] must be a table");
            return;
        }
        for (auto&& [key, value] : *table) {
            const auto handler = handlers.find(std::string(key.str()));
            if (handler == handlers.end()) {
                Add(LineOf(key), "unknown key '" + std::string(key.str()) + "' in [" + name + "]");
                continue;
            }
            handler->second(value);
        }
    }

    Handler Integer(int& out, std::int64_t low, std::int64_t high, const std::string& what) {
        return [this, &out, low, high, what](const toml::node& node) {
            const auto value = node.value_exact<std::int64_t>();
            if (!value) {
                Add(LineOf(node), what + " must be an integer");
            } else if (*value < low || *value > high) {
                Add(LineOf(node), what + " must be " + std::to_string(low) + ".." +
                                      std::to_string(high) + ", not " + std::to_string(*value));
            } else {
                out = static_cast<int>(*value);
            }
        };
    }

    Handler Text(std::string& out, const std::string& what, bool mayBeEmpty = true) {
        return [this, &out, what, mayBeEmpty](const toml::node& node) {
            const auto value = node.value_exact<std::string>();
            if (!value) {
                Add(LineOf(node), what + " must be a string");
            } else if (!mayBeEmpty && value->empty()) {
                Add(LineOf(node), what + " must not be empty");
            } else {
                out = *value;
            }
        };
    }

    Handler Flag(bool& out, const std::string& what) {
        return [this, &out, what](const toml::node& node) {
            const auto value = node.value_exact<bool>();
            if (!value) {
                Add(LineOf(node), what + " must be true or false");
            } else {
                out = *value;
            }
        };
    }

  private:
    std::vector<Finding>& findings_;
};

// The broker password: the first line of a regular file that neither the group nor
// others may read or write (as ssh asks of a key). Empty when it is fine, else why not.
std::string ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat info {};
    std::string problem;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "is not a regular file";
    } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        problem = std::string("may be read or written by others (mode ") + mode + "): make it 0600";
    } else {
        char buffer[256];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
        } else {
            password.assign(buffer, static_cast<std::size_t>(n));
            password = password.substr(0, password.find_first_of("\r\n"));
            if (password.empty()) problem = "holds no password on its first line";
        }
    }
    close(fd);
    return problem;
}

// "0000:03:00.0": domain, bus, device (0..1f), function (0..7), in hexadecimal.
bool IsPciAddress(const std::string& text) {
    if (text.size() != 12 || text[4] != ':' || text[7] != ':' || text[10] != '.') return false;
    for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
        if (std::isxdigit(static_cast<unsigned char>(text[i])) == 0) return false;
    }
    const int device = std::stoi(text.substr(8, 2), nullptr, 16);
    return device <= 0x1F && text[11] >= '0' && text[11] <= '7';
}

// [safe_state]: stationN = [word0, word1, ...], at most four words of 0..65535.
void ReadSafeState(Reader& reader, const toml::node& node, Config& config) {
    const toml::table* table = node.as_table();
    if (table == nullptr) {
        reader.Add(LineOf(node), "[safe_state] must be a table");
        return;
    }
    for (auto&& [key, value] : *table) {
        const std::string name(key.str());
        int station = -1;
        if (name.size() > 7 && name.compare(0, 7, "station") == 0 &&
            name.find_first_not_of("0123456789", 7) == std::string::npos && name.size() <= 9) {
            station = std::stoi(name.substr(7));
        }
        if (station < 0 || station >= kStations) {
            reader.Add(LineOf(key),
                       "unknown key '" + name + "' in [safe_state] (station0..station15)");
            continue;
        }
        const toml::array* words = value.as_array();
        if (words == nullptr || words->size() > kWordsPerStation) {
            reader.Add(LineOf(value), name + " must be an array of at most 4 output words");
            continue;
        }
        for (std::size_t k = 0; k < words->size(); ++k) {
            const auto word = (*words)[k].value_exact<std::int64_t>();
            if (!word || *word < 0 || *word > 0xFFFF) {
                reader.Add(LineOf((*words)[k]),
                           name + " word " + std::to_string(k) + " must be an integer 0..65535");
                continue;
            }
            config.safeState[static_cast<std::size_t>(station)][k] =
                static_cast<std::uint16_t>(*word);
        }
    }
}

// [card]: the card's address and the station list, as written; the list's path is
// resolved and checked once the whole file is read.
struct CardSection {
    bool present = false;
    std::string stationList;
    int stationListLine = 0;
};

void ReadCard(Reader& reader, const toml::node& node, Config& config, CardSection& card) {
    card.present = true;
    reader.Table(node, "card",
                 {{"pci_address",
                   [&](const toml::node& value) {
                       reader.Text(config.pciAddress, "pci_address")(value);
                       if (!config.pciAddress.empty() && !IsPciAddress(config.pciAddress)) {
                           reader.Add(LineOf(value), "pci_address must read DDDD:BB:DD.F, not '" +
                                                         config.pciAddress + "'");
                       }
                   }},
                  {"station_list", [&](const toml::node& value) {
                       card.stationListLine = LineOf(value);
                       reader.Text(card.stationList, "station_list", false)(value);
                   }}});
}

void ReadCycle(Reader& reader, const toml::node& node, Config& config) {
    reader.Table(node, "cycle",
                 {{"period_ms", reader.Integer(config.periodMs, 1, 10000, "period_ms")},
                  {"watchdog_ms", reader.Integer(config.watchdogMs, 0, 3600000, "watchdog_ms")}});
}

void ReadModbus(Reader& reader, const toml::node& node, ModbusConfig& m) {
    reader.Table(node, "modbus",
                 {{"enabled", reader.Flag(m.enabled, "enabled")},
                  {"listen", reader.Text(m.listen, "listen", false)},
                  {"port", reader.Integer(m.port, 0, 65535, "port")},
                  {"max_clients", reader.Integer(m.maxClients, 1, 64, "max_clients")},
                  {"idle_timeout_s", reader.Integer(m.idleTimeoutS, 0, 86400, "idle_timeout_s")}});
}

// [mqtt]; a relative password_file is taken from the configuration's folder.
void ReadMqtt(Reader& reader, const toml::node& node, const std::filesystem::path& file,
              MqttConfig& m) {
    reader.Table(
        node, "mqtt",
        {{"enabled", reader.Flag(m.enabled, "enabled")},
         {"host", reader.Text(m.host, "host", false)},
         {"port", reader.Integer(m.port, 1, 65535, "port")},
         {"client_id", reader.Text(m.clientId, "client_id", false)},
         {"topic_prefix",
          [&](const toml::node& value) {
              reader.Text(m.topicPrefix, "topic_prefix", false)(value);
              if (m.topicPrefix.find_first_of("+#") != std::string::npos ||
                  m.topicPrefix.back() == '/' || m.topicPrefix.front() == '/') {
                  reader.Add(LineOf(value),
                             "topic_prefix must hold no '+' or '#' and neither begin nor end "
                             "with '/'");
              }
          }},
         {"keepalive_s", reader.Integer(m.keepaliveS, 5, 3600, "keepalive_s")},
         {"qos", reader.Integer(m.qos, 0, 2, "qos")},
         {"username", reader.Text(m.username, "username")},
         {"password_file",
          [&](const toml::node& value) {
              std::string name;
              reader.Text(name, "password_file", false)(value);
              if (name.empty()) return;
              std::filesystem::path path(name);
              if (path.is_relative()) path = file.parent_path() / path;
              if (std::string problem = ReadPasswordFile(path, m.password); !problem.empty())
                  reader.Add(LineOf(value), "password_file '" + path.string() + "' " + problem);
          }},
         // The password itself never stands in this file, which is often readable by
         // more users than the gateway's own.
         {"password", [&](const toml::node& value) {
              reader.Add(LineOf(value),
                         "password is not read from the configuration: name a file only the "
                         "gateway's user may read with password_file");
          }}});
}

// What no one section can tell: the station list's file, and whether the sections
// together make a gateway that serves someone.
void CheckWhole(Reader& reader, const CardSection& card, const std::filesystem::path& file,
                Config& config) {
    if (!card.present || card.stationList.empty()) {
        if (card.stationListLine == 0) reader.Add(0, "[card] station_list is missing");
    } else {
        std::filesystem::path path(card.stationList);
        if (path.is_relative()) path = file.parent_path() / path;
        std::error_code ec;
        if (!std::filesystem::is_regular_file(path, ec)) {
            reader.Add(card.stationListLine,
                       "station_list '" + path.string() + "' is no readable file");
        }
        config.stationList = path;
    }
    if (config.mqtt.enabled && config.mqtt.password.size() > 0 && config.mqtt.username.empty()) {
        reader.Add(0, "[mqtt] password_file given without username");
    }
    if (!config.modbus.enabled && !config.mqtt.enabled) {
        reader.Add(0, "neither [modbus] nor [mqtt] is enabled: the gateway would serve no one");
    }
}

}  // namespace

LoadResult LoadConfig(const std::filesystem::path& file) {
    LoadResult result;
    Config config;
    config.file = file;
    toml::table root;
    try {
        root = toml::parse_file(file.string());
    } catch (const toml::parse_error& error) {
        result.findings.push_back(
            {static_cast<int>(error.source().begin.line), std::string(error.description())});
        return result;
    }

    Reader reader(result.findings);
    CardSection card;
    const std::map<std::string, Reader::Handler> sections = {
        {"card", [&](const toml::node& node) { ReadCard(reader, node, config, card); }},
        {"cycle", [&](const toml::node& node) { ReadCycle(reader, node, config); }},
        {"safe_state", [&](const toml::node& node) { ReadSafeState(reader, node, config); }},
        {"modbus", [&](const toml::node& node) { ReadModbus(reader, node, config.modbus); }},
        {"mqtt", [&](const toml::node& node) { ReadMqtt(reader, node, file, config.mqtt); }},
    };
    for (auto&& [key, value] : root) {
        const auto section = sections.find(std::string(key.str()));
        if (section == sections.end()) {
            reader.Add(LineOf(key), "unknown section or key '" + std::string(key.str()) + "'");
            continue;
        }
        section->second(value);
    }
    CheckWhole(reader, card, file, config);

    if (result.findings.empty()) result.config = std::move(config);
    return result;
}

std::string FormatFinding(const std::filesystem::path& file, const Finding& finding) {
    if (finding.line <= 0) return file.string() + ": " + finding.message;
    return file.string() + ":" + std::to_string(finding.line) + ": " + finding.message;
}

}  // namespace gateway
