// The gateway's process image: what the cycle last read from every configured station,
// and the output words the clients asked for. The cycle is the only part that touches
// the card; the Modbus and MQTT sides read and change this image under its lock, and the
// cycle carries the changed output words to the card at its next turn.
#pragma once

#include <array>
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
    StationWords inputs{};     // as last read
    bool inputsValid = false;  // at least one read succeeded
    StationWords requested{};  // what the clients asked for (a read returns these)
    StationWords onCard{};     // what the cycle last wrote to the card
    std::uint8_t dirty = 0;    // bit k: word k was asked for and not yet written
    std::uint8_t flag = 0;     // station flag byte as last read
    bool answering = false;    // the flag byte's "does not answer" bit is clear
    int readErrors = 0;        // reads of inputs or flag that failed, in a row
};

struct CycleFigures {
    std::uint64_t cycles = 0;
    std::uint64_t overruns = 0;    // cycles that took longer than the period
    std::int64_t lastCycleUs = 0;  // duration of the last cycle's card work
    std::int64_t longestCycleUs = 0;
    std::int64_t periodSumUs = 0;  // start-to-start times of the cycles, added up
    std::uint64_t periodCount = 0;
    std::int64_t worstPeriodUs = 0;
    std::uint64_t wordsWritten = 0;  // output words carried to the card
    std::uint64_t writeErrors = 0;
    bool watchdogTripped = false;  // outputs at the safe state since the last client write
};

class ProcessImage {
  public:
    std::mutex mutex;
    std::array<StationState, kStations> stations;
    CycleFigures figures;
    int periodMs = 0;
    Clock::time_point lastClientWrite = Clock::now();

    // Records the output words [start, start + count) of a station as a client's request.
    // Call with the lock held; the caller has checked the range against the shape.
    void Request(int station, int start, const std::uint16_t* words, int count) {
        StationState& s = stations[static_cast<std::size_t>(station)];
        for (int k = 0; k < count; ++k) {
            const auto i = static_cast<std::size_t>(start + k);
            s.requested[i] = words[k];
            if (s.requested[i] != s.onCard[i]) {
                s.dirty = static_cast<std::uint8_t>(s.dirty | (1u << i));
            } else {
                s.dirty = static_cast<std::uint8_t>(s.dirty & ~(1u << i));
            }
        }
        lastClientWrite = Clock::now();
        figures.watchdogTripped = false;
    }
};

}  // namespace gateway
