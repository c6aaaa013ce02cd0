// Whether a station answers on the bus: the one rule that `up`, `io watch` and every
// command that writes to a station go by, and the warning a write gives when it goes to
// a station that does not answer.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace tarsa::tool {

class Card;
class Session;
struct Outcome;

// The card sets bit 1 of a station's flag byte (255) while it gets no answer from the
// station. It polls only enabled stations: a disabled one reads "does not answer"
// whatever is fitted, which is why the bring-up enables each station before it looks.
bool FlagSaysAnswers(uint8_t flag);

// The bring-up's presence test of one station, as the library runs it: enabled for
// 4 ms, the flag byte read, disabled again. Returns the flag byte.
uint8_t TestPresence(Card& card, int station);

// What a bring-up in this process found: the flag byte each station showed when the
// tool repeated the presence test right after it (every station disabled with no
// lengths), for `up`'s table and after the extended bring-up, which tests none. What
// the library itself recorded is Card::StationPresent.
struct BringUpRecord {
    enum class Kind { None, Standard, Extended };
    Kind kind = Kind::None;
    std::array<uint8_t, 16> flag{};  // the flag byte each station showed at the test
    bool answered(int station) const { return FlagSaysAnswers(flag[station]); }
};

// Runs the presence test on all 16 stations.
std::array<uint8_t, 16> SweepPresence(Card& card);

struct Presence {
    int station = 0;
    bool answers = false;
    uint8_t flag = 0;
    bool enabled = false;
    // What told: "flag byte" (an enabled station: the card polls it now), "bring-up"
    // (a disabled station, tested by this process's bring-up), "presence test" (a
    // disabled station with no lengths, tested now: nothing to exchange, so the test
    // changes nothing), or "flag byte of a disabled station" (the test would start an
    // exchange: the flag byte alone, which reads "does not answer").
    std::string toldBy;
};

// The rule. Reads the station's bytes; may run the presence test (see `toldBy`), so
// the card must be open for writing. RunError when the window cannot be read.
Presence StationPresence(Session& session, Card& card, int station);
nlohmann::json PresenceJson(const Presence& p);

// The presence of a station about to be written, in the outcome's data ("presence"),
// and unless it answers the warning "station N does not answer; written anyway".
Presence WarnUnlessAnswering(Outcome& out, Session& session, Card& card, int station);

std::string DoesNotAnswer(int station);  // "station N does not answer"

}  // namespace tarsa::tool
