// Station setup: input and output byte counts, baud rate and enable bit of each
// station, framed by a configuration start and finish.
#include "bus/StationSetup.h"

#include "Tarsa300.h"
#include "board/StationBytes.h"

using namespace tarsa::layout::station;

namespace tarsa::bus {

namespace {
constexpr uint32_t kMaxDataBytes = kDataAreaSize;
// Station 7 is set up even when it did not answer at the bring-up; every other such
// station is skipped. This is the interface's established behaviour, kept as it is: no
// reason for singling out station 7 is recorded, and a station 7 that comes up only
// after the bring-up gets its byte counts, baud rate and enable bit through it.
constexpr int16_t kAlwaysConfiguredStation = 7;

bool IsConfigured(const StationTable& table, uint32_t s) {
    return (table.configuredMask >> s) & 1U;
}

// Reset path of the finishing step: every station disabled with zero lengths.
int16_t ResetAllStations(CardState& card, int16_t result, bool resetDownloadHandshake) {
    const board::Window window = DeviceWindow(card);
    card.stationTable.configuredMask = 0;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        board::WriteStationByte(window, s, kInputLength, 0);
        board::WriteStationByte(window, s, kOutputLength, 0);
        board::SetEnableBit(window, s, false);
        if (resetDownloadHandshake)
            board::WriteStationByte(window, s, kDownloadHandshake, kNoDownload);
    }
    return result;
}
}  // namespace

int16_t FinishConfiguration(CardState& card, int16_t abortCode, bool downloadStations) {
    const board::Window window = DeviceWindow(card);
    // The finish ends the round of downloads: the next parameter download resets the
    // download bytes of all stations again.
    card.download.stationsReset = false;
    if (abortCode != 0) return ResetAllStations(card, abortCode, downloadStations);
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (!IsConfigured(card.stationTable, s)) continue;
        if (board::SetEnableBit(window, s, true) != TARSA_OK)
            return ResetAllStations(card, TARSA_ERR_ACCESS, downloadStations);
        // Station parameterised by a download: its download handshake byte goes to 0.
        if (downloadStations &&
            board::WriteStationByte(window, s, kDownloadHandshake, 0) != TARSA_OK)
            return ResetAllStations(card, TARSA_ERR_ACCESS, downloadStations);
    }
    return TARSA_OK;
}

int16_t ConfigStart(CardState& card) {
    card.stationTable.configuredMask = 0;
    for (auto& length : card.stationTable.outputLength) length = 0;
    return TARSA_OK;
}

int16_t SetUpStation(CardState& card, const StationSetupForm& form, int16_t station,
                     int16_t inputLength, int16_t outputLength, int16_t control) {
    const board::Window window = board::View(card.windowBases, form.window);
    StationTable& table = card.stationTable;
    // The station number indexes the table.
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    // A station that did not answer at the bring-up is skipped silently.
    if (form.skipsAbsentStations && table.present[station] == 0 &&
        station != kAlwaysConfiguredStation)
        return TARSA_OK;
    uint8_t probe = 0;
    if (board::WindowReadByte(window, static_cast<int32_t>(layout::ProbeByte(station)), probe) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    const uint8_t controlByte = static_cast<uint8_t>(control);
    if (board::WriteStationByte(window, station, kInputLength, static_cast<uint8_t>(inputLength)) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(window, station, kOutputLength,
                                static_cast<uint8_t>(outputLength)) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (board::WriteStationByte(window, station, kControl, controlByte | kEnableBit) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    table.baudCode[station] = controlByte >> 1;
    if (!form.recordsConfiguration) return TARSA_OK;
    table.configuredMask |= static_cast<uint16_t>(1U << station);
    table.outputLength[station] = static_cast<uint16_t>(outputLength);
    return TARSA_OK;
}

int16_t ConfigureBaudrate(CardState& card, int16_t station, int16_t baudBits) {
    const board::Window window = DeviceWindow(card);
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    uint8_t control = 0;
    if (board::ReadStationByte(window, station, kControl, control) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    control = static_cast<uint8_t>((control & ~kBaudMask) | static_cast<uint8_t>(baudBits));
    if (board::WriteStationByte(window, station, kControl, control) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t EnableStation(CardState& card, int16_t station, int16_t enable) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (board::SetEnableBit(DeviceWindow(card), station, enable != 0) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

uint16_t ReadStationFlag(CardState& card, int16_t station) {
    if (!layout::IsStation(station)) return 0;
    uint8_t flag = 0;
    if (board::ReadStationByte(DeviceWindow(card), station, kStationFlag, flag) != TARSA_OK)
        return 0;
    return flag;
}

int16_t AllOutputReset(CardState& card) {
    const board::Window window = DeviceWindow(card);
    StationTable& table = card.stationTable;
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        if (!IsConfigured(table, s)) continue;
        if (table.outputLength[s] > kMaxDataBytes) table.outputLength[s] = kMaxDataBytes;
        for (uint32_t i = 0; i < table.outputLength[s]; ++i)
            if (board::WriteStationByte(window, s, kOutputData + i, 0) != TARSA_OK)
                return TARSA_ERR_ACCESS;
    }
    return TARSA_OK;
}

}  // namespace tarsa::bus
