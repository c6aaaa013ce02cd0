// The MQTT bridge: the connection thread connects, runs libmosquitto's network loop,
// which delivers the set messages, and connects again when the connection goes; the
// publisher thread wakes after every cycle, compares the process image with what it
// last published and publishes the differences. Neither the cycle nor the broker ever
// waits for the other.
#include "MqttBridge.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "Log.h"
#include "Tarsa300.hpp"

namespace gateway {
namespace {

constexpr int kReconnectMinS = 1;
constexpr int kReconnectMaxS = 10;
constexpr auto kOfflineFlushTime = std::chrono::seconds(2);
// Where Debian keeps the system's certificates, for a client certificate without a
// cafile or capath (libmosquitto takes one only beside a CA).
constexpr const char* kSystemCertificates = "/etc/ssl/certs";

nlohmann::json WordsArray(const StationWords& words, int count) {
    nlohmann::json array = nlohmann::json::array();
    for (int k = 0; k < count; ++k) array.push_back(words[static_cast<std::size_t>(k)]);
    return array;
}

std::string WordsJson(const StationWords& words, int count) {
    return nlohmann::json{{"words", WordsArray(words, count)}}.dump();
}

// A set message holds {"words": [..], "start": k}: two levels.
constexpr int kMaxPayloadNesting = 8;

// Whether JSON text nests arrays and objects deeper than `limit`, told without parsing
// it (a million levels took 86 MB to parse); strings are passed over.
bool NestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
}

// What a set topic asks for: P/station/S/outputs/set, P/station/S/output/W/set or
// P/station/S/output/W/bit/B/set.
struct SetTopic {
    enum class Kind { words, word, bit } kind = Kind::words;
    int station = -1;
    int word = -1;
    int bit = -1;
};

// A number of at most two decimal digits, or -1.
int SmallNumber(std::string_view text) {
    if (text.empty() || text.size() > 2) return -1;
    int n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The set topic's parts, or why it is none; the subscriptions' wildcards let any level
// through.
std::optional<SetTopic> ParseSetTopic(const std::string& topic, const std::string& prefix,
                                      std::string& problem) {
    const std::string head = prefix + "/station/";
    std::vector<std::string_view> parts;
    if (topic.compare(0, head.size(), head) == 0) {
        std::string_view rest(topic);
        rest.remove_prefix(head.size());
        for (std::size_t slash; (slash = rest.find('/')) != std::string_view::npos;) {
            parts.push_back(rest.substr(0, slash));
            rest.remove_prefix(slash + 1);
        }
        parts.push_back(rest);
    }
    SetTopic set;
    if (parts.size() == 3 && parts[1] == "outputs" && parts[2] == "set") {
        set.kind = SetTopic::Kind::words;
    } else if (parts.size() == 4 && parts[1] == "output" && parts[3] == "set") {
        set.kind = SetTopic::Kind::word;
        set.word = SmallNumber(parts[2]);
    } else if (parts.size() == 6 && parts[1] == "output" && parts[3] == "bit" &&
               parts[5] == "set") {
        set.kind = SetTopic::Kind::bit;
        set.word = SmallNumber(parts[2]);
        set.bit = SmallNumber(parts[4]);
    } else {
        problem = "not a set topic of the gateway";
        return std::nullopt;
    }
    set.station = SmallNumber(parts[0]);
    if (set.station < 0 || set.station >= kStations) {
        problem = "no station '" + std::string(parts[0]) + "': stations are 0..15";
    } else if (set.kind != SetTopic::Kind::words &&
               (set.word < 0 || set.word >= kWordsPerStation)) {
        problem = "no output word '" + std::string(parts[2]) + "': words are 0..3";
    } else if (set.kind == SetTopic::Kind::bit && (set.bit < 0 || set.bit > 15)) {
        problem = "no bit '" + std::string(parts[4]) + "': bits are 0..15";
    } else {
        return set;
    }
    return std::nullopt;
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())) != 0)
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())) != 0)
        text.remove_suffix(1);
    return text;
}

// A word's payload: decimal, or hexadecimal after 0x, 0..65535.
std::optional<std::uint16_t> ParseWord(std::string_view text) {
    text = Trimmed(text);
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 0xFFFF)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

// A bit's payload: 0, 1, true, false, ON or OFF (in any case, as Home Assistant and
// Node-RED send them).
std::optional<bool> ParseBit(std::string_view text) {
    text = Trimmed(text);
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (lower == "1" || lower == "true" || lower == "on") return true;
    if (lower == "0" || lower == "false" || lower == "off") return false;
    return std::nullopt;
}

// Home Assistant's discovery topics take [A-Za-z0-9_-] for a node id.
std::string NodeId(const std::string& clientId) {
    std::string id = clientId;
    for (char& c : id) {
        if (std::isalnum(static_cast<unsigned char>(c)) == 0 && c != '_' && c != '-') c = '_';
    }
    return id;
}

std::string VersionText() {
    return std::to_string(TARSA300_VERSION_MAJOR) + "." + std::to_string(TARSA300_VERSION_MINOR) +
           "." + std::to_string(TARSA300_VERSION_PATCH);
}

std::string ErrorText(int rc) {
    return rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                : std::string(mosquitto_strerror(rc));
}

}  // namespace

MqttBridge::MqttBridge(ProcessImage& image, const MqttConfig& config, bool serveStale,
                       MqttCounters& counters)
    : image_(image),
      config_(config),
      serveStale_(serveStale),
      counters_(counters),
      nodeId_(NodeId(config.clientId)) {}

MqttBridge::~MqttBridge() {
    Stop();
}

void MqttBridge::Start() {
    mosquitto_lib_init();
    client_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (client_ == nullptr) throw std::runtime_error("mqtt: cannot create the client");
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string availabilityTopic = config_.topicPrefix + "/availability";
    const std::string offline = "offline";
    if (mosquitto_will_set(client_, availabilityTopic.c_str(), static_cast<int>(offline.size()),
                           offline.data(), config_.qos, true) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("mqtt: cannot set the last will");
    }
    if (!config_.username.empty()) {
        mosquitto_username_pw_set(client_, config_.username.c_str(),
                                  config_.password.empty() ? nullptr : config_.password.c_str());
    }
    if (config_.tls) {
        const auto text = [](const std::filesystem::path& path) {
            return path.empty() ? nullptr : path.c_str();
        };
        const bool systemCertificates = config_.cafile.empty() && config_.capath.empty();
        // An encrypted key is refused rather than asked for on a terminal no one reads.
        const auto noPassphrase = [](char*, int, int, void*) { return 0; };
        int rc = MOSQ_ERR_SUCCESS;
        if (!systemCertificates || !config_.certfile.empty()) {
            rc = mosquitto_tls_set(client_, text(config_.cafile),
                                   systemCertificates ? kSystemCertificates : text(config_.capath),
                                   text(config_.certfile), text(config_.keyfile), noPassphrase);
        }
        if (rc == MOSQ_ERR_SUCCESS && systemCertificates)
            rc = mosquitto_int_option(client_, MOSQ_OPT_TLS_USE_OS_CERTS, 1);
        // The broker's certificate is checked, its name included: SSL_VERIFY_PEER.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_tls_opts_set(
                client_, 1, config_.tlsVersion.empty() ? nullptr : config_.tlsVersion.c_str(),
                nullptr);
        if (rc != MOSQ_ERR_SUCCESS)
            throw std::runtime_error("mqtt: TLS: " + std::string(mosquitto_strerror(rc)));
    }
    // The connection is this bridge's own thread's (ConnectionLoop); the publisher
    // publishes beside it.
    mosquitto_threaded_set(client_, true);
    mosquitto_connect_callback_set(client_, [](mosquitto*, void* self, int rc) {
        static_cast<MqttBridge*>(self)->OnConnect(rc);
    });
    mosquitto_disconnect_callback_set(client_, [](mosquitto*, void* self, int rc) {
        static_cast<MqttBridge*>(self)->OnDisconnect(rc);
    });
    mosquitto_message_callback_set(client_,
                                   [](mosquitto*, void* self, const mosquitto_message* message) {
                                       static_cast<MqttBridge*>(self)->OnMessage(*message);
                                   });
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int) {
        --static_cast<MqttBridge*>(self)->unacknowledged_;
    });
    mosquitto_log_callback_set(client_, [](mosquitto*, void* self, int level, const char* line) {
        static_cast<MqttBridge*>(self)->OnLog(level, line);
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        disconnecting_ = false;
    }
    connection_ = std::thread([this] { ConnectionLoop(); });
    publisher_ = std::thread([this] { PublisherLoop(); });
    LogInfo("mqtt: broker " + config_.host + ":" + std::to_string(config_.port) +
            (config_.tls ? " (TLS)" : "") + ", topics " + config_.topicPrefix + "/..." +
            (config_.discovery ? ", Home Assistant discovery under " + config_.discoveryPrefix
                               : std::string()));
}

void MqttBridge::Stop() {
    if (client_ == nullptr) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (publisher_.joinable()) publisher_.join();
    if (connected_) {
        // The outputs as the card now holds them, then the gateway and its stations
        // offline: a clean disconnect sends no will. Waits a little for the broker to
        // take them.
        PublishChanges(false);
        for (int s = 0; s < kStations; ++s) {
            if (!availability_[static_cast<std::size_t>(s)].empty())
                Publish(config_.topicPrefix + "/station/" + std::to_string(s) + "/availability",
                        "offline", true);
        }
        Publish(config_.topicPrefix + "/status", R"({"online":false})", true);
        Publish(config_.topicPrefix + "/availability", "offline", true);
        const auto deadline = Clock::now() + kOfflineFlushTime;
        while (unacknowledged_ > 0 && connected_ && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    mosquitto_disconnect(client_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnecting_ = true;
    }
    reconnectWait_.notify_all();
    if (connection_.joinable()) connection_.join();
    mosquitto_destroy(client_);
    client_ = nullptr;
    counters_.connected = false;
    mosquitto_lib_cleanup();
}

void MqttBridge::CycleEnded() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cycleEnded_ = true;
    }
    wake_.notify_one();
}

void MqttBridge::OnLog(int level, const char* line) {
    if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || line == nullptr) return;
    LogDebug(std::string("mqtt: libmosquitto: ") + line);
    std::lock_guard<std::mutex> lock(libraryErrorMutex_);
    libraryError_ = line;
}

std::string MqttBridge::LastLibraryError() {
    std::lock_guard<std::mutex> lock(libraryErrorMutex_);
    std::string line;
    std::swap(line, libraryError_);
    return line.empty() ? line : " (" + line + ")";
}

void MqttBridge::OnConnect(int rc) {
    if (rc != 0) {
        LogWarning(std::string("mqtt: broker refused the connection: ") +
                   mosquitto_connack_string(rc));
        return;
    }
    const std::string station = config_.topicPrefix + "/station/+/";
    for (const std::string& pattern :
         {station + "outputs/set", station + "output/+/set", station + "output/+/bit/+/set"})
        mosquitto_subscribe(client_, nullptr, pattern.c_str(), config_.qos);
    if (config_.discovery)
        mosquitto_subscribe(client_, nullptr, (config_.discoveryPrefix + "/status").c_str(),
                            config_.qos);
    unacknowledged_ = 0;
    connected_ = true;
    counters_.connected = true;
    ++counters_.connects;
    freshConnection_ = true;
    LogInfo("mqtt: connected, subscribed to " + station + "...set");
    CycleEnded();
}

void MqttBridge::OnDisconnect(int) {
    connected_ = false;
    counters_.connected = false;
}

void MqttBridge::OnMessage(const mosquitto_message& message) {
    const std::string topic = message.topic != nullptr ? message.topic : "";
    if (config_.discovery && topic == config_.discoveryPrefix + "/status") {
        // Home Assistant started again and lost what it knew: tell it again.
        const std::string_view payload(static_cast<const char*>(message.payload),
                                       static_cast<std::size_t>(std::max(0, message.payloadlen)));
        if (Trimmed(payload) == "online") {
            discoveryDue_ = true;
            CycleEnded();
        }
        return;
    }
    const std::string problem = TakeSetMessage(topic, message);
    if (problem.empty()) {
        ++counters_.setMessages;
        return;
    }
    ++counters_.refusedPayloads;
    LogWarning("mqtt: " + topic + ": " + problem + "; ignored");
    // Said where the sender can see it too; not retained, as it is news of one message.
    const std::string line = nlohmann::json{{"topic", topic}, {"reason", problem}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    Publish(config_.topicPrefix + "/errors", line, false);
}

std::string MqttBridge::TakeSetMessage(const std::string& topic, const mosquitto_message& message) {
    const auto size = static_cast<std::size_t>(std::max(0, message.payloadlen));
    // Refused before anything parses it: a large or deep payload costs the parser many
    // times its size.
    if (size > static_cast<std::size_t>(config_.maxPayloadBytes))
        return "a payload of " + std::to_string(size) + " bytes, more than the " +
               std::to_string(config_.maxPayloadBytes) + " taken";
    const std::string_view payload(static_cast<const char*>(message.payload), size);
    std::string problem;
    const std::optional<SetTopic> set = ParseSetTopic(topic, config_.topicPrefix, problem);
    if (!set) return problem;

    int start = 0;
    StationWords words{};
    int count = 0;
    bool bitOn = false;
    switch (set->kind) {
        case SetTopic::Kind::words: {
            if (NestedDeeperThan(payload, kMaxPayloadNesting))
                return "a payload nested deeper than " + std::to_string(kMaxPayloadNesting) +
                       " levels";
            const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
            if (j.is_discarded() || !j.is_object() || !j.contains("words") ||
                !j["words"].is_array())
                return R"(not a JSON object with "words": [...])";
            if (j.contains("start")) {
                if (!j["start"].is_number_unsigned() ||
                    j["start"].get<unsigned long long>() >= kWordsPerStation)
                    return "\"start\" must be 0..3";
                start = j["start"].get<int>();
            }
            for (const auto& word : j["words"]) {
                if (!word.is_number_unsigned() || word.get<unsigned long long>() > 0xFFFF)
                    return "words must be integers 0..65535";
                if (start + count >= kWordsPerStation) return "more words than the station has";
                words[static_cast<std::size_t>(count++)] = word.get<std::uint16_t>();
            }
            break;
        }
        case SetTopic::Kind::word: {
            const std::optional<std::uint16_t> value = ParseWord(payload);
            if (!value) return "not a word: a number 0..65535 (decimal, or hexadecimal after 0x)";
            start = set->word;
            words[0] = *value;
            count = 1;
            break;
        }
        case SetTopic::Kind::bit: {
            const std::optional<bool> value = ParseBit(payload);
            if (!value) return "not a bit: 0, 1, true, false, ON or OFF";
            start = set->word;
            count = 1;
            bitOn = *value;
            break;
        }
    }
    const bool cardUp = image_.cardUp;
    image_.ChangeStation(set->station, [&](StationState& st) {
        if (!st.shape.configured) {
            problem = "the station is not configured";
        } else if (count == 0 || start + count > st.shape.outputWords) {
            problem = "words " + std::to_string(start) + ".." + std::to_string(start + count - 1) +
                      " outside the station's " + std::to_string(st.shape.outputWords) +
                      " output words";
            if (count == 1) {
                problem = "word " + std::to_string(start) + " outside the station's " +
                          std::to_string(st.shape.outputWords) + " output words";
            }
        } else if (!serveStale_ && !cardUp) {
            problem = "the card is down";
        } else if (!serveStale_ && !st.answering) {
            problem = "the station does not answer";
        } else if (set->kind == SetTopic::Kind::bit) {
            st.RequestBit(start, set->bit, bitOn);
        } else {
            st.Request(start, words.data(), count);
        }
    });
    if (problem.empty()) image_.NoteClientWrite();
    return problem;
}

void MqttBridge::ConnectionLoop() {
    // A broker that is not there (yet) is no error: the first connection and every
    // reconnection are tried again, kReconnectMinS to kReconnectMaxS apart. The
    // connects do not block, so a stop never waits for an unreachable broker.
    bool first = true;
    bool socketUp = false;
    bool saidDown = false;
    int delayS = kReconnectMinS;
    const std::string where = config_.host + ":" + std::to_string(config_.port);
    const auto pause = [this](int seconds) {
        std::unique_lock<std::mutex> lock(mutex_);
        reconnectWait_.wait_for(lock, std::chrono::seconds(seconds),
                                [this] { return disconnecting_; });
    };
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (disconnecting_) break;
        }
        if (!socketUp) {
            const int rc = first ? mosquitto_connect_async(client_, config_.host.c_str(),
                                                           config_.port, config_.keepaliveS)
                                 : mosquitto_reconnect_async(client_);
            first = false;
            if (rc != MOSQ_ERR_SUCCESS) {
                if (!saidDown) {
                    LogWarning("mqtt: " + where + ": " + ErrorText(rc) + LastLibraryError() +
                               "; trying again");
                    saidDown = true;
                }
                pause(delayS);
                delayS = std::min(2 * delayS, kReconnectMaxS);
                continue;
            }
            socketUp = true;
        }
        const bool wasConnected = connected_;  // the loop's on_disconnect clears it
        // What the broker sends is acknowledged at once, not with the kernel's delayed
        // ACK: a broker at its defaults (Nagle on) holds its next small packet, a set
        // message, until its last one is acknowledged, which the delayed ACK put off to
        // the gateway's next publish (set -> window 32 ms mean at a 20 ms cycle, 9.6 ms
        // with this; TCP_NODELAY on this side gave 39 ms alone and nothing beside it).
        // The flag lasts only a while, so it is set before each read.
        if (const int fd = mosquitto_socket(client_); fd >= 0) {
            const int yes = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &yes, sizeof yes);
        }
        const int rc = mosquitto_loop(client_, 100, 1);
        if (rc == MOSQ_ERR_SUCCESS) {
            if (connected_) {
                delayS = kReconnectMinS;
                saidDown = false;
            }
            continue;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (disconnecting_) break;
        }
        if (wasConnected) {
            LogWarning("mqtt: " + where + ": connection lost; reconnecting");
        } else if (!saidDown) {
            LogWarning("mqtt: " + where + ": " + ErrorText(rc) + LastLibraryError() +
                       "; trying again");
        }
        saidDown = true;
        connected_ = false;
        counters_.connected = false;
        socketUp = false;
        pause(delayS);
        delayS = std::min(2 * delayS, kReconnectMaxS);
    }
}

void MqttBridge::PublisherLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stopping_) {
        wake_.wait(lock, [this] { return stopping_ || cycleEnded_; });
        if (stopping_) break;
        cycleEnded_ = false;
        lock.unlock();
        if (connected_) PublishChanges(freshConnection_.exchange(false));
        lock.lock();
    }
}

bool MqttBridge::Publish(const std::string& topic, const std::string& payload, bool retain) {
    ++unacknowledged_;
    const int rc =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), config_.qos, retain);
    if (rc != MOSQ_ERR_SUCCESS) {
        --unacknowledged_;
        return false;
    }
    ++counters_.publishes;
    return true;
}

void MqttBridge::PublishChanges(bool everything) {
    std::array<StationState, kStations> stations;
    for (int s = 0; s < kStations; ++s) stations[static_cast<std::size_t>(s)] = image_.Station(s);
    const CycleFigures figures = image_.Figures();
    const int periodMs = image_.periodMs;
    const bool cardUp = image_.cardUp;
    const auto now = Clock::now();
    if (everything) {
        status_.clear();
        for (auto& text : availability_) text.clear();
        for (auto& text : inputs_) text.clear();
        for (auto& text : outputs_) text.clear();
        outputWordsPublished_ = {};
        Publish(config_.topicPrefix + "/availability", "online", true);
    }
    nlohmann::json status = {{"online", true},
                             {"card", cardUp ? "up" : "down"},
                             {"period_ms", periodMs},
                             {"overruns", figures.overruns},
                             {"watchdog", image_.watchdogTripped.load()},
                             {"stations", nlohmann::json::array()}};
    const std::string prefix = config_.topicPrefix + "/station/";
    for (int s = 0; s < kStations; ++s) {
        const StationState& st = stations[static_cast<std::size_t>(s)];
        if (!st.shape.configured) continue;
        const auto i = static_cast<std::size_t>(s);
        const std::string topic = prefix + std::to_string(s);
        const bool answers = cardUp && st.answering;
        status["stations"].push_back(
            {{"station", s}, {"answering", st.answering}, {"flag", st.flag}});
        const std::string available = answers ? "online" : "offline";
        if (available != availability_[i] && Publish(topic + "/availability", available, true))
            availability_[i] = available;
        if (st.inputsValid) {
            nlohmann::json inputs = {{"words", WordsArray(st.inputs, st.shape.inputWords)},
                                     {"answering", answers}};
            const std::string key = inputs.dump();
            if (key != inputs_[i]) {
                inputs["age_ms"] =
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - st.inputsReadAt)
                        .count();
                if (Publish(topic + "/inputs", inputs.dump(), true)) inputs_[i] = key;
            }
        }
        const std::string out = WordsJson(st.onCard, st.shape.outputWords);
        if (out != outputs_[i] && Publish(topic + "/outputs", out, true)) outputs_[i] = out;
        for (int k = 0; k < st.shape.outputWords; ++k) {
            const auto word = st.onCard[static_cast<std::size_t>(k)];
            const auto bit = static_cast<std::uint8_t>(1u << k);
            if ((outputWordsPublished_[i] & bit) != 0 &&
                outputWords_[i][static_cast<std::size_t>(k)] == word)
                continue;
            if (Publish(topic + "/output/" + std::to_string(k), std::to_string(word), true)) {
                outputWords_[i][static_cast<std::size_t>(k)] = word;
                outputWordsPublished_[i] =
                    static_cast<std::uint8_t>(outputWordsPublished_[i] | bit);
            }
        }
    }
    const std::string text = status.dump();
    if (text != status_ && Publish(config_.topicPrefix + "/status", text, true)) status_ = text;
    const bool discoveryDue = discoveryDue_.exchange(false);
    if (config_.discovery && (everything || discoveryDue)) PublishDiscovery(stations);
}

void MqttBridge::PublishDiscovery(const std::array<StationState, kStations>& stations) {
    const std::string& p = config_.topicPrefix;
    const nlohmann::json device = {{"identifiers", {"tarsa300_" + nodeId_}},
                                   {"name", "Tarsa300 gateway " + config_.clientId},
                                   {"manufacturer", "Tarsa300"},
                                   {"model", "tarsa-gateway"},
                                   {"sw_version", VersionText()}};
    int published = 0;
    for (int s = 0; s < kStations; ++s) {
        const StationState& st = stations[static_cast<std::size_t>(s)];
        if (!st.shape.configured) continue;
        const std::string station = p + "/station/" + std::to_string(s);
        const nlohmann::json availability = {{{"topic", p + "/availability"}},
                                             {{"topic", station + "/availability"}}};
        const std::string idHead = nodeId_ + "_s" + std::to_string(s);
        for (int k = 0; k < st.shape.inputWords; ++k) {
            const std::string object = "s" + std::to_string(s) + "_in" + std::to_string(k);
            const nlohmann::json config = {
                {"name", "Station " + std::to_string(s) + " input word " + std::to_string(k)},
                {"unique_id", idHead + "_in" + std::to_string(k)},
                {"state_topic", station + "/inputs"},
                {"value_template", "{{ value_json.words[" + std::to_string(k) + "] }}"},
                {"availability", availability},
                {"availability_mode", "all"},
                {"device", device}};
            if (Publish(config_.discoveryPrefix + "/sensor/" + nodeId_ + "/" + object + "/config",
                        config.dump(), true))
                ++published;
        }
        for (int k = 0; k < st.shape.outputWords; ++k) {
            for (int b = 0; b < 16; ++b) {
                const std::string object =
                    "s" + std::to_string(s) + "_out" + std::to_string(k) + "_" + std::to_string(b);
                const std::string word = station + "/output/" + std::to_string(k);
                const nlohmann::json config = {
                    {"name", "Station " + std::to_string(s) + " output " + std::to_string(k) + "." +
                                 std::to_string(b)},
                    {"unique_id", idHead + "_out" + std::to_string(k) + "_" + std::to_string(b)},
                    {"command_topic", word + "/bit/" + std::to_string(b) + "/set"},
                    {"payload_on", "ON"},
                    {"payload_off", "OFF"},
                    {"state_topic", word},
                    {"value_template", "{{ 'ON' if ((value | int) // " + std::to_string(1u << b) +
                                           ") % 2 == 1 else 'OFF' }}"},
                    {"state_on", "ON"},
                    {"state_off", "OFF"},
                    {"availability", availability},
                    {"availability_mode", "all"},
                    {"qos", config_.qos},
                    {"device", device}};
                if (Publish(
                        config_.discoveryPrefix + "/switch/" + nodeId_ + "/" + object + "/config",
                        config.dump(), true))
                    ++published;
            }
        }
    }
    LogDebug("mqtt: Home Assistant discovery: " + std::to_string(published) + " entities");
}

}  // namespace gateway
