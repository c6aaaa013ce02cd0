// A card's session from its open to its close, beside the mapping: the recording of its
// accesses (TARSA300_RECORD for the whole process, Card::record for one Card) and their
// replay (TARSA300_REPLAY). With none of them asked for, a session is nothing: no file,
// no thread, no allocation, and every access goes to the window as it would.
//
// The settings, read with the platform's Setting (secure_getenv on Linux) at each open:
//   TARSA300_RECORD=FILE            record every card the process opens into FILE
//   TARSA300_RECORD_MAX=BYTES       the recording's buffer (K, M, G: KiB, MiB, GiB;
//                                   default 256M); the recording stops when it is full
//   TARSA300_REPLAY=FILE            every card the process opens is FILE's card
//   TARSA300_REPLAY_REPORT=FILE     where the program's side of the replay goes
//   TARSA300_REPLAY_ON_DIVERGENCE=stop|continue
//   TARSA300_REPLAY_IGNORE_OFFSETS=RANGES
//   TARSA300_REPLAY_TIMING_SLACK_MS=MS
#pragma once

#include <cstdint>

#include "CardState.h"
#include "OpenClose.h"
#include "board/CardDiscovery.h"

namespace tarsa {

// The process replays without mapping any card: an open takes the recording's card
// (OpenReplayedCard) instead of asking the loader.
bool ReplaysUnmapped();

// For an open that the replay answers: the recorded session that `choice` stands for
// becomes the card's session, its window the replay's. False when the replay cannot be
// read or has no such session (the open then finds no card).
bool OpenReplayedCard(CardState& card, const CardChoice& choice, board::FoundCard& found);

// For an open that mapped `found`: its session begins (the replay's and the recording's
// taps, when asked for).
void BeginCardSession(CardState& card, const CardChoice& choice, const board::FoundCard& found);

// The card closes, or opens anew: its session ends, the taps go, the recordings are
// written. Nothing when no session is open.
void EndCardSession(CardState& card);

// The eHMI window of a replayed card: true when the replay answers (then `result` is
// what mapping it gave), false when the loader is to map it.
bool MapReplayedEhmi(CardState& card, int16_t& result, bool& noSecondWindow);

// Card::record: every access of `card` from now on into `path`, until StopOwnRecording
// or the close. False with a message in `error` when the file cannot be written.
bool StartOwnRecording(CardState& card, const char* path, char* error, size_t errorSize);
void StopOwnRecording(CardState& card);

// Finishes the process's recording and replay as the exit does, and forgets them, so
// that the next open reads the settings anew (tests, between runs; every card closed).
void EndProcessSessions();

}  // namespace tarsa
