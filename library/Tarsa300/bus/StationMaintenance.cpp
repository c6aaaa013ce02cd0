// Looking after running stations: status byte, CPU stop pulse, alarm clear.
#include "bus/StationMaintenance.h"

#include "Tarsa300.h"
#include "board/StationBytes.h"
#include "platform/Platform.h"

using namespace tarsa::layout::station;

namespace tarsa::bus {

namespace {
constexpr uint32_t kCpuStopPulseMs = 30;
constexpr int kAlarmClearAttempts = 10;
constexpr uint32_t kAlarmPulseMs = 50;   // byte 499 held at 1
constexpr uint32_t kAlarmAnswerMs = 20;  // after the pulse, before the answer is read
}  // namespace

int16_t GetStationStatus(CardState& card, uint16_t* status, int16_t station) {
    const board::Window window = DeviceWindow(card);
    if (status == nullptr) return TARSA_ERR_ARGUMENT;
    *status = 0;
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    uint8_t flag = 0;
    // A status of 0 reads as a healthy station, so a failed read must not report 0.
    if (board::ReadStationByte(window, station, kStationFlag, flag) != TARSA_OK)
        return TARSA_ERR_NO_WINDOW;
    *status = flag;
    return TARSA_OK;
}

int16_t CpuStop(CardState& card, int16_t station) {
    const board::Window window = DeviceWindow(card);
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    uint8_t cpu = 0;
    if (board::ReadStationByte(window, station, kCpuControl, cpu) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(window, station, kCpuControl, cpu & ~kCpuRunBits) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    platform::SleepMs(kCpuStopPulseMs);
    if (board::WriteStationByte(window, station, kCpuControl, cpu | kCpuRunBits) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t ClearStationAlarm(CardState& card, int16_t station) {
    const board::Window window = DeviceWindow(card);
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (board::WriteStationByte(window, station, kDownloadHandshake, kNoDownload) != TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadCommand, 0) != TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadControl, 0) != TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadSequence, 0) != TARSA_OK ||
        board::WriteStationByte(window, station, kAlarmAux, 0) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    for (int attempt = 0; attempt < kAlarmClearAttempts; ++attempt) {
        if (board::WriteStationByte(window, station, kDownloadCommand, kCommandAlarmClear) !=
            TARSA_OK)
            return TARSA_ERR_ACCESS;
        platform::SleepMs(kAlarmPulseMs);
        if (board::WriteStationByte(window, station, kDownloadCommand, 0) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        platform::SleepMs(kAlarmAnswerMs);
        uint8_t error = 0;
        if (board::ReadStationByte(window, station, kErrorFlag, error) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if (error & kErrorReported) continue;
        uint8_t status = 0;
        if (board::ReadStationByte(window, station, kResponseStatus, status) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        const uint8_t handshake = (status & kStatusParametersAccepted) ? 0x00 : kNoDownload;
        return board::WriteStationByte(window, station, kDownloadHandshake, handshake) == TARSA_OK
                   ? TARSA_OK
                   : TARSA_ERR_ACCESS;
    }
    return board::WriteStationByte(window, station, kDownloadHandshake, kNoDownload) == TARSA_OK
               ? TARSA_OK
               : TARSA_ERR_ACCESS;
}

}  // namespace tarsa::bus
