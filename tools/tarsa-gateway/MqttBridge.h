// The MQTT side (libmosquitto), under the configured topic prefix P, for station S (0..15)
// and output word W (0..3):
//   P/availability            retained: "online" while connected; "offline" as the last
//                             will and at a clean stop
//   P/status                  retained: {"online":true,"card":"up","period_ms":..,"overruns":..,
//                             "watchdog":false,"stations":[{"station":1,"answering":true,
//                             "flag":0},...]}; a clean stop leaves {"online":false} there
//   P/station/S/availability  retained: "online" while the station answers on a card that
//                             is up, else "offline" (and at a clean stop)
//   P/station/S/inputs        retained, published when they change: {"words":[..],
//                             "answering":true,"age_ms":3}: whether the station answered
//                             at that read, and how old the words were when published
//   P/station/S/outputs       retained: the output words on the card: {"words":[..]}
//   P/station/S/output/W      retained: output word W on the card, a decimal number
//   P/station/S/outputs/set   subscribed: {"words":[..]} from word 0, or with "start":k
//   P/station/S/output/W/set  subscribed: output word W, a number (decimal or 0x hex)
//   P/station/S/output/W/bit/B/set
//                             subscribed: bit B (0..15) of output word W: 0, 1, true,
//                             false, ON or OFF; applied by the cycle to the word as it
//                             stands then, so that clients setting different bits all win
//   P/errors                  not retained: {"topic":..,"reason":..} for each set message
//                             refused (too large, nested too deep, no such words, the
//                             card or station down)
// What is set goes to the card at the next cycle; the output topics follow once it is
// there, the watchdog's and the clean stop's safe state included, so that what is
// retained is what the card holds.
//
// With discovery on, Home Assistant's MQTT discovery: one device for the gateway, each
// configured station's input words as sensors and its output bits as switches, under
// the discovery prefix (retained), published on every connection and again when Home
// Assistant says "online" on <discovery prefix>/status.
//
// The bridge's connection thread connects (TLS when configured, the broker's certificate
// always checked), and connects again when the broker goes away or was not there at the
// start; on every connection it subscribes again and publishes everything afresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Config.h"
#include "Counters.h"
#include "Cycle.h"
#include "ProcessImage.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway {

class MqttBridge : public CycleObserver {
  public:
    // serveStale: set messages are taken while the card or their station is down (as
    // [modbus] serve_stale takes Modbus writes), else refused.
    MqttBridge(ProcessImage& image, const MqttConfig& config, bool serveStale,
               MqttCounters& counters);
    ~MqttBridge() override;

    void Start();  // connects in the background; throws std::runtime_error on a bad setup
    // Publishes the outputs as the image holds them (after the safe state was driven),
    // every availability "offline" and {"online":false}, disconnects, waits for the
    // threads.
    void Stop();

    void CycleEnded() override;  // wakes the publisher

  private:
    void ConnectionLoop();
    void PublisherLoop();
    // Publishes what changed since the last call; `everything` after a new connection.
    void PublishChanges(bool everything);
    void PublishDiscovery(const std::array<StationState, kStations>& stations);
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    void OnConnect(int rc);
    void OnDisconnect(int rc);
    void OnMessage(const mosquitto_message& message);
    void OnLog(int level, const char* line);
    // Takes a set message; empty, or why not.
    std::string TakeSetMessage(const std::string& topic, const mosquitto_message& message);
    std::string LastLibraryError();

    ProcessImage& image_;
    MqttConfig config_;
    bool serveStale_;
    MqttCounters& counters_;
    std::string nodeId_;  // the client id as Home Assistant's discovery topics take it
    mosquitto* client_ = nullptr;
    std::thread connection_;
    std::thread publisher_;
    std::mutex mutex_;
    std::condition_variable wake_;           // the publisher's
    std::condition_variable reconnectWait_;  // the connection thread's pause
    bool stopping_ = false;                  // the publisher ends
    bool disconnecting_ = false;             // the connection's thread ends
    bool cycleEnded_ = false;
    std::atomic<bool> connected_{false};
    std::atomic<bool> freshConnection_{false};
    std::atomic<bool> discoveryDue_{false};
    // Messages of QoS 1 or 2 handed over and not yet acknowledged.
    std::atomic<int> unacknowledged_{0};
    std::mutex libraryErrorMutex_;
    std::string libraryError_;  // libmosquitto's last error line (TLS's reasons)

    // What was last published, to publish only changes (publisher thread only).
    std::string status_;
    std::array<std::string, kStations> availability_;
    std::array<std::string, kStations> inputs_;  // the words and the answering flag
    std::array<std::string, kStations> outputs_;
    std::array<StationWords, kStations> outputWords_{};
    std::array<std::uint8_t, kStations> outputWordsPublished_{};  // bit k: word k published
};

}  // namespace gateway
