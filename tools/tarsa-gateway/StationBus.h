// The bus's stations as the cycle reaches them, and the card they hang on: the process
// words and the station flag byte of one station, whether the card is alive, and the
// ways back after a card or a station went away. The claimed card (ClaimedCard) gives
// them through the library. While the cycle's thread runs, every call is its own; before
// it starts and after it stopped, the main thread's. A failed call throws
// std::system_error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gateway {

// Whether the card is alive, as the library tells it.
struct CardCondition {
    bool ready = false;    // its ready register reads 1
    bool present = false;  // the system still finds it (a simulated card: its server runs)
    bool alive() const { return ready && present; }
    // What is wrong, for the log.
    std::string Why() const {
        if (!present) return "the card is gone (the system no longer finds it behind its mapping)";
        if (!ready) return "its ready register reads 0";
        return "it is up";
    }
};

class StationBus {
  public:
    virtual ~StationBus() = default;
    // Input words [start, start + count) of a station (reads are not paced).
    virtual void ReadInputs(int station, int start, std::uint16_t* words, int count) = 0;
    // Output words [start, start + count): 1 ms per byte written, and the update byte.
    virtual void WriteOutputs(int station, int start, const std::uint16_t* words, int count) = 0;
    // The station flag byte; bit 1 set: the station does not answer.
    virtual std::uint8_t StationFlag(int station) = 0;

    // One unpaced read of the ready register, and what the system knows of the card.
    virtual CardCondition Condition() = 0;
    // Closes the card and opens it again as at the start: the bus brought up and the
    // station list loaded, stepDone() called after each of the two steps (the watchdog's
    // ping). Throws when the card cannot be opened or brought up.
    virtual void Reopen(const std::function<void()>& stepDone) = 0;
    // Sets one station up again as the station list says, after it came back: taken
    // out of the exchange, then its lengths and control byte with the enable bit.
    virtual void SetUpStation(int station) = 0;
};

}  // namespace gateway
