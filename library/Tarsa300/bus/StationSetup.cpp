// Station setup: input and output byte counts, baud rate and enable bit of each
// station, framed by a configuration start and finish.
#include "Tarsa300.h"
#include "board/StationBytes.h"
#include "bus/StationTable.h"

using namespace tarsa;
using namespace tarsa::layout::station;
using tarsa::bus::g_stationTable;

namespace {
constexpr uint32_t kMaxDataBytes = kDataAreaSize;
// Station 7 is set up even when it did not answer at the bring-up; every other such
// station is skipped. This is the interface's established behaviour, kept as it is: no
// reason for singling out station 7 is recorded, and a station 7 that comes up only
// after the bring-up gets its byte counts, baud rate and enable bit through it.
constexpr int16_t kAlwaysConfiguredStation = 7;

bool IsConfigured(uint32_t s) {
    return (g_stationTable.configuredMask >> s) & 1U;
}

// Reset path of the finishing step: every station disabled with zero lengths.
int16_t ResetAllStations(int16_t result, bool resetDownloadHandshake) {
    g_stationTable.configuredMask = 0;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        board::WriteStationByte(s, kInputLength, 0);
        board::WriteStationByte(s, kOutputLength, 0);
        board::SetEnableBit(s, false);
        if (resetDownloadHandshake) board::WriteStationByte(s, kDownloadHandshake, kNoDownload);
    }
    return result;
}

int16_t FinishConfiguration(int16_t abortCode, bool downloadStations) {
    // The next parameter download resets the download bytes of all stations again.
    g_stationTable.stationsReset = false;
    if (abortCode != 0) return ResetAllStations(abortCode, downloadStations);
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (!IsConfigured(s)) continue;
        if (board::SetEnableBit(s, true) != TARSA_OK)
            return ResetAllStations(TARSA_ERR_ACCESS, downloadStations);
        // Station parameterised by a download: its download handshake byte goes to 0.
        if (downloadStations && board::WriteStationByte(s, kDownloadHandshake, 0) != TARSA_OK)
            return ResetAllStations(TARSA_ERR_ACCESS, downloadStations);
    }
    return TARSA_OK;
}
}  // namespace

extern "C" {

TARSA300_API int16_t CFG_ConfigStart(void) {
    g_stationTable.configuredMask = 0;
    for (auto& length : g_stationTable.outputLength) length = 0;
    return TARSA_OK;
}

TARSA300_API int16_t CFG_Confige_HMI(int16_t station, int16_t inputLength, int16_t outputLength,
                                     int16_t control) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    // A station that did not answer at the bring-up is skipped silently.
    if (g_stationTable.present[station] == 0 && station != kAlwaysConfiguredStation)
        return TARSA_OK;
    uint8_t probe = 0;
    if (board::WindowReadByte(static_cast<int32_t>(layout::ProbeByte(station)), probe) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    const uint8_t controlByte = static_cast<uint8_t>(control);
    if (board::WriteStationByte(station, kInputLength, static_cast<uint8_t>(inputLength)) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(station, kOutputLength, static_cast<uint8_t>(outputLength)) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(station, kControl, controlByte | kEnableBit) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    g_stationTable.baudCode[station] = controlByte >> 1;
    g_stationTable.configuredMask |= static_cast<uint16_t>(1U << station);
    g_stationTable.outputLength[station] = static_cast<uint16_t>(outputLength);
    return TARSA_OK;
}

TARSA300_API int16_t CFG_Confige_Baudrate(int16_t station, int16_t baudBits) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    uint8_t control = 0;
    if (board::ReadStationByte(station, kControl, control) != TARSA_OK) return TARSA_ERR_ACCESS;
    control = static_cast<uint8_t>((control & ~kBaudMask) | static_cast<uint8_t>(baudBits));
    if (board::WriteStationByte(station, kControl, control) != TARSA_OK) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

TARSA300_API int16_t CFG_EnableStation(int16_t station, int16_t enable) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (board::SetEnableBit(station, enable != 0) != TARSA_OK) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

TARSA300_API uint16_t CFG_ReadStationFlag(int16_t station) {
    if (!layout::IsStation(station)) return 0;
    uint8_t flag = 0;
    if (board::ReadStationByte(station, kStationFlag, flag) != TARSA_OK) return 0;
    return flag;
}

TARSA300_API int16_t CFG_AllOutputReset(void) {
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (!IsConfigured(s)) continue;
        if (g_stationTable.outputLength[s] > kMaxDataBytes)
            g_stationTable.outputLength[s] = kMaxDataBytes;
        for (uint32_t i = 0; i < g_stationTable.outputLength[s]; ++i)
            if (board::WriteStationByte(s, kOutputData + i, 0) != TARSA_OK) return TARSA_ERR_ACCESS;
    }
    return TARSA_OK;
}

TARSA300_API int16_t CFG_AllConfigFinish(int16_t abortCode) {
    return FinishConfiguration(abortCode, false);
}

TARSA300_API int16_t CFG_AllConfigFinishEx(int16_t abortCode) {
    return FinishConfiguration(abortCode, true);
}

}  // extern "C"
