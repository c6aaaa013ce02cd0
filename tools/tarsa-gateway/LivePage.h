// The live page of the bus: a page built into the gateway (its HTML, CSS and JavaScript,
// nothing from elsewhere), the process image as JSON at /api/state, and at /api/events a
// stream of Server-Sent Events with what changed: per station at most one event per
// cycle (its inputs, outputs or answering changed), and the card's state and cycle
// figures when the card's state, the overruns or the watchdog change, else twice a second.
// With writes allowed, /api/write sets an output word or bit, each request carrying the
// token and coming from the page's own origin.
//
// One feed thread makes the events: woken after each cycle (and once a second when the
// cycle is stuck), it copies the image, compares it with its last copy and keeps the
// events of the last cycles; every stream sends from there, so that any number of
// viewers cost the cycle nothing and the feed one copy per cycle.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "Config.h"
#include "Cycle.h"
#include "HttpServer.h"
#include "ProcessImage.h"

namespace gateway {

// The page's files, built into the program (LivePageFiles.cpp, made from page/).
extern const char* const kLivePageHtml;
extern const char* const kLivePageScript;
extern const char* const kLivePageStyle;

// The header that carries the token of a write.
constexpr const char* kTokenHeader = "X-Tarsa-Token";

class LiveFeed : public CycleObserver {
  public:
    LiveFeed(const ProcessImage& image, bool writesAllowed);
    ~LiveFeed() override;
    LiveFeed(const LiveFeed&) = delete;
    LiveFeed& operator=(const LiveFeed&) = delete;

    void CycleEnded() override;
    // `cardAddress`: the card's PCI address as the header shows it.
    void Start(const std::string& cardAddress);
    // Ends the feed's thread and every stream (before the HTTP server stops, which
    // waits for its workers).
    void Stop();

    // The image as /api/state serves it.
    std::string StateJson();
    // One viewer's stream: the whole state first, then the events as they come.
    void Stream(const HttpServer::StreamWriter& write);

  private:
    struct Station {
        bool configured = false;
        int inputWords = 0;
        int outputWords = 0;
        StationWords inputs{};
        StationWords outputs{};  // as last written to the card
        bool valid = false;      // the inputs were read at least once
        bool answering = false;
        std::int64_t sinceMs = 0;  // answering (or not) since, ms of the Unix epoch
        std::uint64_t dropouts = 0;
    };
    struct Snapshot {
        bool cardUp = false;
        bool watchdogTripped = false;
        CycleFigures figures;
        std::array<Station, kStations> stations{};
    };
    struct Batch {
        std::uint64_t sequence = 0;
        std::string text;
    };

    void Loop();
    Snapshot Take(const Snapshot& last) const;
    std::string CardJson(const Snapshot& s) const;
    static std::string StationJson(int station, const Station& st, std::uint64_t cycle);
    std::string StateJsonOf(const Snapshot& s) const;

    const ProcessImage& image_;
    std::string cardAddress_;  // set before the feed's thread starts
    const bool writesAllowed_;
    std::thread thread_;
    std::mutex mutex_;  // all below
    std::condition_variable cycleEnded_;
    std::condition_variable newEvents_;
    bool cyclePending_ = false;
    bool stopping_ = false;
    Snapshot last_;
    std::uint64_t sequence_ = 0;  // of the newest batch
    std::deque<Batch> batches_;   // the newest few, for the streams to catch up from
};

// POST /api/write, its checks in the order a refusal names them: writes allowed, the
// request from the page's own origin, the token, a JSON body naming a configured output
// word (and bit). A write is recorded as a Modbus or MQTT one is: the watchdog's time
// starts again, and the cycle carries it to the card.
HttpServer::Reply WriteFromPage(ProcessImage& image, const HttpConfig& http,
                                const HttpServer::Request& request);

// Adds the live page's paths to `server`.
void AddLivePage(HttpServer& server, LiveFeed& feed, ProcessImage& image, const HttpConfig& http);

// The HTTP server's limits for the live page: enough workers that the streams (at most
// kMaxEventStreams) never keep a page or a write from being answered.
constexpr int kMaxEventStreams = 4;
HttpServer::Limits LivePageLimits();

}  // namespace gateway
