// The parameter download handshake with a station's firmware: open the station for a
// download, offer one parameter block at a time, commit (or end) the download.
// Stations are 0..15; callers check the range.
#pragma once

#include <cstdint>

#include "CardState.h"
#include "modules/ParameterBlock.h"

namespace tarsa::download {

// Download bytes 496..499 back to "no download". 0 or -1.
int16_t ResetStationMailbox(CardState& card, int32_t station);
// Every station's download bytes reset, each station enabled for 3 ms and left
// disabled. 0 or -1.
int16_t ResetAllStationMailboxes(CardState& card);
// 0, -1, 16 (refused) or 31 (station flag never cleared).
int16_t OpenParameterSession(CardState& card, int32_t station);
// Offers one block; `last` non-zero marks the final block. 0, -1, 10 or 11..27.
int16_t TransferBlock(CardState& card, const modules::ParameterBlock& block, int32_t station,
                      int16_t last);
// code 0 completes the download; any other code ends it without waiting for the
// station and is returned. 0, -1, 4, 10 or 11..27.
int16_t CommitParameters(CardState& card, int32_t station, int16_t code);
// How long a block's acknowledgement (the block-received bit with the sequence echo) is
// waited for, and how an error the station reports meanwhile is read.
struct AcknowledgePoll {
    uint32_t maxPolls;  // polls after the first, 1 ms apart
    // The error flag is read once more before the code, and a flag cleared by then
    // gives 11; otherwise the code is read at once.
    bool rereadsErrorFlag;
};
constexpr AcknowledgePoll kBlockAcknowledge{2000, false};       // a parameter block
constexpr AcknowledgePoll kModuleListAcknowledge{15000, true};  // the module-list request

// Polls the station until it acknowledges the block carrying the session's sequence
// number: 0, -1, 10 (time-out) or the station's error 11..27.
int16_t AwaitBlockAcknowledge(CardState& card, int32_t station, const AcknowledgePoll& poll);

// 0 when the station reports no error, else its error mapped to 11..27; -1 on a
// failed read.
int16_t MapStationError(CardState& card, int32_t station);
// For a station whose error flag was seen set: its mapped error, or 11 when the flag
// had cleared by the time the code was read.
int16_t ReportedStationError(CardState& card, int32_t station);
// The station's error code mapped to 11..27 (11 for a code not in the table); -1 on a
// failed read.
int16_t ReadStationErrorCode(CardState& card, int32_t station);

}  // namespace tarsa::download
