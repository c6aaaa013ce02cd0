// How long each call may take on the virtual clock, worked out from its waits and the
// bounds of its polls, and the result codes each may give (as documented beside its
// declaration). The fault-schedule test and the hostile-card fuzz target hold every call
// to them.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "Tarsa300.h"

namespace tarsa::bounds {

// 100 ready polls, 16 disables, the two handshake bytes, 16 presence tests of 8 ms.
constexpr uint64_t kBringUpMs = 100 + 16 + 2 + 16 * 8;
// The open: the bring-up and the 100 ms settling wait.
constexpr uint64_t kOpenMs = kBringUpMs + 100;
// Per station: the download byte, 3 ms, the disable, two lengths, the CPU byte; then the
// ready polls and the handshake.
constexpr uint64_t kBringUpExMs = 16 * (1 + 3 + 1 + 2 + 1) + 100 + 2;
// Per station at most three bytes and the enable (setup), or four (finish, reset).
constexpr uint64_t kStationSetupMs = 3;
constexpr uint64_t kFinishMs = 16 * 4;
// Sixteen stations set up, the finish.
constexpr uint64_t kLoadMs = 16 * kStationSetupMs + kFinishMs;
// Ten attempts of a 50 ms pulse and a 20 ms answer time, with their writes.
constexpr uint64_t kAlarmClearMs = 5 + 10 * (1 + 50 + 1 + 20) + 1;
// The first open after a finish resets every station (4 bytes, a 3 ms enable pulse),
// then the station's own bytes, 20 ms settling and the alarm clear.
constexpr uint64_t kDownloadOpenMs = 16 * (4 + 1 + 3 + 1) + 7 + 20 + kAlarmClearMs + 4;
// A block of at most 240 bytes, 2000 polls for the acknowledgement, its control writes;
// the commit: two 100 ms pauses, 60000 polls for the acceptance, 100 ms, the block area
// cleared, the byte counts.
constexpr uint64_t kDownloadMs =
    kDownloadOpenMs + 240 + 1 + 2001 + 5 + 1 + 100 + 1 + 100 + 60001 + 1 + 100 + 240 + 2;
// The module list request, 15000 polls, the end of the download, 100 ms.
constexpr uint64_t kScanMs = kDownloadOpenMs + 2 + 15001 + 3 + 100;
// Scan: the count register, 64 ID registers, the run register, 1 ms each; stop and
// clear them again; the count; per module at most two pauses; run.
constexpr uint64_t kBusInitial301Ms = 1 + 64 + 1 + 1 + 64 + 1 + 2 * 64 + 1;
constexpr uint64_t kBusScan301Ms = 1 + 64 + 1 + 1 + 64;
// A mailbox exchange: the request, then 20 polls 1 ms apart for the answer.
constexpr uint64_t kMailboxExchangeMs = 20;
// The channel commit: the start request, then 500 status reads, each an exchange and
// 1 ms.
constexpr uint64_t kChannelCommitMs = kMailboxExchangeMs + 500 * (kMailboxExchangeMs + 1);
// eHMI bring-up: 16 disables, 32 lengths, the handshake, 100 ready polls; 100 ms.
constexpr uint64_t kEhmiOpenMs = 16 + 32 + 2 + 100 + 100;

// The codes a call may give: those listed and, for a download, any error a station
// reports (TARSA_ERR_STATION_FIRST to TARSA_ERR_STATION_LAST).
struct Codes {
    std::initializer_list<int> listed;
    bool stationErrors = false;
};
inline constexpr Codes kBringUpCodes{{TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_TIMEOUT}};
inline constexpr Codes kDownloadCodes{
    {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_NOT_FOUND, TARSA_ERR_NULL_BLOCK, TARSA_ERR_BYTE_SUM,
     TARSA_ERR_ARGUMENT, TARSA_ERR_TIMEOUT, TARSA_ERR_FLAG_NOT_CLEAR},
    true};
inline constexpr Codes kScanCodes{
    {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_ARGUMENT, TARSA_ERR_TIMEOUT, TARSA_ERR_FLAG_NOT_CLEAR},
    true};

inline bool OneOf(int code, const Codes& codes) {
    if (codes.stationErrors && code >= TARSA_ERR_STATION_FIRST && code <= TARSA_ERR_STATION_LAST)
        return true;
    for (int c : codes.listed)
        if (c == code) return true;
    return false;
}

}  // namespace tarsa::bounds
