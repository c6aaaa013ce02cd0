// Reads the gateway's TOML file with toml++ and checks every key against what the
// gateway knows: an unknown key, a value of the wrong type or out of range, a station
// outside 0..15 or named twice each give a finding with its line. A file too large or
// nested too deep is refused before toml++ sees it.
#include "Config.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string_view>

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

// The broker password: the first line of a regular file of the gateway's user (or of
// root) that neither the group nor others may read or write, as ssh asks of a key; not
// a file of the kernel's (/proc/self/environ is a regular file of the user's too).
// Empty when it is fine, else why not.
std::string ReadPasswordFile(const std::filesystem::path& path, std::string& password) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    struct stat info {};
    struct statfs where {};
    std::string problem;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = "is not a regular file";
    } else if (fstatfs(fd, &where) == 0 &&
               (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC)) {
        problem = "is a file of the kernel's (/proc or /sys), not a password file";
    } else if (info.st_uid != geteuid() && info.st_uid != 0) {
        problem = "belongs to user " + std::to_string(info.st_uid) +
                  ", not to the gateway's user (" + std::to_string(geteuid()) + ") or root";
    } else if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        problem = std::string("may be read or written by others (mode ") + mode + "): make it 0600";
    } else {
        char buffer[kMaxPasswordBytes + 1];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            problem = std::string("cannot be read: ") + std::strerror(errno);
        } else {
            const std::string_view text(buffer, static_cast<std::size_t>(n));
            const std::size_t end = text.find_first_of("\r\n");
            if (end == std::string_view::npos ? text.size() > kMaxPasswordBytes
                                              : end > kMaxPasswordBytes) {
                problem =
                    "has a first line longer than " + std::to_string(kMaxPasswordBytes) + " bytes";
            } else {
                password.assign(text.substr(0, end));
                if (password.empty()) problem = "holds no password on its first line";
            }
        }
    }
    close(fd);
    return problem;
}

// A string at MQTT's place: what the broker would refuse, or what would make the
// topics the gateway subscribes and publishes mean something else. Empty when fine.
std::string MqttStringProblem(const std::string& value, std::size_t longest) {
    if (value.size() > longest)
        return "is " + std::to_string(value.size()) + " bytes, more than the " +
               std::to_string(longest) + " MQTT takes";
    if (value.find('\0') != std::string::npos) return "holds a NUL character";
    if (value.find_first_of("+#") != std::string::npos) return "holds the wildcard '+' or '#'";
    return {};
}

// Where a string or a comment of TOML text that starts at `i` ends (the index of its
// last character), lines counted on the way: a basic or literal string on one line or
// over several. An unterminated one ends at its line's end; toml++ says what is wrong.
std::size_t SkipStringOrComment(std::string_view text, std::size_t i, int& line) {
    const char q = text[i];
    if (q == '#') {
        const std::size_t end = text.find('\n', i);
        return end == std::string_view::npos ? text.size() - 1 : end - 1;
    }
    const std::string_view triple = q == '"' ? std::string_view("\"\"\"") : "\'\'\'";
    const bool multiline = text.substr(i, 3) == triple;
    std::size_t j = i + (multiline ? 3 : 1);
    while (j < text.size()) {
        if (text[j] == '\n') {
            if (!multiline) return j - 1;
            ++line;
        }
        if (q == '"' && text[j] == '\\') {
            if (j + 1 < text.size() && text[j + 1] == '\n') ++line;
            j += 2;
            continue;
        }
        if (multiline ? text.substr(j, 3) == triple : text[j] == q) {
            if (!multiline) return j;
            j += 3;
            while (j < text.size() && text[j] == q) ++j;  // up to two quotes of the content
            return j - 1;
        }
        ++j;
    }
    return text.size() - 1;
}

// The line on which TOML text first nests deeper than `limit`, without parsing it; 0
// when it never does. The depth counted is an upper bound of toml++'s: the arrays and
// inline tables open, the parts of the table header the line stands under, and the
// parts of the dotted key (or value) being read.
int LineNestedDeeperThan(std::string_view text, int limit) {
    int line = 1;
    int open = 0;        // arrays and inline tables
    int headerDots = 0;  // of the last table header: [a.b] stands two deep
    int runDots = 0;     // of the key or value being read
    bool inHeader = false;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            ++line;
            runDots = 0;
            lineStart = true;
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\r') continue;
        const bool first = lineStart;
        lineStart = false;
        if (c == '#' || c == '"' || c == '\'') {
            i = SkipStringOrComment(text, i, line);
            continue;
        }
        switch (c) {
            case '.':
                ++runDots;
                break;
            case '[':
                runDots = 0;
                if (first && open == 0) {
                    inHeader = true;
                    if (i + 1 < text.size() && text[i + 1] == '[') ++i;  // [[array of tables]]
                } else {
                    ++open;
                }
                break;
            case ']':
                if (inHeader) {
                    headerDots = runDots;
                    inHeader = false;
                    if (i + 1 < text.size() && text[i + 1] == ']') ++i;
                } else if (open > 0) {
                    --open;
                }
                runDots = 0;
                break;
            case '{':
                ++open;
                runDots = 0;
                break;
            case '}':
                if (open > 0) --open;
                runDots = 0;
                break;
            case '=':
            case ',':
                runDots = 0;
                break;
            default:
                break;
        }
        const int depth = 1 + open + runDots + (inHeader ? 0 : headerDots);
        if (depth > limit) return line;
    }
    return 0;
}

// The file's text, when it is a regular file of at most kMaxConfigBytes; else a finding.
std::optional<std::string> ReadConfigText(const std::filesystem::path& file, Finding& problem) {
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        problem = {0, std::string("cannot be opened: ") + std::strerror(errno)};
        return std::nullopt;
    }
    struct stat info {};
    std::optional<std::string> text;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        problem = {0, "is not a regular file"};
    } else {
        // Read one byte more than allowed: a file whose size the system does not know
        // (one of /proc) is measured by reading.
        std::string bytes(kMaxConfigBytes + 1, '\0');
        std::size_t have = 0;
        ssize_t n = 0;
        while (have < bytes.size() && (n = read(fd, bytes.data() + have, bytes.size() - have)) > 0)
            have += static_cast<std::size_t>(n);
        if (n < 0) {
            problem = {0, std::string("cannot be read: ") + std::strerror(errno)};
        } else if (have > kMaxConfigBytes) {
            problem = {0, "is larger than " + std::to_string(kMaxConfigBytes / 1024) +
                              " KiB, more than a configuration can be: not read"};
        } else {
            bytes.resize(have);
            text = std::move(bytes);
        }
    }
    close(fd);
    return text;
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
    std::map<int, std::pair<std::string, int>> named;  // station: its key and line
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
        // station1 and station01 are one station: one would overwrite the other. The
        // table comes in key order; the finding goes on the later line.
        if (const auto other = named.find(station); other != named.end()) {
            std::pair<std::string, int> here{name, LineOf(key)};
            std::pair<std::string, int> first = other->second;
            if (here.second < first.second) std::swap(here, first);
            reader.Add(here.second, here.first + " names station " + std::to_string(station) +
                                        ", as " + first.first + " (line " +
                                        std::to_string(first.second) + ") does");
            other->second = first;
            continue;
        }
        named.emplace(station, std::pair{name, LineOf(key)});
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
                  {"idle_timeout_s", reader.Integer(m.idleTimeoutS, 0, 86400, "idle_timeout_s")},
                  {"serve_stale", reader.Flag(m.serveStale, "serve_stale")}});
}

// [mqtt]; a relative password_file is taken from the configuration's folder.
void ReadMqtt(Reader& reader, const toml::node& node, const std::filesystem::path& file,
              MqttConfig& m) {
    reader.Table(
        node, "mqtt",
        {{"enabled", reader.Flag(m.enabled, "enabled")},
         {"host", reader.Text(m.host, "host", false)},
         {"port", reader.Integer(m.port, 1, 65535, "port")},
         {"client_id",
          [&](const toml::node& value) {
              reader.Text(m.clientId, "client_id", false)(value);
              if (const std::string problem = MqttStringProblem(m.clientId, kMaxMqttString);
                  !problem.empty())
                  reader.Add(LineOf(value), "client_id " + problem);
          }},
         {"topic_prefix",
          [&](const toml::node& value) {
              reader.Text(m.topicPrefix, "topic_prefix", false)(value);
              if (m.topicPrefix.empty()) return;
              const std::size_t longest = kMaxMqttString - std::strlen(kLongestTopicTail);
              if (const std::string problem = MqttStringProblem(m.topicPrefix, longest);
                  !problem.empty()) {
                  reader.Add(LineOf(value), "topic_prefix " + problem +
                                                (m.topicPrefix.size() > longest
                                                     ? std::string(" with ") + kLongestTopicTail
                                                     : std::string()));
              } else if (m.topicPrefix.back() == '/' || m.topicPrefix.front() == '/') {
                  reader.Add(LineOf(value), "topic_prefix must neither begin nor end with '/'");
              }
          }},
         {"keepalive_s", reader.Integer(m.keepaliveS, 5, 3600, "keepalive_s")},
         {"qos", reader.Integer(m.qos, 0, 2, "qos")},
         {"username", reader.Text(m.username, "username")},
         {"max_payload_bytes",
          reader.Integer(m.maxPayloadBytes, 16, 16 * 1024 * 1024, "max_payload_bytes")},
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
    Finding unread;
    const std::optional<std::string> text = ReadConfigText(file, unread);
    if (!text) {
        result.findings.push_back(unread);
        return result;
    }
    if (const int line = LineNestedDeeperThan(*text, kMaxConfigNesting); line != 0) {
        result.findings.push_back(
            {line, "nested deeper than " + std::to_string(kMaxConfigNesting) +
                       " levels, deeper than a configuration can be: not read"});
        return result;
    }
    toml::table root;
    try {
        root = toml::parse(*text, file.string());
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
