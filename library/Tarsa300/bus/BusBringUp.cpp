// First-generation bus bring-up: all stations disabled, the 0x55/0xAA handshake with
// the card firmware, and (standard form) a presence test of every station.
#include "bus/BusBringUp.h"

#include "Tarsa300.h"
#include "board/CardDiscovery.h"
#include "board/StationBytes.h"
#include "platform/Platform.h"

using namespace tarsa::layout::station;

namespace tarsa::bus {

namespace {
constexpr int kReadyPolls = 100;
constexpr uint32_t kPresenceSettleMs = 4;
constexpr uint32_t kDownloadResetPauseMs = 3;

void ClearLengths(StationTable& table, bool presence) {
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        table.outputLength[s] = 0;
        if (presence) table.present[s] = 0;
        if (presence) table.presenceFlag[s] = 0;
    }
    if (presence) table.presenceTested = 0;
}

// Reads the ready register once: -1 on failure, else whether it reads 1 (and, in
// `value`, what it read).
int16_t ReadCardReady(const board::Window& window, bool& ready, uint8_t* value = nullptr) {
    uint8_t read = 0;
    if (board::WindowReadByte(window, layout::kCardReady, read) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    ready = read == layout::kCardReadyValue;
    if (value != nullptr) *value = read;
    return TARSA_OK;
}

// A card that is not on the bus, or whose function decodes no memory accesses, reads
// all ones (a master abort): its ready register reads 0xFF, which the firmware never
// writes, and so does the handshake register the host just wrote. The bring-up's
// result stays what it is; the debug line says why.
constexpr uint8_t kMasterAbort = 0xFF;

void SayIfNoAnswer(const board::Window& window, uint8_t lastReady) {
    uint8_t handshake = 0;
    if (lastReady != kMasterAbort ||
        board::WindowReadByte(window, layout::kHandshake, handshake) != TARSA_OK ||
        handshake != kMasterAbort)
        return;
    platform::DebugPrint(
        "tarsa300: the card does not answer on the bus: its ready and handshake registers "
        "read 0xff\n");
}

// Request, wait for the card (at most `polls` reads, 1 ms apart), confirm.
int16_t Handshake(const board::Window& window, bool ready, int polls) {
    if (board::WindowWriteByte(window, layout::kHandshake, layout::kHandshakeRequest) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    uint8_t lastReady = 0;
    for (int poll = 0; poll < polls; ++poll) {
        if (ReadCardReady(window, ready, &lastReady) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (ready) break;
        platform::SleepMs(1);
    }
    if (!ready) {
        SayIfNoAnswer(window, lastReady);
        return TARSA_ERR_TIMEOUT;
    }
    if (board::WindowWriteByte(window, layout::kHandshake, layout::kHandshakeConfirm) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t ZeroLengthBytes(const board::Window& window, uint32_t s) {
    if (board::WriteStationByte(window, s, kInputLength, 0) != TARSA_OK) return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(window, s, kOutputLength, 0) != TARSA_OK) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}
}  // namespace

int16_t TestStationPresence(const board::Window& window, uint32_t station, uint8_t& flag) {
    board::SetEnableBit(window, station, true);
    platform::SleepMs(kPresenceSettleMs);
    const int16_t read = board::ReadStationByte(window, station, kStationFlag, flag);
    board::SetEnableBit(window, station, false);
    return read;
}

int16_t TestIdleStationPresence(const board::Window& window, uint32_t station, uint8_t& flag) {
    uint8_t control = 0, input = 0, output = 0;
    if (board::ReadStationByte(window, station, kControl, control) != TARSA_OK ||
        board::ReadStationByte(window, station, kInputLength, input) != TARSA_OK ||
        board::ReadStationByte(window, station, kOutputLength, output) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if ((control & kEnableBit) != 0 || input != 0 || output != 0) return TARSA_ERR_ARGUMENT;
    if (TestStationPresence(window, station, flag) != TARSA_OK) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t BringUp(CardState& card, const BringUpForm& form) {
    const board::Window window = board::View(card.windowBases, form.window);
    StationTable& table = card.stationTable;
    ClearLengths(table, form.presenceTest);
    bool ready = false;
    if (ReadCardReady(window, ready) != TARSA_OK) return TARSA_ERR_ACCESS;
    const int polls = ready ? 0 : kReadyPolls;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        board::SetEnableBit(window, s, false);
        if (form.zeroLengthsBeforeHandshake && ZeroLengthBytes(window, s) != TARSA_OK)
            return TARSA_ERR_ACCESS;
    }
    if (const int16_t rc = Handshake(window, ready, polls)) return rc;

    table.configuredMask = 0;
    if (!form.presenceTest) return TARSA_OK;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        // 0xFF makes the next mailbox request carry toggle 0.
        table.mailboxToggle[s] = 0xFF;
        table.baudCode[s] = 0;
        if (ZeroLengthBytes(window, s) != TARSA_OK) return TARSA_ERR_ACCESS;
        uint8_t flag = 0;
        if (TestStationPresence(window, s, flag) == TARSA_OK) {
            table.presenceTested = static_cast<uint16_t>(table.presenceTested | (1U << s));
            table.presenceFlag[s] = flag;
            if (FlagSaysPresent(flag)) table.present[s] = 1;
        }
    }
    board::CacheMailboxBase(card.windowBases);
    return TARSA_OK;
}

int16_t BusInitialEx(CardState& card) {
    const board::Window window = DeviceWindow(card);
    ClearLengths(card.stationTable, true);
    bool ready = false;
    if (ReadCardReady(window, ready) != TARSA_OK) return TARSA_ERR_ACCESS;
    const int polls = ready ? 0 : kReadyPolls;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (board::WriteStationByte(window, s, kDownloadHandshake, kNoDownload) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        platform::SleepMs(kDownloadResetPauseMs);
        board::SetEnableBit(window, s, false);
        if (ZeroLengthBytes(window, s) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (board::WriteStationByte(window, s, kCpuControl, kCpuRun) != TARSA_OK)
            return TARSA_ERR_ACCESS;
    }
    if (const int16_t rc = Handshake(window, ready, polls)) return rc;
    card.stationTable.configuredMask = 0;
    return TARSA_OK;
}

}  // namespace tarsa::bus
