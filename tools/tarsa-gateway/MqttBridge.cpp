// The MQTT bridge: the connection thread connects, runs libmosquitto's network loop,
// which delivers the output requests, and connects again when the connection goes; the
// publisher thread wakes after every cycle, compares the process image with what it
// last published and publishes the differences. Neither the cycle nor the broker ever
// waits for the other.
#include "MqttBridge.h"

#include <mosquitto.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

#include "Log.h"

namespace gateway {
namespace {

constexpr int kReconnectMinS = 1;
constexpr int kReconnectMaxS = 10;
constexpr auto kOfflineFlushTime = std::chrono::seconds(2);

std::string WordsJson(const StationWords& words, int count) {
    nlohmann::json j = nlohmann::json::object();
    j["words"] = nlohmann::json::array();
    for (int k = 0; k < count; ++k) j["words"].push_back(words[static_cast<std::size_t>(k)]);
    return j.dump();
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

// Station number of "P/station/S/outputs/set", or -1.
int SetTopicStation(const std::string& topic, const std::string& prefix) {
    const std::string head = prefix + "/station/";
    const std::string tail = "/outputs/set";
    if (topic.size() <= head.size() + tail.size() || topic.compare(0, head.size(), head) != 0 ||
        topic.compare(topic.size() - tail.size(), tail.size(), tail) != 0) {
        return -1;
    }
    const std::string number = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (number.empty() || number.size() > 2 ||
        number.find_first_not_of("0123456789") != std::string::npos) {
        return -1;
    }
    const int station = std::stoi(number);
    return station < kStations ? station : -1;
}

}  // namespace

MqttBridge::MqttBridge(ProcessImage& image, const MqttConfig& config, bool serveStale)
    : image_(image), config_(config), serveStale_(serveStale) {}

MqttBridge::~MqttBridge() {
    Stop();
}

void MqttBridge::Start() {
    mosquitto_lib_init();
    client_ = mosquitto_new(config_.clientId.c_str(), true, this);
    if (client_ == nullptr) throw std::runtime_error("mqtt: cannot create the client");
    mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    const std::string statusTopic = config_.topicPrefix + "/status";
    const std::string offline = R"({"online":false})";
    if (mosquitto_will_set(client_, statusTopic.c_str(), static_cast<int>(offline.size()),
                           offline.data(), config_.qos, true) != MOSQ_ERR_SUCCESS) {
        throw std::runtime_error("mqtt: cannot set the last will");
    }
    if (!config_.username.empty()) {
        mosquitto_username_pw_set(client_, config_.username.c_str(),
                                  config_.password.empty() ? nullptr : config_.password.c_str());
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
    mosquitto_publish_callback_set(client_, [](mosquitto*, void* self, int mid) {
        static_cast<MqttBridge*>(self)->lastAckedMid_ = mid;
    });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = false;
        disconnecting_ = false;
    }
    connection_ = std::thread([this] { ConnectionLoop(); });
    publisher_ = std::thread([this] { PublisherLoop(); });
    LogInfo("mqtt: broker " + config_.host + ":" + std::to_string(config_.port) + ", topics " +
            config_.topicPrefix + "/...");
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
        // The clean stop says so itself (a clean disconnect sends no will); wait a
        // little for the broker to take it.
        const std::string offline = R"({"online":false})";
        int mid = 0;
        if (mosquitto_publish(client_, &mid, (config_.topicPrefix + "/status").c_str(),
                              static_cast<int>(offline.size()), offline.data(), config_.qos,
                              true) == MOSQ_ERR_SUCCESS &&
            config_.qos > 0) {
            const auto deadline = Clock::now() + kOfflineFlushTime;
            while (lastAckedMid_ != mid && connected_ && Clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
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
    mosquitto_lib_cleanup();
}

void MqttBridge::CycleEnded() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        cycleEnded_ = true;
    }
    wake_.notify_one();
}

void MqttBridge::OnConnect(int rc) {
    if (rc != 0) {
        LogWarning(std::string("mqtt: broker refused the connection: ") +
                   mosquitto_connack_string(rc));
        return;
    }
    const std::string topic = config_.topicPrefix + "/station/+/outputs/set";
    mosquitto_subscribe(client_, nullptr, topic.c_str(), config_.qos);
    connected_ = true;
    freshConnection_ = true;
    LogInfo("mqtt: connected, subscribed to " + topic);
    CycleEnded();
}

void MqttBridge::OnDisconnect(int) {
    connected_ = false;
}

void MqttBridge::OnMessage(const mosquitto_message& message) {
    const std::string topic = message.topic != nullptr ? message.topic : "";
    const int station = SetTopicStation(topic, config_.topicPrefix);
    if (station < 0) return;
    const std::string problem = TakeSetMessage(station, message);
    if (problem.empty()) return;
    LogWarning("mqtt: " + topic + ": " + problem + "; ignored");
    // Said where the sender can see it too; not retained, as it is news of one message.
    const std::string line = nlohmann::json{{"topic", topic}, {"reason", problem}}.dump(
        -1, ' ', false, nlohmann::json::error_handler_t::replace);
    mosquitto_publish(client_, nullptr, (config_.topicPrefix + "/errors").c_str(),
                      static_cast<int>(line.size()), line.data(), config_.qos, false);
}

std::string MqttBridge::TakeSetMessage(int station, const mosquitto_message& message) {
    const auto size = static_cast<std::size_t>(std::max(0, message.payloadlen));
    // Refused before anything parses it: a large or deep payload costs the parser many
    // times its size.
    if (size > static_cast<std::size_t>(config_.maxPayloadBytes))
        return "a payload of " + std::to_string(size) + " bytes, more than the " +
               std::to_string(config_.maxPayloadBytes) + " taken";
    const std::string_view payload(static_cast<const char*>(message.payload), size);
    if (NestedDeeperThan(payload, kMaxPayloadNesting))
        return "a payload nested deeper than " + std::to_string(kMaxPayloadNesting) + " levels";
    int start = 0;
    StationWords words{};
    int count = 0;
    const nlohmann::json j = nlohmann::json::parse(payload, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("words") || !j["words"].is_array())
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
    const bool cardUp = image_.cardUp;
    std::string problem;
    image_.ChangeStation(station, [&](StationState& st) {
        if (!st.shape.configured) {
            problem = "the station is not configured";
        } else if (count == 0 || start + count > st.shape.outputWords) {
            problem = "words " + std::to_string(start) + ".." + std::to_string(start + count - 1) +
                      " outside the station's " + std::to_string(st.shape.outputWords) +
                      " output words";
        } else if (!serveStale_ && !cardUp) {
            problem = "the card is down";
        } else if (!serveStale_ && !st.answering) {
            problem = "the station does not answer";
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
                    LogWarning("mqtt: " + where + ": " +
                               (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                                     : std::string(mosquitto_strerror(rc))) +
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
            LogWarning("mqtt: " + where + ": " +
                       (rc == MOSQ_ERR_ERRNO ? std::string(std::strerror(errno))
                                             : std::string(mosquitto_strerror(rc))) +
                       "; trying again");
        }
        saidDown = true;
        connected_ = false;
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
    const int rc =
        mosquitto_publish(client_, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                          payload.data(), config_.qos, retain);
    return rc == MOSQ_ERR_SUCCESS;
}

void MqttBridge::PublishChanges(bool everything) {
    std::array<StationState, kStations> stations;
    for (int s = 0; s < kStations; ++s) stations[static_cast<std::size_t>(s)] = image_.Station(s);
    const CycleFigures figures = image_.Figures();
    const int periodMs = image_.periodMs;
    const bool cardUp = image_.cardUp;
    if (everything) {
        status_.clear();
        for (auto& text : inputs_) text.clear();
        for (auto& text : outputs_) text.clear();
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
        status["stations"].push_back(
            {{"station", s}, {"answering", st.answering}, {"flag", st.flag}});
        const auto i = static_cast<std::size_t>(s);
        if (st.inputsValid) {
            const std::string text = WordsJson(st.inputs, st.shape.inputWords);
            if (text != inputs_[i] && Publish(prefix + std::to_string(s) + "/inputs", text, true)) {
                inputs_[i] = text;
            }
        }
        const std::string out = WordsJson(st.requested, st.shape.outputWords);
        if (out != outputs_[i] && Publish(prefix + std::to_string(s) + "/outputs", out, true)) {
            outputs_[i] = out;
        }
    }
    const std::string text = status.dump();
    if (text != status_ && Publish(config_.topicPrefix + "/status", text, true)) status_ = text;
}

}  // namespace gateway
