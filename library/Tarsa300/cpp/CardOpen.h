// What the C++ interface keeps for one Card, how its operations report their errors,
// and the steps of its open and of its station-list load, shared by the interface's
// source files.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <system_error>

#include "CardState.h"
#include "Tarsa300.hpp"
#include "WindowLayout.h"

namespace tarsa300 {

struct Card::Opened {
    tarsa::CardState card{};
    std::string address;    // the function opened, "0000:03:00.0"; empty when attached
    uint32_t location = 0;  // its bus location (PackPciLocation), for the eHMI window
    bool readOnly = false;  // mapped read-only: every writing operation gives TARSA_ERR_READ_ONLY
    // The process that opened it. A forked child inherits the record with the window
    // mapped, but not the claim (the Linux loader closes the child's copy of the claim's
    // descriptor): the child may not write the card through it.
    pid_t owner = 0;
};

// Each operation names itself once, at its top, by its own name (`__func__`: the
// method's name as the C++ interface spells it), and names its arguments as it checks
// them. Every error it throws starts with that name, followed by what went wrong with
// an argument ("set_output_word: station 16 is outside 0..15") or by the arguments it
// worked on ("station_modules: station 2"); the code is the library's result.
struct Card::Operation {
    const char* name;
    // The arguments named so far, "station 2, index 1": what its errors are about.
    mutable std::string arguments{};

    [[noreturn]] void Fail(int result) const {
        throw std::system_error(make_error_code(result),
                                arguments.empty() ? std::string(name) : name + (": " + arguments));
    }
    [[noreturn]] void Fail(int result, const std::string& detail) const {
        throw std::system_error(make_error_code(result), std::string(name) + ": " + detail);
    }
    void Check(int result) const {
        if (result != TARSA_OK) Fail(result);
    }

    // Names an argument for the errors that follow.
    void Name(const char* what, long long value) const {
        if (!arguments.empty()) arguments += ", ";
        arguments += std::string(what) + " " + std::to_string(value);
    }
    // A value for a parameter of type T of the internal operation; TARSA_ERR_ARGUMENT when
    // it does not fit, naming it.
    template <typename T>
    T Narrow(const char* what, long long value) const {
        Name(what, value);
        if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
            Fail(TARSA_ERR_ARGUMENT,
                 std::string(what) + " " + std::to_string(value) + " is outside " +
                     std::to_string(static_cast<long long>(std::numeric_limits<T>::min())) + ".." +
                     std::to_string(static_cast<long long>(std::numeric_limits<T>::max())));
        return static_cast<T>(value);
    }
    int16_t S16(const char* what, int value) const { return Narrow<int16_t>(what, value); }
    uint16_t U16(const char* what, int value) const { return Narrow<uint16_t>(what, value); }
    template <typename T>
    T Count(const char* what, std::size_t size) const {
        return Narrow<T>(what, static_cast<long long>(size));
    }
    // One of `count` numbered things from 0: a word index, a bit, a channel.
    int16_t Numbered(const char* what, int value, uint32_t count) const {
        Name(what, value);
        if (value < 0 || static_cast<uint32_t>(value) >= count)
            Fail(TARSA_ERR_ARGUMENT, std::string(what) + " " + std::to_string(value) +
                                         " is outside 0.." + std::to_string(count - 1));
        return static_cast<int16_t>(value);
    }
    // A station of the first-generation bus, 0..15.
    int16_t Station(int station) const {
        return Numbered("station", station, tarsa::layout::kStationCount);
    }
    // `size` process words from word `first` of a station's `count`.
    int16_t WordCount(int16_t first, std::size_t size, uint32_t count) const {
        if (size == 0) Fail(TARSA_ERR_ARGUMENT, "no words");
        if (size > count - static_cast<uint32_t>(first))
            Fail(TARSA_ERR_ARGUMENT, "words " + std::to_string(first) + ".." +
                                         std::to_string(first + static_cast<long long>(size) - 1) +
                                         " run past word " + std::to_string(count - 1));
        Name("words", static_cast<long long>(size));
        return static_cast<int16_t>(size);
    }
    // One of the four baud codes, refused before any access: a station's control bits
    // hold no other. (Defined beside the baud table; hidden, as Card's nested types'
    // members would otherwise be exported with Card.)
    [[gnu::visibility("hidden")]] uint8_t BaudCode(Baud baud) const;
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
