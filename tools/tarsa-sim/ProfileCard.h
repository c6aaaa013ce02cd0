// A profile put onto the simulated card: the knobs set once before the card runs, and
// the input words and faults that follow the card's clock, applied between its steps.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "CardModel.h"
#include "Profile.h"

namespace tarsa::simtool {

class ProfileCard {
  public:
    ProfileCard(const Profile& profile, sim::CardModel& card);

    // Sets the input words and faults that are due at the card's present time, and
    // takes what the report needs out of the card's access log, which it then empties:
    // a card that serves for hours keeps no log of every access.
    void Tick();

    // What the card saw, for the user: the handshake, then per profile station its
    // control byte, lengths, first output words and downloads. With `function`, the
    // heading names the card ("What the card 0000:04:00.0 saw").
    void Report(std::FILE* out, const std::string& function = {}) const;

  private:
    const Profile& profile_;
    sim::CardModel& card_;
    // Where each profile station stands in its fault schedule.
    enum class Presence {
        OnTheBus,
        Away,          // stopped answering
        BackNotSetUp,  // answers again, sends no inputs until an enable is written
        Back,          // set up again; on the bus for good
    };
    std::vector<Presence> presence_;
    // Per profile station: module-list requests seen, and until when the input bytes
    // hold the station's answer to the last one.
    std::vector<int> listRequests_;
    std::vector<uint64_t> listHeldUntilMs_;
    // The first few handshake writes of each window, for the report.
    struct Handshakes {
        std::vector<uint16_t> first;
        size_t seen = 0;
        void Add(uint16_t value);
        void Print(std::FILE* out) const;
    };
    Handshakes handshakes_;
    Handshakes ehmiHandshakes_;
};

}  // namespace tarsa::simtool
