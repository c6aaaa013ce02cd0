// Whether a station answers on the bus: the one rule that `up`, `io watch` and every
// command that writes to a station go by, and the warning a write gives when it goes to
// a station that does not answer.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "Tarsa300.hpp"

namespace tarsa::tool {

class TracedCard;
class Session;
struct Outcome;

// The card sets bit 1 of a station's flag byte (255) while it gets no answer from the
// station. It polls only enabled stations: a disabled one reads "does not answer"
// whatever is fitted, which is why the bring-up enables each station before it looks.
bool FlagSaysAnswers(uint8_t flag);

// What a bring-up in this process found of each station, for `up`'s table and the rule
// below: after the standard bring-up, what its own presence test read; after the
// extended bring-up, which tests none, what the library's presence test read of each
// station right after it (every station then disabled with no lengths). What the
// library itself takes as present is TracedCard::station_present.
struct BringUpRecord {
    enum class Kind { None, Standard, Extended };
    Kind kind = Kind::None;
    std::array<tarsa300::PresenceTest, 16> found{};
    bool answered(int station) const { return found[station].present; }
    uint8_t flag(int station) const { return found[station].flag; }
};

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
Presence StationPresence(Session& session, TracedCard& card, int station);
nlohmann::json PresenceJson(const Presence& p);

// The presence of a station about to be written, in the outcome's data ("presence"),
// and unless it answers the warning "station N does not answer; written anyway".
Presence WarnUnlessAnswering(Outcome& out, Session& session, TracedCard& card, int station);

std::string DoesNotAnswer(int station);  // "station N does not answer"

}  // namespace tarsa::tool
