// The eHMI variant of the first-generation bus on its own window: a bring-up that
// disables and zeroes every station before the 0x55/0xAA handshake, and station setup.
// It keeps no table of its own: it shares the StationTable with the DeviceWindow bus.
#include "Tarsa300.h"
#include "board/PacedAccess.h"
#include "board/WindowLayout.h"
#include "ehmi/Ehmi.h"
#include "platform/Platform.h"

using namespace tarsa::layout::station;

namespace tarsa::ehmi {

namespace {

constexpr int kReadyPolls = 100;

int32_t EhmiStationByte(uint32_t station, uint32_t byte) {
    return static_cast<int32_t>(layout::StationBase(station) + byte);
}

bool PutByte(const board::Window& window, uint32_t station, uint32_t byte, uint8_t value) {
    return board::WindowWriteByte(window, EhmiStationByte(station, byte), value) == TARSA_OK;
}

// Reads the card ready register once: false when the read fails.
bool ReadCardReady(const board::Window& window, bool& ready) {
    uint8_t value = 0;
    if (board::WindowReadByte(window, layout::kCardReady, value) != TARSA_OK) return false;
    ready = value == layout::kCardReadyValue;
    return true;
}

void DisableStation(const board::Window& window, uint32_t station) {
    uint8_t control = 0;
    board::WindowReadByte(window, EhmiStationByte(station, kControl), control);
    PutByte(window, station, kControl, static_cast<uint8_t>(control & ~kEnableBit));
}

}  // namespace

int16_t BusInitialEhmi(CardState& card) {
    const board::Window window = EhmiWindow(card);
    for (auto& length : card.stationTable.outputLength) length = 0;
    bool ready = false;
    if (!ReadCardReady(window, ready)) return TARSA_ERR_ACCESS;
    const int polls = ready ? 0 : kReadyPolls;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        DisableStation(window, s);
        if (!PutByte(window, s, kInputLength, 0) || !PutByte(window, s, kOutputLength, 0))
            return TARSA_ERR_ACCESS;
    }
    if (board::WindowWriteByte(window, layout::kHandshake, layout::kHandshakeRequest) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    for (int poll = 0; poll < polls; ++poll) {
        if (!ReadCardReady(window, ready)) return TARSA_ERR_ACCESS;
        if (ready) break;
        platform::SleepMs(1);
    }
    if (!ready) return TARSA_ERR_TIMEOUT;
    if (board::WindowWriteByte(window, layout::kHandshake, layout::kHandshakeConfirm) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    card.stationTable.configuredMask = 0;
    return TARSA_OK;
}

int16_t ConfigureEhmiStation(CardState& card, int16_t station, int16_t inputLength,
                             int16_t outputLength, int16_t control) {
    const board::Window window = EhmiWindow(card);
    // The station number indexes baudCode.
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    const uint32_t s = static_cast<uint32_t>(station);
    uint8_t probe = 0;
    if (board::WindowReadByte(window, static_cast<int32_t>(layout::ProbeByte(s)), probe) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    const uint8_t controlByte = static_cast<uint8_t>(control);
    if (!PutByte(window, s, kInputLength, static_cast<uint8_t>(inputLength)))
        return TARSA_ERR_ACCESS;
    if (!PutByte(window, s, kOutputLength, static_cast<uint8_t>(outputLength)))
        return TARSA_ERR_ACCESS;
    if (!PutByte(window, s, kControl, static_cast<uint8_t>(controlByte | kEnableBit)))
        return TARSA_ERR_ACCESS;
    // The station runs enabled at once; there is no finishing step and no configured bit.
    card.stationTable.baudCode[s] = static_cast<uint8_t>(controlByte >> 1);
    return TARSA_OK;
}

}  // namespace tarsa::ehmi
