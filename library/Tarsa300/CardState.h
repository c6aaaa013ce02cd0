// Everything the library keeps for one card, in one record.
//
// Every internal operation is given the record of the card it works on, and reaches
// nothing else but the platform's process-wide settings (the sysfs root, the debug
// sink). The 53 C exports work on the default instance (DefaultCard()). Another owner,
// such as a C++ object standing for one card, keeps a record of its own: it opens a
// card into it with OpenCard (discovery, mapping and bring-up, as the C open does, but
// on its own record) and calls every internal operation on it, also from another
// thread than the default instance's user. Calls on one record are serialised by its
// user; two records share nothing.
#pragma once

#include <cstdint>

#include "Recording.h"
#include "board/DeviceMemory.h"
#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "config/IniReaderState.h"
#include "download/DownloadSession.h"
#include "io/OutputShadow.h"
#include "platform/Platform.h"

namespace tarsa {

namespace board {
class RecordingTap;
class ReplayTap;
}  // namespace board

// What a card's accesses go through besides its observer while it is open, each tap in
// front of the next in windowBases.observer (CardSession.h).
struct SessionTaps {
    board::ReplayTap* replay;      // TARSA300_REPLAY: stands for the card, innermost
    board::RecordingTap* process;  // TARSA300_RECORD
    board::RecordingTap* own;      // Card::record, outermost
    recording::CardRecord card;    // the card of the session (device 0: a caller's window)
};

struct CardState {
    board::WindowBases windowBases;        // the DeviceWindow and eHMI window bases
    platform::PciMapping mapping;          // the loader's mapping of the DeviceWindow, if any
    platform::PciMapping ehmiMapping;      // the loader's mapping of the eHMI window, if any
    bus::StationTable stationTable;        // presence, lengths, baud codes, mailbox toggles
    io::OutputShadow outputShadow;         // digital output words last written
    download::DownloadSession download;    // the parameter download in progress
    config::IniReaderState iniReader;      // the INI reader's line and open file
    SessionTaps taps;                      // the recording and the replay of the session
    board::OperationInProgress operation;  // the C export or Card operation in progress
};

inline board::Window DeviceWindow(const CardState& card) {
    return board::View(card.windowBases, board::WindowId::Device);
}
inline board::Window EhmiWindow(const CardState& card) {
    return board::View(card.windowBases, board::WindowId::Ehmi);
}

// The C export or tarsa300::Card operation `name` begins on `card` (a recording marks it
// at its first access).
inline void BeginOperation(CardState& card, const char* name) {
    card.operation.name = name;
    ++card.operation.count;
}

namespace detail {
extern CardState* g_defaultCard;
}  // namespace detail

// The record the C exports work on: zero (no window, no stations) when the library
// is loaded. Inline: every export asks for it first.
inline CardState& DefaultCard() {
    return *detail::g_defaultCard;
}
// Makes `card` the default instance and returns the one it replaces. Tests install a
// fresh record for a run and put the one they found back afterwards.
CardState* InstallDefaultCard(CardState* card);

}  // namespace tarsa
