// The "trace" command shared by the tools: reads a VCD file and draws a stretch of it
// as an SVG timing diagram.
#pragma once

#include <ostream>
#include <string>

#include "TimingDiagram.h"

namespace tarsa::trace {

// 0 on success, 1 when the files cannot be read or written or the dump is malformed,
// 2 when the options select nothing drawable. Messages go to `err`.
int DrawTraceFile(const std::string& vcdPath, const std::string& svgPath,
                  const DiagramOptions& options, std::ostream& err);

}  // namespace tarsa::trace
