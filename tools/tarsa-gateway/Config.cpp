// Reads the gateway's TOML file with toml++ and checks every key against what the
// gateway knows: an unknown key, a value of the wrong type or out of range, a station
// outside 0..15 or named twice, a host name that does not resolve, a key or password
// file others may read each give a finding with its line. A file too large or nested too
// deep is refused before toml++ sees it. toml++ hands a table's keys over in name order:
// the findings are put into line order at the end.
#include "Config.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <netdb.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <string_view>

#include "Tarsa300.hpp"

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

// A file only the gateway's user may read, as ssh asks of a key: a regular file of the
// gateway's user (or of root) that neither the group nor others may read or write, and
// not a file of the kernel's (/proc/self/environ is a regular file of the user's too).
// Empty when `fd` is one, else why not.
std::string PrivateFileProblem(int fd) {
    struct stat info {};
    struct statfs where {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return "is not a regular file";
    if (fstatfs(fd, &where) == 0 &&
        (where.f_type == PROC_SUPER_MAGIC || where.f_type == SYSFS_MAGIC))
        return "is a file of the kernel's (/proc or /sys), not a password or key file";
    if (info.st_uid != geteuid() && info.st_uid != 0)
        return "belongs to user " + std::to_string(info.st_uid) + ", not to the gateway's user (" +
               std::to_string(geteuid()) + ") or root";
    if ((info.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
        return std::string("may be read or written by others (mode ") + mode + "): make it 0600";
    }
    return {};
}

int OpenForReading(const std::filesystem::path& path) {
    return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

// A secret (the broker password, the page's token): the first line of a private file
// (PrivateFileProblem). `what` names it ("password"). Empty when it is fine, else why not.
std::string ReadSecretFile(const std::filesystem::path& path, std::string& password,
                           const char* what) {
    const int fd = OpenForReading(path);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    std::string problem = PrivateFileProblem(fd);
    if (problem.empty()) {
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
                if (password.empty())
                    problem = std::string("holds no ") + what + " on its first line";
            }
        }
    }
    close(fd);
    return problem;
}

// The gateway's TLS key: a private file too. Empty when fine, else why not.
std::string KeyFileProblem(const std::filesystem::path& path) {
    const int fd = OpenForReading(path);
    if (fd < 0) return std::string("cannot be opened: ") + std::strerror(errno);
    std::string problem = PrivateFileProblem(fd);
    close(fd);
    return problem;
}

// A certificate file, or a folder of them: one the gateway can read. Empty when fine.
std::string CertificateProblem(const std::filesystem::path& path, bool folder) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    if (folder ? !S_ISDIR(info.st_mode) : !S_ISREG(info.st_mode))
        return folder ? "is not a folder" : "is not a regular file";
    if (access(path.c_str(), folder ? (R_OK | X_OK) : R_OK) != 0)
        return std::string("cannot be read: ") + std::strerror(errno);
    return {};
}

// What a host name stands for, as the gateway will connect or bind: the numeric
// addresses, IPv4 first; empty with `problem` set when there are none.
std::vector<std::string> ResolveHost(const std::string& host, bool passive, std::string& problem) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = passive ? AI_PASSIVE : 0;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found); rc != 0) {
        problem = gai_strerror(rc);
        return {};
    }
    std::vector<std::string> v4, v6;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        char numeric[NI_MAXHOST] = {};
        if (getnameinfo(a->ai_addr, a->ai_addrlen, numeric, sizeof numeric, nullptr, 0,
                        NI_NUMERICHOST) == 0)
            (a->ai_family == AF_INET ? v4 : v6).push_back(numeric);
    }
    freeaddrinfo(found);
    v4.insert(v4.end(), v6.begin(), v6.end());
    if (v4.empty()) problem = "no address";
    return v4;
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
    reader.Table(
        node, "card",
        {{"pci_address",
          [&](const toml::node& value) {
              reader.Text(config.pciAddress, "pci_address")(value);
              if (!config.pciAddress.empty() && !tarsa300::parse_pci_address(config.pciAddress)) {
                  reader.Add(LineOf(value),
                             "pci_address must read DDDD:BB:DD.F, or BB:DD.F as lspci "
                             "writes it, not '" +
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

// A host name at `value`, resolved when the options say so: a finding when it stands for
// nothing. Gives the numeric addresses (empty when not resolved).
std::vector<std::string> CheckHost(Reader& reader, const toml::node& value, const std::string& key,
                                   const std::string& host, bool passive,
                                   const LoadOptions& options) {
    if (!options.resolveNames || host.empty()) return {};
    std::string problem;
    std::vector<std::string> addresses = ResolveHost(host, passive, problem);
    if (addresses.empty()) reader.Add(LineOf(value), key + " '" + host + "': " + problem);
    return addresses;
}

void ReadModbus(Reader& reader, const toml::node& node, ModbusConfig& m,
                const LoadOptions& options) {
    reader.Table(node, "modbus",
                 {{"enabled", reader.Flag(m.enabled, "enabled")},
                  {"listen",
                   [&](const toml::node& value) {
                       reader.Text(m.listen, "listen", false)(value);
                       CheckHost(reader, value, "listen", m.listen, true, options);
                   }},
                  {"port", reader.Integer(m.port, 0, 65535, "port")},
                  {"max_clients", reader.Integer(m.maxClients, 1, 64, "max_clients")},
                  {"idle_timeout_s", reader.Integer(m.idleTimeoutS, 0, 86400, "idle_timeout_s")},
                  {"serve_stale", reader.Flag(m.serveStale, "serve_stale")},
                  {"default_station",
                   reader.Integer(m.defaultStation, 0, kStations - 1, "default_station")}});
}

// What the broker's TLS keys were given as, to be checked once the whole section is read.
struct TlsKeys {
    std::map<std::string, int> lines;  // key: line
    bool portGiven = false;
};

// A path key of [mqtt]: relative ones are taken from the configuration's folder.
Reader::Handler PathKey(Reader& reader, const std::filesystem::path& file,
                        std::filesystem::path& out, const std::string& key, TlsKeys& keys) {
    return [&reader, &file, &out, key, &keys](const toml::node& value) {
        std::string name;
        reader.Text(name, key, false)(value);
        if (name.empty()) return;
        std::filesystem::path path(name);
        if (path.is_relative()) path = file.parent_path() / path;
        out = path;
        keys.lines[key] = LineOf(value);
    };
}

// [mqtt]; a relative password_file is taken from the configuration's folder.
void ReadMqtt(Reader& reader, const toml::node& node, const std::filesystem::path& file,
              MqttConfig& m, TlsKeys& tls, const LoadOptions& options) {
    reader.Table(
        node, "mqtt",
        {{"enabled", reader.Flag(m.enabled, "enabled")},
         {"host",
          [&](const toml::node& value) {
              reader.Text(m.host, "host", false)(value);
              CheckHost(reader, value, "host", m.host, false, options);
          }},
         {"port",
          [&](const toml::node& value) {
              tls.portGiven = true;
              reader.Integer(m.port, 1, 65535, "port")(value);
          }},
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
              if (std::string problem = ReadSecretFile(path, m.password, "password");
                  !problem.empty())
                  reader.Add(LineOf(value), "password_file '" + path.string() + "' " + problem);
          }},
         // The password itself never stands in this file, which is often readable by
         // more users than the gateway's own.
         {"password",
          [&](const toml::node& value) {
              reader.Add(LineOf(value),
                         "password is not read from the configuration: name a file only the "
                         "gateway's user may read with password_file");
          }},
         {"tls",
          [&](const toml::node& value) {
              tls.lines["tls"] = LineOf(value);
              reader.Flag(m.tls, "tls")(value);
          }},
         {"cafile", PathKey(reader, file, m.cafile, "cafile", tls)},
         {"capath", PathKey(reader, file, m.capath, "capath", tls)},
         {"certfile", PathKey(reader, file, m.certfile, "certfile", tls)},
         {"keyfile", PathKey(reader, file, m.keyfile, "keyfile", tls)},
         {"tls_version",
          [&](const toml::node& value) {
              tls.lines["tls_version"] = LineOf(value);
              reader.Text(m.tlsVersion, "tls_version", false)(value);
              if (!m.tlsVersion.empty() && m.tlsVersion != "tlsv1.2" && m.tlsVersion != "tlsv1.3") {
                  reader.Add(
                      LineOf(value),
                      "tls_version must be \"tlsv1.2\" or \"tlsv1.3\", not '" + m.tlsVersion + "'");
              }
          }},
         {"discovery", reader.Flag(m.discovery, "discovery")},
         {"discovery_prefix", [&](const toml::node& value) {
              reader.Text(m.discoveryPrefix, "discovery_prefix", false)(value);
              if (m.discoveryPrefix.empty()) return;
              if (const std::string problem = MqttStringProblem(m.discoveryPrefix, 1024);
                  !problem.empty()) {
                  reader.Add(LineOf(value), "discovery_prefix " + problem);
              } else if (m.discoveryPrefix.back() == '/' || m.discoveryPrefix.front() == '/') {
                  reader.Add(LineOf(value), "discovery_prefix must neither begin nor end with '/'");
              }
          }}});
}

// The TLS keys of [mqtt] together: the files each names, and none given for a
// connection that would not use it.
void CheckTls(Reader& reader, MqttConfig& m, const TlsKeys& keys) {
    const auto lineOf = [&](const std::string& key) {
        const auto found = keys.lines.find(key);
        return found == keys.lines.end() ? 0 : found->second;
    };
    if (!m.tls) {
        for (const char* key : {"cafile", "capath", "certfile", "keyfile", "tls_version"}) {
            if (lineOf(key) != 0)
                reader.Add(lineOf(key), std::string(key) +
                                            " given, but tls is false: the connection to the "
                                            "broker would not use it");
        }
        return;
    }
    if (!keys.portGiven) m.port = 8883;  // MQTT over TLS
    const auto check = [&](const char* key, const std::filesystem::path& path,
                           const std::string& problem) {
        if (!problem.empty())
            reader.Add(lineOf(key), std::string(key) + " '" + path.string() + "' " + problem);
    };
    if (!m.cafile.empty()) check("cafile", m.cafile, CertificateProblem(m.cafile, false));
    if (!m.capath.empty()) check("capath", m.capath, CertificateProblem(m.capath, true));
    if (!m.certfile.empty()) check("certfile", m.certfile, CertificateProblem(m.certfile, false));
    if (!m.keyfile.empty()) check("keyfile", m.keyfile, KeyFileProblem(m.keyfile));
    if (m.certfile.empty() != m.keyfile.empty()) {
        const char* given = m.certfile.empty() ? "keyfile" : "certfile";
        reader.Add(lineOf(given), std::string(given) + " given without " +
                                      (m.certfile.empty() ? "certfile" : "keyfile") +
                                      ": the gateway's certificate needs both");
    }
}

void ReadLog(Reader& reader, const toml::node& node, Config& config) {
    reader.Table(node, "log", {{"level", [&](const toml::node& value) {
                                    std::string name;
                                    reader.Text(name, "level", false)(value);
                                    static const std::map<std::string, Level> levels = {
                                        {"error", Level::error},
                                        {"warning", Level::warning},
                                        {"info", Level::info},
                                        {"debug", Level::debug}};
                                    if (name.empty()) return;
                                    const auto found = levels.find(name);
                                    if (found == levels.end()) {
                                        reader.Add(LineOf(value),
                                                   "level must be \"error\", \"warning\", "
                                                   "\"info\" or \"debug\", not '" +
                                                       name + "'");
                                    } else {
                                        config.logLevel = found->second;
                                    }
                                }}});
}

// `listen` of an HTTP server: resolved into `address`, which civetweb must be able to
// serve.
Reader::Handler HttpListen(Reader& reader, std::string& listen, std::string& address,
                           const LoadOptions& options) {
    return [&reader, &listen, &address, &options](const toml::node& value) {
        reader.Text(listen, "listen", false)(value);
        const std::vector<std::string> addresses =
            CheckHost(reader, value, "listen", listen, true, options);
        if (addresses.empty()) return;
        address = addresses.front();
        if (!options.httpServesIpv6 && address.find(':') != std::string::npos)
            reader.Add(LineOf(value), "listen '" + listen +
                                          "' has no IPv4 address: this build's HTTP server "
                                          "(civetweb) serves IPv4 only");
    };
}

void ReadMetrics(Reader& reader, const toml::node& node, MetricsConfig& m,
                 const LoadOptions& options) {
    reader.Table(node, "metrics",
                 {{"enabled", reader.Flag(m.enabled, "enabled")},
                  {"listen", HttpListen(reader, m.listen, m.address, options)},
                  {"port", reader.Integer(m.port, 0, 65535, "port")}});
}

// [http], the live page; a relative token_file is taken from the configuration's folder.
// The token is read whether or not writes are allowed, so that a mistake in the file
// shows before someone turns them on.
void ReadHttp(Reader& reader, const toml::node& node, const std::filesystem::path& file,
              HttpConfig& h, const LoadOptions& options) {
    reader.Table(
        node, "http",
        {{"enabled", reader.Flag(h.enabled, "enabled")},
         {"listen", HttpListen(reader, h.listen, h.address, options)},
         {"port", reader.Integer(h.port, 0, 65535, "port")},
         {"allow_writes", reader.Flag(h.allowWrites, "allow_writes")},
         {"token_file",
          [&](const toml::node& value) {
              std::string name;
              reader.Text(name, "token_file", false)(value);
              if (name.empty()) return;
              std::filesystem::path path(name);
              if (path.is_relative()) path = file.parent_path() / path;
              h.tokenFile = path;
              std::string problem = ReadSecretFile(path, h.token, "token");
              if (problem.empty() && h.token.size() < kMinTokenBytes)
                  problem = "holds a token shorter than " + std::to_string(kMinTokenBytes) +
                            " bytes: anyone who reaches the port may try tokens";
              if (!problem.empty()) {
                  h.token.clear();
                  reader.Add(LineOf(value), "token_file '" + path.string() + "' " + problem);
              }
          }},
         // The token itself never stands in this file, as the broker password does not.
         {"token", [&](const toml::node& value) {
              reader.Add(LineOf(value),
                         "token is not read from the configuration: name a file "
                         "only the gateway's user may read with token_file");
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
    const HttpConfig& http = config.http;
    if (http.enabled && http.allowWrites && http.tokenFile.empty()) {
        reader.Add(0,
                   "[http] allow_writes = true needs token_file: every write from the page "
                   "carries its token");
    }
    if (http.enabled && config.metrics.enabled && http.port != 0 &&
        http.port == config.metrics.port && http.address == config.metrics.address) {
        reader.Add(0, "[http] and [metrics] both listen on " + http.address + ":" +
                          std::to_string(http.port) + ": give them different ports");
    }
    if (!config.modbus.enabled && !config.mqtt.enabled) {
        reader.Add(0, "neither [modbus] nor [mqtt] is enabled: the gateway would serve no one");
    }
}

}  // namespace

LoadResult LoadConfig(const std::filesystem::path& file, const LoadOptions& options) {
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
    TlsKeys tls;
    const std::map<std::string, Reader::Handler> sections = {
        {"card", [&](const toml::node& node) { ReadCard(reader, node, config, card); }},
        {"cycle", [&](const toml::node& node) { ReadCycle(reader, node, config); }},
        {"safe_state", [&](const toml::node& node) { ReadSafeState(reader, node, config); }},
        {"log", [&](const toml::node& node) { ReadLog(reader, node, config); }},
        {"modbus",
         [&](const toml::node& node) { ReadModbus(reader, node, config.modbus, options); }},
        {"mqtt",
         [&](const toml::node& node) { ReadMqtt(reader, node, file, config.mqtt, tls, options); }},
        {"metrics",
         [&](const toml::node& node) { ReadMetrics(reader, node, config.metrics, options); }},
        {"http",
         [&](const toml::node& node) { ReadHttp(reader, node, file, config.http, options); }},
    };
    for (auto&& [key, value] : root) {
        const auto section = sections.find(std::string(key.str()));
        if (section == sections.end()) {
            reader.Add(LineOf(key), "unknown section or key '" + std::string(key.str()) + "'");
            continue;
        }
        section->second(value);
    }
    CheckTls(reader, config.mqtt, tls);
    CheckWhole(reader, card, file, config);
    // In the order of the file's lines; what concerns the whole file last.
    std::stable_sort(result.findings.begin(), result.findings.end(),
                     [](const Finding& a, const Finding& b) {
                         const auto key = [](const Finding& f) {
                             return f.line > 0 ? f.line : std::numeric_limits<int>::max();
                         };
                         return key(a) < key(b);
                     });

    if (result.findings.empty()) result.config = std::move(config);
    return result;
}

std::string FormatFinding(const std::filesystem::path& file, const Finding& finding) {
    if (finding.line <= 0) return file.string() + ": " + finding.message;
    return file.string() + ":" + std::to_string(finding.line) + ": " + finding.message;
}

}  // namespace gateway
