// The gateway's process image: what the cycle last read from every configured station,
// and the output words the clients asked for. The cycle is the only part that touches
// the card; the Modbus and MQTT sides read and change this image, and the cycle carries
// the changed output words to the card at its next turn.
//
// Each station's state has a lock of its own, held only to copy that state in or out
// (never across a socket call or a card access): the cycle and the clients of other
// stations never wait for each other, and a request on one station sees that station's
// words as one whole, never half of one client's write.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "Config.h"

namespace gateway {

using Clock = std::chrono::steady_clock;

// What the station list configured for one station.
struct StationShape {
    bool configured = false;
    int inputWords = 0;   // input words served, 0..4 (input bytes / 2, rounded up)
    int outputWords = 0;  // output words served, 0..4
};

struct StationState {
    StationShape shape;
    StationWords inputs{};             // as last read
    bool inputsValid = false;          // at least one read succeeded
    Clock::time_point inputsReadAt{};  // when `inputs` were read
    StationWords requested{};          // what the clients asked for (a read returns these)
    StationWords onCard{};             // what the cycle last wrote to the card
    std::uint8_t dirty = 0;            // bit k: word k was asked for and not yet written
    // Single bits asked for, set or cleared in the word as it stands when the cycle
    // takes them, so that clients changing different bits of one word all win.
    StationWords bitsToSet{};
    StationWords bitsToClear{};
    std::uint8_t flag = 0;  // station flag byte as last read
    // The flag byte's "does not answer" bit is clear, on a card that is up.
    bool answering = false;
    // It answered once and then stopped: when it answers again it is set up again.
    bool dropped = false;
    std::uint64_t dropouts = 0;  // times it went from answering to not answering
    int readErrors = 0;          // reads of inputs or flag that failed, in a row

    // Records the output words [start, start + count) as a client's request; the caller
    // has checked the range against the shape. Bits asked for in those words before are
    // overtaken by the later request.
    void Request(int start, const std::uint16_t* words, int count) {
        for (int k = 0; k < count; ++k) {
            const auto i = static_cast<std::size_t>(start + k);
            requested[i] = words[k];
            bitsToSet[i] = bitsToClear[i] = 0;
            MarkDirty(i);
        }
    }
    // Records one bit of output word `word` as a client's request.
    void RequestBit(int word, int bit, bool on) {
        const auto i = static_cast<std::size_t>(word);
        const auto mask = static_cast<std::uint16_t>(1u << bit);
        std::uint16_t& into = on ? bitsToSet[i] : bitsToClear[i];
        std::uint16_t& outOf = on ? bitsToClear[i] : bitsToSet[i];
        into = static_cast<std::uint16_t>(into | mask);
        outOf = static_cast<std::uint16_t>(outOf & ~mask);
    }
    // The bits asked for, applied to the requested words (the cycle does it).
    void ApplyBits() {
        for (std::size_t i = 0; i < requested.size(); ++i) {
            if ((bitsToSet[i] | bitsToClear[i]) == 0) continue;
            requested[i] =
                static_cast<std::uint16_t>((requested[i] & ~bitsToClear[i]) | bitsToSet[i]);
            bitsToSet[i] = bitsToClear[i] = 0;
            MarkDirty(i);
        }
    }

  private:
    void MarkDirty(std::size_t i) {
        if (requested[i] != onCard[i]) {
            dirty = static_cast<std::uint8_t>(dirty | (1u << i));
        } else {
            dirty = static_cast<std::uint8_t>(dirty & ~(1u << i));
        }
    }
};

// The upper bounds of the cycle-time histogram's buckets, in microseconds: from half a
// millisecond (reads only) to a second (every output of 16 stations is 144 ms).
constexpr std::array<std::int64_t, 11> kCycleBucketsUs = {
    500, 1000, 2000, 5000, 10000, 20000, 50000, 100000, 200000, 500000, 1000000};

struct CycleFigures {
    std::uint64_t cycles = 0;
    std::uint64_t overruns = 0;    // cycles that took longer than the period
    std::int64_t lastCycleUs = 0;  // duration of the last cycle's card work
    std::int64_t longestCycleUs = 0;
    std::int64_t cycleSumUs = 0;   // card work of every cycle, added up
    std::int64_t periodSumUs = 0;  // start-to-start times of the cycles, added up
    std::uint64_t periodCount = 0;
    std::int64_t worstPeriodUs = 0;
    std::uint64_t wordsWritten = 0;  // output words carried to the card
    std::uint64_t writeErrors = 0;
    // Cycles whose card work took at most kCycleBucketsUs[i] and more than the bound
    // before; the slower ones are counted in cycles only.
    std::array<std::uint64_t, kCycleBucketsUs.size()> cycleBuckets{};
};

class ProcessImage {
  public:
    // A copy of one station's state, taken whole.
    StationState Station(int station) const {
        const Unit& u = units_[static_cast<std::size_t>(station)];
        std::lock_guard<std::mutex> lock(u.mutex);
        return u.state;
    }
    // Runs change(state) on one station's state under its lock; what it returns.
    template <typename Change>
    auto ChangeStation(int station, Change&& change) {
        Unit& u = units_[static_cast<std::size_t>(station)];
        std::lock_guard<std::mutex> lock(u.mutex);
        return change(u.state);
    }
    // A client's request of output words [start, start + count): recorded, and the
    // watchdog's time starts again.
    void Request(int station, int start, const std::uint16_t* words, int count) {
        ChangeStation(station, [&](StationState& s) { s.Request(start, words, count); });
        NoteClientWrite();
    }
    void NoteClientWrite() {
        lastClientWriteNs_.store(Clock::now().time_since_epoch().count());
        watchdogTripped.store(false);
    }
    Clock::time_point lastClientWrite() const {
        return Clock::time_point(Clock::duration(lastClientWriteNs_.load()));
    }

    CycleFigures Figures() const {
        std::lock_guard<std::mutex> lock(figuresMutex_);
        return figures_;
    }
    template <typename Change>
    auto ChangeFigures(Change&& change) {
        std::lock_guard<std::mutex> lock(figuresMutex_);
        return change(figures_);
    }

    int periodMs = 0;  // set before any thread starts
    // The card is up: ready, still there, its bus brought up. While it is not, no
    // station answers.
    std::atomic<bool> cardUp{true};
    std::atomic<bool> watchdogTripped{false};  // outputs at the safe state since the last
                                               // client write

  private:
    struct Unit {
        mutable std::mutex mutex;
        StationState state;
    };
    std::array<Unit, kStations> units_;
    mutable std::mutex figuresMutex_;
    CycleFigures figures_;
    std::atomic<Clock::rep> lastClientWriteNs_{Clock::now().time_since_epoch().count()};
};

}  // namespace gateway
