#include "TraceCommand.h"

#include <fstream>
#include <sstream>

namespace tarsa::trace {

int DrawTraceFile(const std::string& vcdPath, const std::string& svgPath,
                  const DiagramOptions& options, std::ostream& err) {
    std::ifstream in(vcdPath);
    if (!in) {
        err << "cannot open " << vcdPath << "\n";
        return 1;
    }
    VcdDump dump;
    std::string error;
    if (!ReadVcd(in, dump, error)) {
        err << vcdPath << ": " << error << "\n";
        return 1;
    }
    DiagramOptions chosen = options;
    if (chosen.title.empty()) {
        const size_t slash = vcdPath.find_last_of('/');
        chosen.title = vcdPath.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    // Drawn into memory first, so that a refused option leaves no half file behind.
    std::ostringstream svg;
    if (!RenderTimingDiagram(dump, chosen, svg, error)) {
        err << error << "\n";
        return 2;
    }
    std::ofstream out(svgPath, std::ios::binary | std::ios::trunc);
    out << svg.str();
    out.close();
    if (!out) {
        err << "cannot write " << svgPath << "\n";
        return 1;
    }
    return 0;
}

}  // namespace tarsa::trace
