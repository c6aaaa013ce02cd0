// The parameter download handshake with a station's firmware: open the station for a
// download, offer one parameter block at a time, commit (or end) the download.
// Stations are 0..15; callers check the range.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "modules/ParameterBlock.h"

namespace tarsa::download {

// Download bytes 496..499 back to "no download". TARSA_OK or TARSA_ERR_ACCESS.
int16_t ResetStationMailbox(CardState& card, int32_t station);
// Every station's download bytes reset, each station enabled for 3 ms and left
// disabled. TARSA_OK or TARSA_ERR_ACCESS.
int16_t ResetAllStationMailboxes(CardState& card);
// TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_STATION_REFUSED or TARSA_ERR_FLAG_NOT_CLEAR (the
// station flag byte never cleared).
int16_t OpenParameterSession(CardState& card, int32_t station);
// Offers one block; `last` non-zero marks the final block. TARSA_OK, TARSA_ERR_ACCESS,
// TARSA_ERR_TIMEOUT or a station's error (TARSA_ERR_STATION_FIRST..TARSA_ERR_STATION_LAST).
int16_t TransferBlock(CardState& card, const modules::ParameterBlock& block, int32_t station,
                      int16_t last);
// code 0 completes the download; any other code ends it without waiting for the
// station and is returned. TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_BYTE_SUM,
// TARSA_ERR_TIMEOUT or a station's error.
int16_t CommitParameters(CardState& card, int32_t station, int16_t code);
// How long a block's acknowledgement (the block-received bit with the sequence echo) is
// waited for, and how an error the station reports meanwhile is read.
struct AcknowledgePoll {
    uint32_t maxPolls;  // polls after the first, 1 ms apart
    // The error flag is read once more before the code, and a flag cleared by then
    // gives TARSA_ERR_STATION_11; otherwise the code is read at once.
    bool rereadsErrorFlag;
};
constexpr AcknowledgePoll kBlockAcknowledge{2000, false};       // a parameter block
constexpr AcknowledgePoll kModuleListAcknowledge{15000, true};  // the module-list request

// Polls the station until it acknowledges the block carrying the session's sequence
// number: TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_TIMEOUT or the station's error.
int16_t AwaitBlockAcknowledge(CardState& card, int32_t station, const AcknowledgePoll& poll);

// TARSA_OK when the station reports no error, else its error mapped to a station error
// (TARSA_ERR_STATION_FIRST..TARSA_ERR_STATION_LAST); TARSA_ERR_ACCESS on a failed read.
int16_t MapStationError(CardState& card, int32_t station);
// For a station whose error flag was seen set: its mapped error, or TARSA_ERR_STATION_11
// when the flag had cleared by the time the code was read.
int16_t ReportedStationError(CardState& card, int32_t station);
// The station's error code mapped to a station error (TARSA_ERR_STATION_11 for a code
// not in the table); TARSA_ERR_ACCESS on a failed read.
int16_t ReadStationErrorCode(CardState& card, int32_t station);

}  // namespace tarsa::download
