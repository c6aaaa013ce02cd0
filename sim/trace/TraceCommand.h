// The "trace" command shared by the tools: reads a VCD file, or a recording
// (TARSA300_RECORD, a replay's report) as VCD, and draws a stretch of it as an SVG
// timing diagram, two of them one above the other from where they differ, or writes a
// recording's session as VCD.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "TimingDiagram.h"
#include "VcdReader.h"

namespace tarsa::trace {

// Whether the file at `path` is a recording rather than a VCD file.
bool IsRecording(const std::string& path);

// The dump of `path`: the VCD file, or card session `session` of a recording; false with
// a message on `err`.
bool LoadTrace(const std::string& path, size_t session, VcdDump& dump, std::ostream& err);

// Each gives 0 on success, 1 when the files cannot be read or written or one is malformed,
// 2 when the options select nothing drawable (or the two traces do not differ). Messages
// go to `err`.
int DrawTraceFile(const std::string& path, const std::string& svgPath,
                  const DiagramOptions& options, std::ostream& err, size_t session = 0);
int WriteRecordingAsVcd(const std::string& path, size_t session, const std::string& vcdPath,
                        bool allBytes, std::ostream& err);
int DrawTraceDiff(const std::string& a, const std::string& b, const std::string& svgPath,
                  const DiffOptions& options, std::ostream& err);

}  // namespace tarsa::trace
