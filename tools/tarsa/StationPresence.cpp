#include "StationPresence.h"

#include "Session.h"
#include "StationView.h"
#include "Tool.h"
#include "TracedCard.h"
#include "WindowMap.h"

namespace tarsa::tool {

bool FlagSaysAnswers(uint8_t flag) {
    return (flag & window::kNotAnswering) == 0;
}

Presence StationPresence(Session& session, TracedCard& card, int station) {
    const StationBytes bytes = ReadStation(card, station);
    Presence p;
    p.station = station;
    p.enabled = bytes.enabled();
    p.flag = bytes.flag();
    p.answers = FlagSaysAnswers(p.flag);
    const BringUpRecord& bringUp = session.bringUp();
    tarsa300::PresenceTest found;
    if (p.enabled) {
        p.toldBy = "flag byte";
    } else if (bringUp.kind != BringUpRecord::Kind::None) {
        p.flag = bringUp.flag(station);
        p.answers = bringUp.answered(station);
        p.toldBy = "bring-up";
    } else if (bytes.inputLength() == 0 && bytes.outputLength() == 0 &&
               !card.test_presence(station, found).failed()) {
        p.flag = found.flag;
        p.answers = found.present;
        p.toldBy = "presence test";
    } else {
        p.toldBy = "flag byte of a disabled station";
    }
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

Presence WarnUnlessAnswering(Outcome& out, Session& session, TracedCard& card, int station) {
    const Presence p = StationPresence(session, card, station);
    out.data["presence"] = PresenceJson(p);
    if (!p.answers) out.warnings.push_back(DoesNotAnswer(station) + "; written anyway");
    return p;
}

}  // namespace tarsa::tool
