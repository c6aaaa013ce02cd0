// The MQTT side (libmosquitto), under the configured topic prefix P:
//   P/status                  retained: {"online":true,"card":"up","period_ms":..,"overruns":..,
//                             "watchdog":false,"stations":[{"station":1,"answering":true,
//                             "flag":0},...]}; the last will, and the clean stop, leave
//                             {"online":false} there
//   P/station/S/inputs        retained, published when they change: {"words":[..]}
//   P/station/S/outputs       retained: the output words as last asked for (by either
//                             side, or the safe state): {"words":[..]}
//   P/station/S/outputs/set   subscribed: {"words":[..]} from word 0, or with "start":k;
//                             goes to the card at the next cycle
//   P/errors                  not retained: {"topic":..,"reason":..} for each set message
//                             refused (too large, nested too deep, no such words, the
//                             card or station down)
// S is the station number, 0..15. The bridge's connection thread connects, and connects
// again when the broker goes away or was not there at the start; on every connection it
// subscribes again and publishes everything afresh.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "Config.h"
#include "Cycle.h"
#include "ProcessImage.h"

struct mosquitto;
struct mosquitto_message;

namespace gateway {

class MqttBridge : public CycleObserver {
  public:
    // serveStale: set messages are taken while the card or their station is down (as
    // [modbus] serve_stale takes Modbus writes), else refused.
    MqttBridge(ProcessImage& image, const MqttConfig& config, bool serveStale);
    ~MqttBridge() override;

    void Start();  // connects in the background; throws std::runtime_error on a bad setup
    void Stop();   // publishes {"online":false}, disconnects, waits for the threads

    void CycleEnded() override;  // wakes the publisher

  private:
    void ConnectionLoop();
    void PublisherLoop();
    void PublishChanges(bool everything);
    bool Publish(const std::string& topic, const std::string& payload, bool retain);
    void OnConnect(int rc);
    void OnDisconnect(int rc);
    void OnMessage(const mosquitto_message& message);
    // Records a set message's words as a client's request; empty, or why not.
    std::string TakeSetMessage(int station, const mosquitto_message& message);

    ProcessImage& image_;
    MqttConfig config_;
    bool serveStale_;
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
    std::atomic<int> lastPublishedMid_{0};
    std::atomic<int> lastAckedMid_{0};

    // What was last published, to publish only changes (publisher thread only).
    std::string status_;
    std::array<std::string, kStations> inputs_;
    std::array<std::string, kStations> outputs_;
};

}  // namespace gateway
