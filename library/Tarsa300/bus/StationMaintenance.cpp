// Looking after running stations: status byte, CPU stop pulse, alarm clear.
#include "Tarsa300.h"
#include "board/StationBytes.h"
#include "platform/Platform.h"

using namespace tarsa;
using namespace tarsa::layout::station;

namespace {
constexpr uint32_t kCpuStopPulseMs = 30;
constexpr int kAlarmClearAttempts = 10;
constexpr uint32_t kAlarmPulseMs = 50;   // byte 499 held at 1
constexpr uint32_t kAlarmAnswerMs = 20;  // after the pulse, before the answer is read
}  // namespace

extern "C" {

TARSA300_API int16_t KQ_GetStsExtMdl(uint16_t* status, int16_t station) {
    if (status == nullptr) return TARSA_ERR_ARGUMENT;
    *status = 0;
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    uint8_t flag = 0;
    // A status of 0 reads as a healthy station, so a failed read must not report 0.
    if (board::ReadStationByte(station, kStationFlag, flag) != TARSA_OK) return TARSA_ERR_NO_WINDOW;
    *status = flag;
    return TARSA_OK;
}

TARSA300_API int16_t CFG_CPUStop(int16_t station) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    uint8_t cpu = 0;
    if (board::ReadStationByte(station, kCpuControl, cpu) != TARSA_OK) return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(station, kCpuControl, cpu & ~kCpuRunBits) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    platform::SleepMs(kCpuStopPulseMs);
    if (board::WriteStationByte(station, kCpuControl, cpu | kCpuRunBits) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

TARSA300_API int16_t CFG_ClearStationAlarm(int16_t station) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (board::WriteStationByte(station, kDownloadHandshake, kNoDownload) != TARSA_OK ||
        board::WriteStationByte(station, kDownloadCommand, 0) != TARSA_OK ||
        board::WriteStationByte(station, kDownloadControl, 0) != TARSA_OK ||
        board::WriteStationByte(station, kDownloadSequence, 0) != TARSA_OK ||
        board::WriteStationByte(station, kAlarmAux, 0) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    for (int attempt = 0; attempt < kAlarmClearAttempts; ++attempt) {
        if (board::WriteStationByte(station, kDownloadCommand, kCommandAlarmClear) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        platform::SleepMs(kAlarmPulseMs);
        if (board::WriteStationByte(station, kDownloadCommand, 0) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        platform::SleepMs(kAlarmAnswerMs);
        uint8_t error = 0;
        if (board::ReadStationByte(station, kErrorFlag, error) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (error & kErrorReported) continue;
        uint8_t status = 0;
        if (board::ReadStationByte(station, kResponseStatus, status) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        const uint8_t handshake = (status & kStatusParametersAccepted) ? 0x00 : kNoDownload;
        return board::WriteStationByte(station, kDownloadHandshake, handshake) == TARSA_OK
                   ? TARSA_OK
                   : TARSA_ERR_ACCESS;
    }
    return board::WriteStationByte(station, kDownloadHandshake, kNoDownload) == TARSA_OK
               ? TARSA_OK
               : TARSA_ERR_ACCESS;
}

}  // extern "C"
