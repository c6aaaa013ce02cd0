// First-generation bus bring-up: all stations disabled, the 0x55/0xAA handshake with
// the card firmware, and (standard form) a presence test of every station.
#include "Tarsa300.h"
#include "board/CardDiscovery.h"
#include "board/StationBytes.h"
#include "bus/StationTable.h"
#include "platform/Platform.h"

using namespace tarsa;
using namespace tarsa::layout::station;

namespace tarsa::bus {

StationTable g_stationTable{};

namespace {
constexpr int kReadyPolls = 100;
constexpr uint32_t kPresenceSettleMs = 4;
constexpr uint32_t kDownloadResetPauseMs = 3;

void ClearLengthsAndPresence() {
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        g_stationTable.outputLength[s] = 0;
        g_stationTable.present[s] = 0;
    }
}

// Reads the ready register once: -1 on failure, else whether it reads 1.
int16_t ReadCardReady(bool& ready) {
    uint8_t value = 0;
    if (board::WindowReadByte(layout::kCardReady, value) != TARSA_OK) return TARSA_ERR_ACCESS;
    ready = value == layout::kCardReadyValue;
    return TARSA_OK;
}

// Request, wait for the card (at most `polls` reads, 1 ms apart), confirm.
int16_t Handshake(bool ready, int polls) {
    if (board::WindowWriteByte(layout::kHandshake, layout::kHandshakeRequest) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    for (int poll = 0; poll < polls; ++poll) {
        if (ReadCardReady(ready) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (ready) break;
        platform::SleepMs(1);
    }
    if (!ready) return TARSA_ERR_TIMEOUT;
    if (board::WindowWriteByte(layout::kHandshake, layout::kHandshakeConfirm) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t ZeroLengthBytes(uint32_t s) {
    if (board::WriteStationByte(s, kInputLength, 0) != TARSA_OK) return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(s, kOutputLength, 0) != TARSA_OK) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}
}  // namespace

}  // namespace tarsa::bus

using tarsa::bus::g_stationTable;

extern "C" {

TARSA300_API int16_t CFG_BusInitial(void) {
    bus::ClearLengthsAndPresence();
    bool ready = false;
    if (bus::ReadCardReady(ready) != TARSA_OK) return TARSA_ERR_ACCESS;
    const int polls = ready ? 0 : bus::kReadyPolls;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) board::SetEnableBit(s, false);
    if (const int16_t rc = bus::Handshake(ready, polls)) return rc;

    g_stationTable.configuredMask = 0;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        // 0xFF makes the next mailbox request carry toggle 0.
        g_stationTable.mailboxToggle[s] = 0xFF;
        g_stationTable.baudCode[s] = 0;
        if (bus::ZeroLengthBytes(s) != TARSA_OK) return TARSA_ERR_ACCESS;
        // Presence: enabled for a moment, a station that answers clears bit 1 of its flag.
        board::SetEnableBit(s, true);
        platform::SleepMs(bus::kPresenceSettleMs);
        uint8_t flag = 0;
        if (board::ReadStationByte(s, kStationFlag, flag) == TARSA_OK &&
            (flag & kNotAnsweringBit) == 0)
            g_stationTable.present[s] = 1;
        board::SetEnableBit(s, false);
    }
    board::CacheMailboxBase();
    return TARSA_OK;
}

TARSA300_API int16_t CFG_BusInitialEx(void) {
    bus::ClearLengthsAndPresence();
    bool ready = false;
    if (bus::ReadCardReady(ready) != TARSA_OK) return TARSA_ERR_ACCESS;
    const int polls = ready ? 0 : bus::kReadyPolls;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (board::WriteStationByte(s, kDownloadHandshake, kNoDownload) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        platform::SleepMs(bus::kDownloadResetPauseMs);
        board::SetEnableBit(s, false);
        if (bus::ZeroLengthBytes(s) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (board::WriteStationByte(s, kCpuControl, kCpuRun) != TARSA_OK) return TARSA_ERR_ACCESS;
    }
    if (const int16_t rc = bus::Handshake(ready, polls)) return rc;
    g_stationTable.configuredMask = 0;
    return TARSA_OK;
}

}  // extern "C"
