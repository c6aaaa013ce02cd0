#include "StationPresence.h"

#include <chrono>
#include <thread>

#include "Card.h"
#include "Session.h"
#include "StationView.h"
#include "Tool.h"
#include "WindowMap.h"

namespace tarsa::tool {

namespace {

// How long the bring-up leaves a station enabled before it reads the flag byte.
constexpr auto kPresenceSettle = std::chrono::milliseconds(4);

}  // namespace

bool FlagSaysAnswers(uint8_t flag) {
    return (flag & window::kNotAnswering) == 0;
}

uint8_t TestPresence(Card& card, int station) {
    const auto st = static_cast<int16_t>(station);
    card.EnableStation(st, 1);
    std::this_thread::sleep_for(kPresenceSettle);
    const auto flag = static_cast<uint8_t>(card.ReadStationFlag(st));
    card.EnableStation(st, 0);
    return flag;
}

std::array<uint8_t, 16> SweepPresence(Card& card) {
    std::array<uint8_t, 16> flags{};
    for (int s = 0; s < 16; ++s) flags[s] = TestPresence(card, s);
    return flags;
}

Presence StationPresence(Session& session, Card& card, int station) {
    const StationBytes bytes = ReadStation(card, station);
    Presence p;
    p.station = station;
    p.enabled = bytes.enabled();
    p.flag = bytes.flag();
    const BringUpRecord& bringUp = session.bringUp();
    if (p.enabled) {
        p.toldBy = "flag byte";
    } else if (bringUp.kind != BringUpRecord::Kind::None) {
        p.flag = bringUp.flag[station];
        p.toldBy = "bring-up";
    } else if (bytes.inputLength() == 0 && bytes.outputLength() == 0) {
        p.flag = TestPresence(card, station);
        p.toldBy = "presence test";
    } else {
        p.toldBy = "flag byte of a disabled station";
    }
    p.answers = FlagSaysAnswers(p.flag);
    return p;
}

nlohmann::json PresenceJson(const Presence& p) {
    return {{"station", p.station},
            {"answers", p.answers},
            {"flag", p.flag},
            {"enabled", p.enabled},
            {"told_by", p.toldBy}};
}

std::string DoesNotAnswer(int station) {
    return "station " + std::to_string(station) + " does not answer";
}

Presence WarnUnlessAnswering(Outcome& out, Session& session, Card& card, int station) {
    const Presence p = StationPresence(session, card, station);
    out.data["presence"] = PresenceJson(p);
    if (!p.answers) out.warnings.push_back(DoesNotAnswer(station) + "; written anyway");
    return p;
}

}  // namespace tarsa::tool
