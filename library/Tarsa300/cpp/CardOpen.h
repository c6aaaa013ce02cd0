// What the C++ interface keeps for one Card, and the steps of its open and of its
// station-list load, shared by the interface's source files.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "CardState.h"
#include "Tarsa300.hpp"

namespace tarsa300 {

struct Card::State {
    tarsa::CardState card{};
    std::string address;    // the function opened, "0000:03:00.0"; empty when attached
    uint32_t location = 0;  // its bus location (PackPciLocation), for the eHMI window
    bool readOnly = false;  // mapped read-only: every writing operation gives 41
};

// A record as a Card's starts: empty, with the access observer tests gave.
std::unique_ptr<Card::State> NewState();
// Tests: the observer every Card record made from now on gets (the seam that routes
// its window accesses to simulated cards); null, as in every program, to stop.
void SetRecordObserver(tarsa::board::AccessObserver* observer);

// "dddd:bb:dd.f", or "bb:dd.f" in domain 0 (as lspci writes it), in hex, as its packed
// location (PackPciLocation); false when it is no such address.
bool ParsePciAddress(const std::string& text, uint32_t& location);

// Opens a card as Card::open says; throws as it says.
std::unique_ptr<Card::State> OpenState(const OpenOptions& options);

// The whole setup from a station list on `card`, as KQ_LoadExtConfig: throws its
// failures, returns what it read.
StationListReport LoadStationList(tarsa::CardState& card, const std::filesystem::path& path);

}  // namespace tarsa300
