// tarsa-sim replay: what it serves for a recording, what it tells the program (the
// library's TARSA300_REPLAY settings) and what it makes of the program's report: the
// divergence told, both sides as VCD for `tarsa-sim trace --diff`, the exit status.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Profile.h"
#include "Recording.h"

namespace tarsa::simtool {

// The exit status of a replay that diverged (the library's, for a program it ends).
constexpr int kExitDiverged = 3;

struct ReplayRequest {
    std::string file;  // the recording
    bool continueOnDivergence = false;
    std::vector<std::string> ignoreOffsets;  // each a list of ranges
    double timingSlackMs = -1;               // below 0: the library's default
    std::string diffDirectory = ".";         // where both sides go as VCD
};

// Reads the recording and chooses the profiles of the cards to serve: one per card the
// recording opened (by its address, in the order it first opened it), `given` when the
// user named profiles (one per card, of the recorded card's device id), else the default
// profile as that card. False with a message in `error` (a usage error).
bool PrepareReplay(const ReplayRequest& request, const std::vector<Profile>& given,
                   recording::Contents& recording, std::vector<Profile>& profiles,
                   std::string& error);

// The settings the program's library replays with, its report going to `reportPath`.
void SetReplayEnvironment(const ReplayRequest& request, const std::string& reportPath);

// What the program's run gave: prints the divergence (or that there was none) on `out`,
// writes both sides as VCD, and returns the exit status: kExitDiverged for a divergence
// (but with continue: the program's), else the program's `programStatus`.
int FinishReplay(const ReplayRequest& request, const recording::Contents& recording,
                 const std::string& reportPath, int programStatus, const std::string& version,
                 std::FILE* out);

}  // namespace tarsa::simtool
