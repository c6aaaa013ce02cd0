// A static timing diagram of a stretch of a Value Change Dump, drawn as SVG: signal
// names on the left, one row per signal with a box per value (hex), a time axis in ms.
// For READMEs and bug reports; plain SVG 1.1, no script, no external resources.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "VcdReader.h"

namespace tarsa::trace {

struct DiagramOptions {
    double fromMs = -1;  // below 0: from the first time stamp
    double toMs = -1;    // below 0: to the last time stamp
    // Comma-separated patterns on the dotted names: globs (st02.dl_*), or regular
    // expressions written /.../. Rows come in pattern order. Empty: every signal that
    // changes within the stretch, one row per identifier code.
    std::string signals;
    double plotWidth = 960;  // pixels for the time axis
    std::string title;
};

// Indices into dump.variables of the rows to draw; `error` names a bad pattern.
bool SelectSignals(const VcdDump& dump, const DiagramOptions& options, std::vector<size_t>& rows,
                   std::string& error);

bool RenderTimingDiagram(const VcdDump& dump, const DiagramOptions& options, std::ostream& svg,
                         std::string& error);

// Where two dumps first differ, in ms of each: at their divergence events when both have
// one (access.divergence, which a replay's two sides carry), else at the first value
// change that is not the same in both (the same signal to the same value, in the order
// of the dumps). False when they never differ.
bool FirstDifference(const VcdDump& a, const VcdDump& b, double& msA, double& msB);

struct DiffOptions {
    double beforeMs = 5;  // drawn before the difference
    double afterMs = 25;  // and after it
    // As DiagramOptions::signals; empty: every signal of both that changes in either
    // stretch.
    std::string signals;
    double plotWidth = 960;
    std::string titles[2];
};

// The two dumps one above the other, each from `beforeMs` before its first difference
// from the other to `afterMs` after it, with the same rows. False with `error` when they
// do not differ or nothing can be drawn.
bool RenderTimingDiff(const VcdDump& a, const VcdDump& b, const DiffOptions& options,
                      std::ostream& svg, std::string& error);

// Binary digits of a VCD vector as hex digits (x when any bit is unknown).
std::string VcdBinaryToHex(const std::string& bits, uint32_t width);

}  // namespace tarsa::trace
