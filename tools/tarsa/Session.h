// One process holding the library open: a single command, or a whole `run` script or
// `shell`. The library keeps its station table, configured mask and output shadow per
// process, so the session remembers what its commands did to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "StationPresence.h"
#include "Tool.h"
#include "TracedCard.h"

namespace tarsa::tool {

class Session {
  public:
    explicit Session(Options options);

    Options& options() { return options_; }
    // The card, opened with at least `access`. A session that needs to write after a
    // read-only command opens the card again, writable and claimed; nothing was written
    // by then, so nothing of the library's state is lost.
    TracedCard& card(TracedCard::Access access);
    // Brings the bus up (the standard or the extended bring-up) and lets it settle;
    // `bringUp()` keeps the presence the standard bring-up found, or after the extended
    // one what the library's presence test of each station then reads.
    int BringUp(bool extended);
    // Brings the bus up unless this process already did (commands that set stations up
    // call this; `up` itself always brings it up).
    int EnsureBusUp();
    bool busUp() const { return bringUp_.kind != BringUpRecord::Kind::None; }
    const BringUpRecord& bringUp() const { return bringUp_; }
    // The window now runs something else (the word-register bus): no bring-up holds.
    void ForgetBringUp() { bringUp_ = BringUpRecord{}; }

    // Output words this process wrote through the library: the library's output shadow
    // holds them, so a single-bit write keeps the word's other bits.
    bool ShadowKnown(int station, int word) const { return shadowKnown_[station * 4 + word]; }
    void MarkShadow(int station, int word) { shadowKnown_[station * 4 + word] = true; }
    void ForgetShadow() { shadowKnown_.fill(false); }

    // The library calls of the command running now, for -v and --json.
    std::vector<std::string>& calls() { return calls_; }
    void Trace(const std::string& line);

  private:
    Options options_;
    std::vector<std::string> calls_;  // before card_: closing the card traces a call
    TracedCard card_;
    BringUpRecord bringUp_;
    std::array<bool, 64> shadowKnown_{};
};

// Station numbers, words and bits as the commands take them.
int ParseStation(const std::string& text);

}  // namespace tarsa::tool
