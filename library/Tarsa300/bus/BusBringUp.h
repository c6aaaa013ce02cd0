// First-generation bus bring-up of a card, on its DeviceWindow or, for the eHMI
// variant, on its eHMI window.
#pragma once

#include <cstdint>

#include "CardState.h"

namespace tarsa::bus {

// What a bring-up does beyond disabling every station and the 0x55/0xAA handshake,
// both of which it always does on its window.
struct BringUpForm {
    board::WindowId window;
    // Each station's length bytes zeroed while it is disabled, before the handshake
    // (the eHMI variant); otherwise station by station after it, with the presence test.
    bool zeroLengthsBeforeHandshake;
    // After the handshake, station by station: mailbox toggle and baud code reset, the
    // presence test, and at the end the mailbox window recorded. Also decides whether
    // the bring-up resets the presence flags first.
    bool presenceTest;
};

constexpr BringUpForm kStandardBringUp{board::WindowId::Device, false, true};

// The presence test of one station: enabled for the settling time, its flag byte read,
// disabled again. The card polls only an enabled station; one that answers clears bit 1
// of its flag byte. The enable writes' failures are ignored, as the bring-up ignores
// them: TARSA_OK with the flag byte, or the read's failure.
int16_t TestStationPresence(const board::Window& window, uint32_t station, uint8_t& flag);
constexpr bool FlagSaysPresent(uint8_t flag) {
    return (flag & layout::station::kNotAnsweringBit) == 0;
}
// The same test of a station that is set up in nothing, outside the bring-up: refused
// (TARSA_ERR_ARGUMENT, nothing written) when the station is enabled or has input or output
// lengths, since the test would take a working station off the bus; TARSA_ERR_ACCESS when
// one of its bytes cannot be read or written.
int16_t TestIdleStationPresence(const board::Window& window, uint32_t station, uint8_t& flag);

// Output lengths (and, with the presence test, presence flags) cleared, every station
// disabled, the handshake, configuredMask cleared, then what the form adds. TARSA_OK,
// TARSA_ERR_ACCESS or TARSA_ERR_TIMEOUT (the card never ready).
int16_t BringUp(CardState& card, const BringUpForm& form);

// The standard bring-up: all stations disabled, the 0x55/0xAA handshake, a presence
// test of every station, the StationTable reset; records the mailbox window. Results as
// BringUp's.
inline int16_t BusInitial(CardState& card) {
    return BringUp(card, kStandardBringUp);
}
// The extended bring-up: every station's download handshake byte reset, disabled, its
// lengths zeroed and its CPU run bits set, then the handshake. Results as BringUp's.
int16_t BusInitialEx(CardState& card);

}  // namespace tarsa::bus
