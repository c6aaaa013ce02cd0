/*
 * Turns the process image into JSON for browsers and takes their writes back into it. After Start,
 * the feed's thread copies the image, compares the copy with last_, and puts the differences into
 * batches_ as ready-made event text with rising sequence numbers. Each viewer's Stream runs on its
 * own server worker, remembers the last sequence it sent and takes later batches, or the whole
 * state when it is too far behind. mutex_ guards what the feed and the streams share, and it is
 * released while the feed copies and while a stream writes. Writes do not pass through the feed:
 * WriteFromPage changes the image directly, and the result reaches viewers through a later copy.
 */
#include "LivePage.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "Log.h"

namespace gateway {

namespace {

using json = nlohmann::json;

// The batches of events kept for a stream that is behind: one that falls further behind
// (a viewer that reads slowly) gets the whole state again instead.
constexpr std::size_t kKeptBatches = 64;
// The card's figures change every cycle; they are sent this often unless something that
// matters changed.
constexpr auto kFiguresEvery = std::chrono::milliseconds(500);
// A stream with nothing to send says it is still there this often, so that a viewer that
// went away is noticed and its worker freed.
constexpr auto kStreamIdle = std::chrono::seconds(15);
// The feed copies the image this often when no cycle ends (a cycle stuck in the card).
constexpr auto kFeedIdle = std::chrono::seconds(1);

// Wall-clock time, because the browser gets it as the moment a station began or stopped answering.
std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Starting from json::array() makes a count of 0 come out as [] and not as null. `count` must not
// exceed the size of StationWords, as the index is not checked.
json Words(const StationWords& words, int count) {
    json list = json::array();
    for (int k = 0; k < count; ++k) list.push_back(words[static_cast<std::size_t>(k)]);
    return list;
}

HttpServer::Reply Refusal(int status, const std::string& reason) {
    return {status, "application/json", json{{"error", reason}}.dump() + "\n"};
}

// Compares two strings in a time that does not depend on where they first differ.
bool SameToken(const std::string& given, const std::string& token) {
    // An empty configured token matches nothing, not even an empty given one; this return also
    // keeps the modulo below from dividing by zero.
    if (token.empty()) return false;
    // The lengths count as a difference of their own: with token "abc", a given "abcabc" matches
    // byte for byte through the modulo and is still refused.
    unsigned char differ = given.size() == token.size() ? 0 : 1;
    for (std::size_t i = 0; i < given.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i % token.size()]);
    return differ == 0;
}

}  // namespace

LiveFeed::LiveFeed(const ProcessImage& image, bool writesAllowed)
    : image_(image), writesAllowed_(writesAllowed) {}

LiveFeed::~LiveFeed() {
    Stop();
}

// A flag and not a count: if several cycles end while the feed is busy, they become one pass that
// sees the newest image.
void LiveFeed::CycleEnded() {
    std::lock_guard<std::mutex> lock(mutex_);
    cyclePending_ = true;
    cycleEnded_.notify_one();
}

void LiveFeed::Start(const std::string& cardAddress) {
    std::lock_guard<std::mutex> lock(mutex_);
    cardAddress_ = cardAddress;
    // Comparing with an empty snapshot gives each station the present time as its sinceMs, and the
    // first pass of Loop then has a real state to compare with.
    last_ = Take(Snapshot{});
    // A stream opened before (the server listens before the card is up) showed no
    // station: it is sent the whole state now.
    batches_.push_back({++sequence_, "event: state\ndata: " + StateJsonOf(last_) + "\n\n"});
    newEvents_.notify_all();
    // The new thread waits for the mutex held here, so it sees last_ and the first batch complete.
    thread_ = std::thread([this] { Loop(); });
}

// May be called again, as the destructor does: a thread already joined is skipped. stopping_ is
// not cleared, so a stopped feed does not run again.
void LiveFeed::Stop() {
    {
        // The flag is set under the mutex so that no waiter can test it, miss the notification and
        // then sleep. The lock is gone before the join, because Loop needs it to finish.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    cycleEnded_.notify_all();
    newEvents_.notify_all();
    if (thread_.joinable()) thread_.join();
}

LiveFeed::Snapshot LiveFeed::Take(const Snapshot& last) const {
    Snapshot now;
    now.cardUp = image_.cardUp.load();
    now.watchdogTripped = image_.watchdogTripped.load();
    now.figures = image_.Figures();
    const std::int64_t ms = NowMs();
    for (int s = 0; s < kStations; ++s) {
        const StationState st = image_.Station(s);
        Station& out = now.stations[static_cast<std::size_t>(s)];
        const Station& before = last.stations[static_cast<std::size_t>(s)];
        out.configured = st.shape.configured;
        out.inputWords = st.shape.inputWords;
        out.outputWords = st.shape.outputWords;
        out.inputs = st.inputs;
        // These are the words on the card, not the requested ones, so a write shows to viewers
        // once the card has it.
        out.outputs = st.onCard;
        out.valid = st.inputsValid;
        out.answering = st.answering;
        out.dropouts = st.dropouts;
        // The old time stays while `answering` stays the same. Answering since 1000 and still so
        // at 5000 keeps 1000; falling silent at 5000 gives 5000. A time of 0 means there was no
        // earlier copy.
        out.sinceMs =
            before.sinceMs != 0 && before.answering == out.answering ? before.sinceMs : ms;
    }
    return now;
}

void LiveFeed::Loop() {
    std::unique_lock<std::mutex> lock(mutex_);
    auto figuresSent = Clock::now();
    while (!stopping_) {
        // The result of the wait is not needed: a time-out goes on to copy the image just as an
        // ended cycle does.
        cycleEnded_.wait_for(lock, kFeedIdle, [this] { return cyclePending_ || stopping_; });
        if (stopping_) break;
        cyclePending_ = false;
        // Once the thread runs, nothing else writes last_, so this copy still equals it while the
        // mutex is released for the copying and the JSON.
        const Snapshot before = last_;
        lock.unlock();
        const Snapshot now = Take(before);
        std::string text;
        for (int s = 0; s < kStations; ++s) {
            const Station& a = before.stations[static_cast<std::size_t>(s)];
            const Station& b = now.stations[static_cast<std::size_t>(s)];
            if (!b.configured) continue;
            // dropouts and sinceMs are not compared; they travel with the next event that one of
            // these four causes.
            if (a.inputs != b.inputs || a.outputs != b.outputs || a.answering != b.answering ||
                a.valid != b.valid)
                text += "event: station\ndata: " + StationJson(s, b, now.figures.cycles) + "\n\n";
        }
        const bool cardChanged = before.cardUp != now.cardUp ||
                                 before.watchdogTripped != now.watchdogTripped ||
                                 before.figures.overruns != now.figures.overruns;
        // An event sent for a change carries the figures too, so it also restarts the 500 ms.
        if (cardChanged || Clock::now() - figuresSent >= kFiguresEvery) {
            text += "event: card\ndata: " + CardJson(now) + "\n\n";
            figuresSent = Clock::now();
        }
        lock.lock();
        // last_ and sequence_ move under one lock, so a stream that reads both gets a state that
        // already contains every batch up to that number.
        last_ = now;
        // Without text the sequence stays as it is and the streams sleep on.
        if (!text.empty()) {
            batches_.push_back({++sequence_, std::move(text)});
            if (batches_.size() > kKeptBatches) batches_.pop_front();
            newEvents_.notify_all();
        }
    }
}

// Loop calls this without the mutex; that works because cardAddress_ is set before the thread
// starts and not changed by it.
std::string LiveFeed::CardJson(const Snapshot& s) const {
    const CycleFigures& f = s.figures;
    return json{{"pci_address", cardAddress_},          {"up", s.cardUp},
                {"period_ms", image_.periodMs},         {"cycles", f.cycles},
                {"last_cycle_us", f.lastCycleUs},       {"longest_cycle_us", f.longestCycleUs},
                {"worst_period_us", f.worstPeriodUs},   {"overruns", f.overruns},
                {"watchdog_tripped", s.watchdogTripped}}
        .dump();
}

std::string LiveFeed::StationJson(int station, const Station& st, std::uint64_t cycle) {
    return json{{"station", station},
                {"answering", st.answering},
                {"since_ms", st.sinceMs},
                {"valid", st.valid},
                {"dropouts", st.dropouts},
                {"inputs", Words(st.inputs, st.inputWords)},
                {"outputs", Words(st.outputs, st.outputWords)},
                {"cycle", cycle}}
        .dump();
}

std::string LiveFeed::StateJsonOf(const Snapshot& s) const {
    // Joined as text, since the parts are already serialized JSON; `first` puts commas between
    // configured stations only, however many are skipped.
    std::string text = "{\"card\":" + CardJson(s) +
                       ",\"writes\":" + (writesAllowed_ ? "true" : "false") + ",\"stations\":[";
    bool first = true;
    for (int k = 0; k < kStations; ++k) {
        const Station& st = s.stations[static_cast<std::size_t>(k)];
        if (!st.configured) continue;
        text += (first ? "" : ",") + StationJson(k, st, s.figures.cycles);
        first = false;
    }
    return text + "]}";
}

// Serves the feed's last copy and does not read the stations anew; before Start that copy is
// empty, with the card down and no stations.
std::string LiveFeed::StateJson() {
    std::lock_guard<std::mutex> lock(mutex_);
    return StateJsonOf(last_) + "\n";
}

void LiveFeed::Stream(const HttpServer::StreamWriter& write) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Taken under the same lock as the state below, so the first batch sent after it is the first
    // one the state lacks.
    std::uint64_t seen = sequence_;
    // A viewer that lost the stream tries again after 2 s; it is sent the whole state
    // then, so it needs no event ids.
    std::string text = "retry: 2000\nevent: state\ndata: " + StateJsonOf(last_) + "\n\n";
    for (;;) {
        // The write may block on a slow client, so it runs without the mutex and holds up this
        // worker alone.
        lock.unlock();
        if (!write(text)) return;
        lock.lock();
        const bool woke =
            newEvents_.wait_for(lock, kStreamIdle, [&] { return stopping_ || sequence_ != seen; });
        if (stopping_) return;
        if (!woke) {
            // A line starting with a colon is a comment in an event stream: the browser ignores
            // it, but writing it shows whether the client is still there.
            text = ": still here\n\n";
            continue;
        }
        // The oldest batch kept must be the next one due. With 64 kept and the newest 100, the
        // front is 37: a stream that has seen 36 gets 37 to 100, one that has seen 35 lacks 36 and
        // gets the whole state.
        if (batches_.empty() || batches_.front().sequence > seen + 1) {
            text = "event: state\ndata: " + StateJsonOf(last_) + "\n\n";
        } else {
            text.clear();
            for (const Batch& batch : batches_)
                if (batch.sequence > seen) text += batch.text;
        }
        seen = sequence_;
    }
}

HttpServer::Reply WriteFromPage(ProcessImage& image, const HttpConfig& http,
                                const HttpServer::Request& request) {
    if (!http.allowWrites)
        return Refusal(403, "writes from the page are off ([http] allow_writes = false)");
    // The browser names the page a request comes from in Origin; a page of another site
    // (or of this one under another name) is refused, whatever token it has.
    const std::string* origin = request.Header("origin");
    const std::string* host = request.Header("host");
    const std::string* site = request.Header("sec-fetch-site");
    if (origin == nullptr || host == nullptr || *origin != "http://" + *host ||
        (site != nullptr && *site != "same-origin"))
        return Refusal(403, "refused: the request does not come from this page's origin");
    const std::string* token = request.Header("x-tarsa-token");
    if (token == nullptr || token->empty())
        return Refusal(401, "refused: no token given (writes need the gateway's token)");
    if (!SameToken(*token, http.token)) {
        LogDebug("http: a write with a wrong token refused");
        return Refusal(403, "refused: wrong token");
    }
    const std::string* type = request.Header("content-type");
    // Tests the beginning only, so "application/json; charset=utf-8" passes.
    if (type == nullptr || type->rfind("application/json", 0) != 0)
        return Refusal(415, "refused: the body must be application/json");
    // With exceptions off, a malformed body gives a discarded value, which is no object and so
    // ends in the 400 below. Each contains() must come before its [], because a const json may not
    // be indexed with a key it lacks.
    const json body = json::parse(request.body, nullptr, false);
    if (!body.is_object() || !body.contains("station") || !body["station"].is_number_integer() ||
        !body.contains("word") || !body["word"].is_number_integer())
        return Refusal(400, "refused: give station and word as numbers");
    const std::int64_t station = body["station"].get<std::int64_t>();
    const std::int64_t word = body["word"].get<std::int64_t>();
    // Checked as 64 bits before the cast to int; 4294967296 would otherwise be cut to station 0.
    if (station < 0 || station >= kStations) return Refusal(400, "refused: station must be 0..15");
    const StationShape shape = image.Station(static_cast<int>(station)).shape;
    if (!shape.configured)
        return Refusal(404, "refused: station " + std::to_string(station) + " is not configured");
    if (word < 0 || word >= shape.outputWords)
        return Refusal(400, "refused: station " + std::to_string(station) + " has " +
                                std::to_string(shape.outputWords) + " output words");
    // The presence of "bit" decides the kind of write; a "value" beside it is ignored.
    const bool isBit = body.contains("bit");
    if (isBit) {
        if (!body["bit"].is_number_integer() || body["bit"].get<std::int64_t>() < 0 ||
            body["bit"].get<std::int64_t>() > 15 || !body.contains("on") ||
            !body["on"].is_boolean())
            return Refusal(400, "refused: bit must be 0..15 and on true or false");
        const int bit = static_cast<int>(body["bit"].get<std::int64_t>());
        const bool on = body["on"].get<bool>();
        // The bit is set inside ChangeStation and not worked out from a word read earlier, which
        // could undo another client's change made in between.
        image.ChangeStation(static_cast<int>(station), [&](StationState& st) {
            st.RequestBit(static_cast<int>(word), bit, on);
        });
        // The change above touches just the station, so the client's write is noted in a call of
        // its own.
        image.NoteClientWrite();
    } else {
        if (!body.contains("value") || !body["value"].is_number_integer() ||
            body["value"].get<std::int64_t>() < 0 || body["value"].get<std::int64_t>() > 0xFFFF)
            return Refusal(400, "refused: value must be 0..65535");
        // The range check above keeps this cast from losing anything: 65536 would turn into 0.
        const auto value = static_cast<std::uint16_t>(body["value"].get<std::int64_t>());
        image.Request(static_cast<int>(station), static_cast<int>(word), &value, 1);
    }
    // Says that the write was recorded; the card gets it with a later cycle.
    return {200, "application/json", "{\"ok\":true}\n"};
}

HttpServer::Limits LivePageLimits() {
    HttpServer::Limits limits;
    // With 4 streams open, 4 of the 8 workers are left for pages and writes.
    limits.threads = kMaxEventStreams + 4;
    limits.queuedConnections = 16;
    return limits;
}

// Call before the server starts. The handlers keep references to feed, image and http, so these
// must outlive the server's workers; `headers` is local and is therefore copied into its handler.
void AddLivePage(HttpServer& server, LiveFeed& feed, ProcessImage& image, const HttpConfig& http) {
    // The page loads its own script and style only, and talks to this server only.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Content-Security-Policy",
         "default-src 'none'; script-src 'self'; style-src 'self'; connect-src 'self'; "
         "img-src data:; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
        {"Referrer-Policy", "no-referrer"}};
    server.AddPage("/", [headers] {
        return HttpServer::Reply{200, "text/html; charset=utf-8", kLivePageHtml, headers};
    });
    server.AddPage("/page.js", [] {
        return HttpServer::Reply{200, "text/javascript; charset=utf-8", kLivePageScript};
    });
    server.AddPage("/page.css", [] {
        return HttpServer::Reply{200, "text/css; charset=utf-8", kLivePageStyle};
    });
    server.AddPage("/api/state", [&feed] {
        return HttpServer::Reply{200, "application/json", feed.StateJson()};
    });
    server.AddStream("/api/events", kMaxEventStreams,
                     [&feed](const HttpServer::StreamWriter& write) { feed.Stream(write); });
    server.AddAction("/api/write", [&image, &http](const HttpServer::Request& request) {
        return WriteFromPage(image, http, request);
    });
}

}  // namespace gateway
