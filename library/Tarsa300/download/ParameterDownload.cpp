// The parameter download handshake. Every access is a single paced byte; the
// download control byte (496) is changed in the session's shadow first, then written.
#include "download/ParameterDownload.h"

#include "Tarsa300.h"
#include "board/StationBytes.h"
#include "bus/StationTable.h"
#include "download/DownloadSession.h"
#include "download/StationErrors.h"
#include "platform/Platform.h"

namespace tarsa::download {

using namespace tarsa::layout::station;
using bus::g_stationTable;

namespace {

constexpr uint32_t kEnablePulseMs = 3;
constexpr uint32_t kOpenSettleMs = 20;
constexpr int kFlagReads = 28;
constexpr uint32_t kBlockAckPolls = 2000;
constexpr uint32_t kAcceptancePolls = 60000;
constexpr uint32_t kCommitPauseMs = 100;
constexpr uint16_t kMaxStationBytes = kDataAreaSize;
constexpr uint16_t kMinInputBytes = 16;

bool PutControl(int32_t station) {
    return board::WriteStationByte(station, kDownloadControl, g_downloadSession.controlShadow) ==
           TARSA_OK;
}

}  // namespace

int16_t ResetStationMailbox(int32_t station) {
    if (board::WriteStationByte(station, kDownloadControl, 0) != TARSA_OK ||
        board::WriteStationByte(station, kDownloadSequence, 0) != TARSA_OK ||
        board::WriteStationByte(station, kDownloadHandshake, kNoDownload) != TARSA_OK ||
        board::WriteStationByte(station, kDownloadCommand, 0) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t ResetAllStationMailboxes() {
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        const int32_t station = static_cast<int32_t>(s);
        if (ResetStationMailbox(station) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (board::SetEnableBit(station, true) != TARSA_OK) return TARSA_ERR_ACCESS;
        platform::SleepMs(kEnablePulseMs);
        if (board::SetEnableBit(station, false) != TARSA_OK) return TARSA_ERR_ACCESS;
    }
    return TARSA_OK;
}

int16_t OpenParameterSession(int32_t station) {
    if (!g_stationTable.stationsReset) {
        ResetAllStationMailboxes();  // best effort: the open's own writes below decide
        g_stationTable.stationsReset = true;
    }
    g_stationTable.outputLength[station] = 0;
    g_downloadSession = {};
    board::WriteStationByte(station, kDownloadCommand, kCommandDownloadStart);
    if (board::WriteStationByte(station, kDownloadHandshake, kNoDownload) != TARSA_OK ||
        !PutControl(station) ||
        board::WriteStationByte(station, kDownloadSequence, g_downloadSession.sequence) !=
            TARSA_OK ||
        board::WriteStationByte(station, kInputLength, kCountsDuringDownload) != TARSA_OK ||
        board::WriteStationByte(station, kOutputLength, kCountsDuringDownload) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (board::SetEnableBit(station, true) != TARSA_OK) return TARSA_ERR_ACCESS;
    platform::SleepMs(kOpenSettleMs);

    // The station clears its flag once it is ready for parameters; polled back to back.
    bool flagClear = false;
    for (int read = 0; read < kFlagReads && !flagClear; ++read) {
        uint8_t flag = 0;
        if (board::ReadStationByte(station, kStationFlag, flag) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        flagClear = flag == 0;
    }
    if (!flagClear) return TARSA_ERR_FLAG_NOT_CLEAR;

    uint8_t status = 0;
    if (board::ReadStationByte(station, kDownloadStatus, status) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (status == kDownloadRefused) return TARSA_ERR_STATION_REFUSED;

    CFG_ClearStationAlarm(static_cast<int16_t>(station));

    auto& shadow = g_downloadSession.controlShadow;
    shadow = static_cast<uint8_t>(shadow & ~kControlLastBlock);
    if (!PutControl(station) ||
        board::WriteStationByte(station, kDownloadSequence, g_downloadSession.sequence) !=
            TARSA_OK ||
        board::WriteStationByte(station, kDownloadHandshake, kHandshakeOpen) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    shadow = static_cast<uint8_t>((shadow & ~kControlBlockReady) | kControlDownloadOpen);
    if (!PutControl(station)) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t TransferBlock(const modules::ParameterBlock& block, int32_t station, int16_t last) {
    // Never past the output data area: beyond it lie the download control bytes.
    uint32_t length = block.bytes[modules::block::kLength];
    if (length > kDataAreaSize) length = kDataAreaSize;
    for (uint32_t j = 0; j < length; ++j)
        if (board::WriteStationByte(station, kOutputData + j, block.bytes[j]) != TARSA_OK)
            return TARSA_ERR_ACCESS;

    auto& shadow = g_downloadSession.controlShadow;
    shadow = static_cast<uint8_t>(shadow | kControlBlockReady);
    if (!PutControl(station)) return TARSA_ERR_ACCESS;

    for (uint32_t polls = 0;;) {
        uint8_t status = 0, echo = 0;
        if (board::ReadStationByte(station, kResponseStatus, status) != TARSA_OK ||
            board::ReadStationByte(station, kSequenceEcho, echo) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if ((status & kStatusBlockReceived) && echo == g_downloadSession.sequence) break;
        if (const int16_t error = MapStationError(station)) return error;
        platform::SleepMs(1);
        if (++polls > kBlockAckPolls) return TARSA_ERR_TIMEOUT;
    }

    if (last != 0) {
        shadow = static_cast<uint8_t>(shadow | kControlLastBlock);
        if (!PutControl(station)) return TARSA_ERR_ACCESS;
        shadow = static_cast<uint8_t>(shadow & ~kControlDownloadOpen);
        if (!PutControl(station)) return TARSA_ERR_ACCESS;
    }
    shadow = static_cast<uint8_t>(shadow & ~kControlBlockReady);
    if (!PutControl(station)) return TARSA_ERR_ACCESS;
    ++g_downloadSession.sequence;
    if (board::WriteStationByte(station, kDownloadSequence, g_downloadSession.sequence) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

int16_t CommitParameters(int32_t station, int16_t code) {
    auto& shadow = g_downloadSession.controlShadow;
    shadow = static_cast<uint8_t>(shadow & ~kControlDownloadOpen);
    if (!PutControl(station)) return TARSA_ERR_ACCESS;
    platform::SleepMs(kCommitPauseMs);
    if (board::WriteStationByte(station, kDownloadHandshake, kNoDownload) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    platform::SleepMs(kCommitPauseMs);
    if (code != 0) return code;

    for (uint32_t polls = 0;;) {
        uint8_t status = 0;
        if (board::ReadStationByte(station, kResponseStatus, status) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if (status & kStatusParametersAccepted) break;
        uint8_t error = 0;
        if (board::ReadStationByte(station, kErrorFlag, error) != TARSA_OK) return TARSA_ERR_ACCESS;
        if (error & kErrorReported) {
            return ReportedStationError(station);
        }
        platform::SleepMs(1);
        if (++polls > kAcceptancePolls) return TARSA_ERR_TIMEOUT;
    }

    shadow = kControlAcceptanceSeen;
    if (!PutControl(station)) return TARSA_ERR_ACCESS;
    platform::SleepMs(kCommitPauseMs);
    for (uint32_t j = 0; j < kDataAreaSize; ++j)
        if (board::WriteStationByte(station, kOutputData + j, 0) != TARSA_OK)
            return TARSA_ERR_ACCESS;

    if (g_downloadSession.inputBytes > kMaxStationBytes ||
        g_downloadSession.outputBytes > kMaxStationBytes)
        return TARSA_ERR_BYTE_SUM;
    // A station always exchanges at least 16 input bytes.
    if (g_downloadSession.inputBytes < kMinInputBytes)
        g_downloadSession.inputBytes = kMinInputBytes;
    g_stationTable.outputLength[station] = g_downloadSession.outputBytes;
    if (board::WriteStationByte(station, kInputLength,
                                static_cast<uint8_t>(g_downloadSession.inputBytes)) != TARSA_OK ||
        board::WriteStationByte(station, kOutputLength,
                                static_cast<uint8_t>(g_downloadSession.outputBytes)) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    g_stationTable.configuredMask |= static_cast<uint16_t>(1U << station);
    return TARSA_OK;
}

int16_t MapStationError(int32_t station) {
    uint8_t flag = 0;
    if (board::ReadStationByte(station, kErrorFlag, flag) != TARSA_OK) return TARSA_ERR_ACCESS;
    if ((flag & kErrorReported) == 0) return TARSA_OK;
    uint8_t code = 0;
    if (board::ReadStationByte(station, kErrorCode, code) != TARSA_OK) return TARSA_ERR_ACCESS;
    for (const auto& row : kStationErrors)
        if (row.errorByte == code) return row.result;
    return kUnlistedStationError;
}

int16_t ReportedStationError(int32_t station) {
    const int16_t mapped = MapStationError(station);
    return mapped != 0 ? mapped : kUnlistedStationError;
}

}  // namespace tarsa::download
