// What the C++ interface keeps for one Card, how its operations report their errors,
// and the steps of its open and of its station-list load, shared by the interface's
// source files.
#pragma once

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "CardState.h"
#include "Tarsa300.hpp"

namespace tarsa300 {

struct Card::Opened {
    tarsa::CardState card{};
    std::string address;    // the function opened, "0000:03:00.0"; empty when attached
    uint32_t location = 0;  // its bus location (PackPciLocation), for the eHMI window
    bool readOnly = false;  // mapped read-only: every writing operation gives TARSA_ERR_READ_ONLY
};

// Each operation names itself once, at its top, by its own name (`__func__`: the
// method's name as the C++ interface spells it). Every error it throws starts with that
// name, and the checks of its arguments go through it.
struct Card::Operation {
    const char* name;

    [[noreturn]] void Fail(int result) const {
        throw std::system_error(make_error_code(result), name);
    }
    [[noreturn]] void Fail(int result, const std::string& detail) const {
        throw std::system_error(make_error_code(result), std::string(name) + ": " + detail);
    }
    void Check(int result) const {
        if (result != TARSA_OK) Fail(result);
    }

    // A value for a parameter of type T of the internal operation; TARSA_ERR_ARGUMENT when
    // it does not fit.
    template <typename T>
    T Narrow(long long value) const {
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            Fail(TARSA_ERR_ARGUMENT);
        return static_cast<T>(value);
    }
    int16_t S16(int value) const { return Narrow<int16_t>(value); }
    uint16_t U16(int value) const { return Narrow<uint16_t>(value); }
    template <typename T>
    T Count(std::size_t size) const {
        return Narrow<T>(static_cast<long long>(size));
    }
};

// A record as a Card's starts: empty, with the access observer tests gave.
std::unique_ptr<Card::Opened> NewOpened();
// Tests: the observer every Card record made from now on gets (the seam that routes
// its window accesses to simulated cards); null, as in every program, to stop.
void SetRecordObserver(tarsa::board::AccessObserver* observer);

// An address parse_pci_address reads, as its packed location (PackPciLocation); false
// when it is no such address.
bool ParsePciAddress(const std::string& text, uint32_t& location);

// Opens a card as Card::open says; throws as it says.
std::unique_ptr<Card::Opened> Open(const Card::Operation& op, const OpenOptions& options);

// The whole setup from a station list on `card`, as KQ_LoadExtConfig: throws its
// failures, returns what it read.
StationListReport LoadStationList(const Card::Operation& op, tarsa::CardState& card,
                                  const std::filesystem::path& path);

}  // namespace tarsa300
