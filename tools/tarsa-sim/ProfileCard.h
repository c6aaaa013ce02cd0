// A profile put onto the simulated card: the knobs set once before the card runs, and
// the input words and faults that follow the card's clock, applied between its steps.
#pragma once

#include <cstdio>

#include "Profile.h"
#include "SimCard.h"

namespace tarsa::simtool {

class ProfileCard {
  public:
    ProfileCard(const Profile& profile, sim::SimCard& card);

    // Sets the input words and faults that are due at the card's present time.
    void Tick();

    // What the card saw, for the user: the handshake, then per profile station its
    // control byte, lengths, first output words and downloads.
    void Report(std::FILE* out) const;

  private:
    const Profile& profile_;
    sim::SimCard& card_;
    std::vector<bool> stopped_;
};

}  // namespace tarsa::simtool
