// The parameter download handshake. Every access is a single paced byte; the
// download control byte (496) is changed in the session's shadow first, then written.
#include "download/ParameterDownload.h"

#include "Tarsa300.h"
#include "board/StationBytes.h"
#include "bus/StationMaintenance.h"
#include "download/StationErrors.h"
#include "platform/Platform.h"

namespace tarsa::download {

using namespace tarsa::layout::station;

namespace {

// Time each station stays enabled during a reset of all stations; with 16 stations the pulses
// alone take at least 48 ms.
constexpr uint32_t kEnablePulseMs = 3;
constexpr uint32_t kOpenSettleMs = 20;
// The flag wait is limited by a number of reads and not by time, because no sleep separates them.
constexpr int kFlagReads = 28;
// Counted in 1 ms sleeps, so the station has at least a minute to accept its parameters.
constexpr uint32_t kAcceptancePolls = 60000;
constexpr uint32_t kCommitPauseMs = 100;
constexpr uint16_t kMaxStationBytes = kDataAreaSize;
constexpr uint16_t kMinInputBytes = 16;

// Sends the whole shadow byte without reading the station first. Callers change the shadow before
// calling, so after a failed write the shadow already holds the new bits.
bool PutControl(const CardState& card, int32_t station) {
    return board::WriteStationByte(DeviceWindow(card), station, kDownloadControl,
                                   card.download.controlShadow) == TARSA_OK;
}

}  // namespace

// The writes stop at the first failure, leaving the later bytes as they were. The session's shadow
// and sequence in the card record are not touched here; OpenParameterSession replaces them itself.
int16_t ResetStationMailbox(CardState& card, int32_t station) {
    const board::Window window = DeviceWindow(card);
    if (board::WriteStationByte(window, station, kDownloadControl, 0) != TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadSequence, 0) != TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadHandshake, kNoDownload) != TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadCommand, 0) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

// Works through the stations in order and stops at the first failed access. Every station it gets
// through ends up disabled, including one that was running before the call.
int16_t ResetAllStationMailboxes(CardState& card) {
    const board::Window window = DeviceWindow(card);
    for (uint32_t s = 0; s < layout::kStationCount; ++s) {
        const int32_t station = static_cast<int32_t>(s);
        if (ResetStationMailbox(card, station) != TARSA_OK) return TARSA_ERR_ACCESS;
        // The enable pulse comes after the mailbox bytes are cleared, so the station is not
        // enabled with leftovers of an earlier download.
        if (board::SetEnableBit(window, station, true) != TARSA_OK) return TARSA_ERR_ACCESS;
        platform::SleepMs(kEnablePulseMs);
        if (board::SetEnableBit(window, station, false) != TARSA_OK) return TARSA_ERR_ACCESS;
    }
    return TARSA_OK;
}

// Prepares the download bytes, enables the station, waits for its flag to clear, checks for a
// refusal and only then opens the handshake. After success TransferBlock can offer the first
// block.
int16_t OpenParameterSession(CardState& card, int32_t station) {
    const board::Window window = DeviceWindow(card);
    // Once per round of downloads (until the next configuration finish).
    if (!card.download.stationsReset)
        ResetAllStationMailboxes(card);  // best effort: the open's own writes below decide
    // The recorded output length stays 0 until CommitParameters stores the new one, so a download
    // that fails leaves no old length behind.
    card.stationTable.outputLength[station] = 0;
    // A fresh session restarts the control shadow, the sequence number and the byte counts, so
    // nothing carries over from the previous station.
    card.download = DownloadSession{};
    // Replacing the session also replaced this flag. It has to be set again, or the next open
    // could reset every station, including those already downloaded.
    card.download.stationsReset = true;
    board::WriteStationByte(window, station, kDownloadCommand, kCommandDownloadStart);
    if (board::WriteStationByte(window, station, kDownloadHandshake, kNoDownload) != TARSA_OK ||
        !PutControl(card, station) ||
        board::WriteStationByte(window, station, kDownloadSequence, card.download.sequence) !=
            TARSA_OK ||
        board::WriteStationByte(window, station, kInputLength, kCountsDuringDownload) != TARSA_OK ||
        board::WriteStationByte(window, station, kOutputLength, kCountsDuringDownload) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    // Enabled only now, with the start command, sequence and length bytes already written, so the
    // station finds them in place.
    if (board::SetEnableBit(window, station, true) != TARSA_OK) return TARSA_ERR_ACCESS;
    platform::SleepMs(kOpenSettleMs);

    // The station clears its flag once it is ready for parameters; polled back to back.
    bool flagClear = false;
    for (int read = 0; read < kFlagReads && !flagClear; ++read) {
        uint8_t flag = 0;
        if (board::ReadStationByte(window, station, kStationFlag, flag) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        flagClear = flag == 0;
    }
    if (!flagClear) return TARSA_ERR_FLAG_NOT_CLEAR;

    // The refusal is checked while the handshake still reads kNoDownload, so a refused station
    // never sees the download opened.
    uint8_t status = 0;
    if (board::ReadStationByte(window, station, kDownloadStatus, status) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if (status == kDownloadRefused) return TARSA_ERR_STATION_REFUSED;

    bus::ClearStationAlarm(card, static_cast<int16_t>(station));

    auto& shadow = card.download.controlShadow;
    shadow = static_cast<uint8_t>(shadow & ~kControlLastBlock);
    if (!PutControl(card, station) ||
        board::WriteStationByte(window, station, kDownloadSequence, card.download.sequence) !=
            TARSA_OK ||
        board::WriteStationByte(window, station, kDownloadHandshake, kHandshakeOpen) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    // The open bit is raised only after the handshake byte says open. The same write clears the
    // block-ready bit, since no block has been loaded yet.
    shadow = static_cast<uint8_t>((shadow & ~kControlBlockReady) | kControlDownloadOpen);
    if (!PutControl(card, station)) return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

// Copies the block, raises block-ready, waits for the acknowledgement, then lowers block-ready and
// moves the sequence on. It needs a session opened by OpenParameterSession. If the wait fails,
// block-ready stays set and the sequence does not advance.
int16_t TransferBlock(CardState& card, const modules::ParameterBlock& block, int32_t station,
                      int16_t last) {
    const board::Window window = DeviceWindow(card);
    // Never past the output data area: beyond it lie the download control bytes.
    uint32_t length = block.bytes[modules::block::kLength];
    if (length > kDataAreaSize) length = kDataAreaSize;
    // The copy starts at byte 0 of the block, so the length byte counts from there and not from
    // the first parameter after it.
    for (uint32_t j = 0; j < length; ++j)
        if (board::WriteStationByte(window, station, kOutputData + j, block.bytes[j]) != TARSA_OK)
            return TARSA_ERR_ACCESS;

    // Block-ready goes up only after the last data byte is written; raised earlier, the station
    // could take a half-written block.
    auto& shadow = card.download.controlShadow;
    shadow = static_cast<uint8_t>(shadow | kControlBlockReady);
    if (!PutControl(card, station)) return TARSA_ERR_ACCESS;

    if (const int16_t rc = AwaitBlockAcknowledge(card, station, kBlockAcknowledge)) return rc;

    // The final block is closed in steps, each a separate write while block-ready is still up:
    // last-block is set, then the open bit is cleared, and below block-ready falls.
    if (last != 0) {
        shadow = static_cast<uint8_t>(shadow | kControlLastBlock);
        if (!PutControl(card, station)) return TARSA_ERR_ACCESS;
        shadow = static_cast<uint8_t>(shadow & ~kControlDownloadOpen);
        if (!PutControl(card, station)) return TARSA_ERR_ACCESS;
    }
    shadow = static_cast<uint8_t>(shadow & ~kControlBlockReady);
    if (!PutControl(card, station)) return TARSA_ERR_ACCESS;
    // The number moves on only after the block is acknowledged. A block sent under 4 needs echo 4,
    // then 5 is written, so an old echo of 4 cannot acknowledge the next block.
    ++card.download.sequence;
    if (board::WriteStationByte(window, station, kDownloadSequence, card.download.sequence) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    return TARSA_OK;
}

// Closes the handshake, waits for the station's verdict, clears the output area and then puts the
// real byte counts in place of the download ones.
int16_t CommitParameters(CardState& card, int32_t station, int16_t code) {
    const board::Window window = DeviceWindow(card);
    auto& shadow = card.download.controlShadow;
    shadow = static_cast<uint8_t>(shadow & ~kControlDownloadOpen);
    if (!PutControl(card, station)) return TARSA_ERR_ACCESS;
    platform::SleepMs(kCommitPauseMs);
    if (board::WriteStationByte(window, station, kDownloadHandshake, kNoDownload) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    platform::SleepMs(kCommitPauseMs);
    // Tested only after the handshake is withdrawn, so a failed download is closed on the station
    // too. A failed access in the steps above is returned instead of the code.
    if (code != 0) return code;

    // Acceptance is tested before the error flag, so it wins when both are set.
    for (uint32_t polls = 0;;) {
        uint8_t status = 0;
        if (board::ReadStationByte(window, station, kResponseStatus, status) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if (status & kStatusParametersAccepted) break;
        uint8_t error = 0;
        if (board::ReadStationByte(window, station, kErrorFlag, error) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if (error & kErrorReported) {
            return ReportedStationError(card, station);
        }
        platform::SleepMs(1);
        if (++polls > kAcceptancePolls) return TARSA_ERR_TIMEOUT;
    }

    // Replaces the whole control byte instead of changing one bit, which also drops the last-block
    // bit.
    shadow = kControlAcceptanceSeen;
    if (!PutControl(card, station)) return TARSA_ERR_ACCESS;
    platform::SleepMs(kCommitPauseMs);
    // The blocks travelled through the output data area. It is zeroed before the real output
    // length is written, so parameter bytes are not left there as output values.
    for (uint32_t j = 0; j < kDataAreaSize; ++j)
        if (board::WriteStationByte(window, station, kOutputData + j, 0) != TARSA_OK)
            return TARSA_ERR_ACCESS;

    if (card.download.inputBytes > kMaxStationBytes || card.download.outputBytes > kMaxStationBytes)
        return TARSA_ERR_BYTE_SUM;
    // A station always exchanges at least 16 input bytes.
    if (card.download.inputBytes < kMinInputBytes) card.download.inputBytes = kMinInputBytes;
    card.stationTable.outputLength[station] = card.download.outputBytes;
    if (board::WriteStationByte(window, station, kInputLength,
                                static_cast<uint8_t>(card.download.inputBytes)) != TARSA_OK ||
        board::WriteStationByte(window, station, kOutputLength,
                                static_cast<uint8_t>(card.download.outputBytes)) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    // Set last, after every write has succeeded; station 3 sets 0x0008.
    card.stationTable.configuredMask |= static_cast<uint16_t>(1U << station);
    return TARSA_OK;
}

// Needs both the received bit and the matching echo, because the bit alone could still belong to
// an earlier block. Acknowledgement is tested before the error flag in each round.
int16_t AwaitBlockAcknowledge(CardState& card, int32_t station, const AcknowledgePoll& poll) {
    const board::Window window = DeviceWindow(card);
    for (uint32_t polls = 0;;) {
        uint8_t status = 0, echo = 0;
        if (board::ReadStationByte(window, station, kResponseStatus, status) != TARSA_OK ||
            board::ReadStationByte(window, station, kSequenceEcho, echo) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if ((status & kStatusBlockReceived) && echo == card.download.sequence) return TARSA_OK;
        uint8_t flag = 0;
        if (board::ReadStationByte(window, station, kErrorFlag, flag) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        if (flag & kErrorReported)
            return poll.rereadsErrorFlag ? ReportedStationError(card, station)
                                         : ReadStationErrorCode(card, station);
        platform::SleepMs(1);
        // The first poll is not counted against the limit: with maxPolls 2000 the time-out comes
        // after the 2001st unsuccessful poll.
        if (++polls > poll.maxPolls) return TARSA_ERR_TIMEOUT;
    }
}

int16_t MapStationError(CardState& card, int32_t station) {
    uint8_t flag = 0;
    if (board::ReadStationByte(DeviceWindow(card), station, kErrorFlag, flag) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    if ((flag & kErrorReported) == 0) return TARSA_OK;
    return ReadStationErrorCode(card, station);
}

// The error byte is matched as a whole value, not bit by bit: 0x81 gives the result of its own
// row, not those of 0x80 or 0x01. A value such as 0x03 has no row and gives kUnlistedStationError.
int16_t ReadStationErrorCode(CardState& card, int32_t station) {
    const board::Window window = DeviceWindow(card);
    uint8_t code = 0;
    if (board::ReadStationByte(window, station, kErrorCode, code) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    for (const auto& row : kStationErrors)
        if (row.errorByte == code) return row.result;
    return kUnlistedStationError;
}

// MapStationError returns 0 when the flag has cleared meanwhile. The caller has already seen an
// error, so that 0 must not pass as success; a failed read is passed on unchanged.
int16_t ReportedStationError(CardState& card, int32_t station) {
    const int16_t mapped = MapStationError(card, station);
    return mapped != 0 ? mapped : kUnlistedStationError;
}

}  // namespace tarsa::download
