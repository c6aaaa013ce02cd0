#include "TraceCommand.h"

#include <cstring>
#include <fstream>
#include <sstream>

#include "RecordingVcd.h"

namespace tarsa::trace {

namespace {

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return path.substr(slash == std::string::npos ? 0 : slash + 1);
}

// Written at once, so that a refused option or a failure leaves no half file behind.
int WriteWhole(const std::string& path, const std::string& text, std::ostream& err) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        err << "cannot write " << path << "\n";
        return 1;
    }
    return 0;
}

bool ConvertRecording(const std::string& path, size_t session, bool allBytes, std::string& vcd,
                      std::ostream& err) {
    recording::Contents contents;
    std::string error;
    if (!recording::ReadFile(path.c_str(), contents, error)) {
        err << error << "\n";
        return false;
    }
    if (session >= contents.sessions.size()) {
        err << path << ": no card session " << session << " (it has " << contents.sessions.size()
            << ")\n";
        return false;
    }
    std::ostringstream out;
    WriteRecordingVcd(contents, session, out,
                      std::string("tarsa-sim, from a recording by ") + contents.header.writer,
                      allBytes);
    vcd = out.str();
    return true;
}

}  // namespace

bool IsRecording(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[sizeof recording::kMagic] = {};
    in.read(magic, sizeof magic);
    return in && std::memcmp(magic, recording::kMagic, sizeof magic) == 0;
}

bool LoadTrace(const std::string& path, size_t session, VcdDump& dump, std::ostream& err) {
    std::string error;
    if (IsRecording(path)) {
        std::string vcd;
        if (!ConvertRecording(path, session, false, vcd, err)) return false;
        std::istringstream in(vcd);
        if (ReadVcd(in, dump, error)) return true;
        err << path << ": " << error << "\n";
        return false;
    }
    std::ifstream in(path);
    if (!in) {
        err << "cannot open " << path << "\n";
        return false;
    }
    if (ReadVcd(in, dump, error)) return true;
    err << path << ": " << error << "\n";
    return false;
}

int DrawTraceFile(const std::string& path, const std::string& svgPath,
                  const DiagramOptions& options, std::ostream& err, size_t session) {
    VcdDump dump;
    if (!LoadTrace(path, session, dump, err)) return 1;
    DiagramOptions chosen = options;
    if (chosen.title.empty()) chosen.title = FileName(path);
    std::ostringstream svg;
    std::string error;
    if (!RenderTimingDiagram(dump, chosen, svg, error)) {
        err << error << "\n";
        return 2;
    }
    return WriteWhole(svgPath, svg.str(), err);
}

int WriteRecordingAsVcd(const std::string& path, size_t session, const std::string& vcdPath,
                        bool allBytes, std::ostream& err) {
    if (!IsRecording(path)) {
        err << path << " is no recording (a VCD file is one already)\n";
        return 1;
    }
    std::string vcd;
    if (!ConvertRecording(path, session, allBytes, vcd, err)) return 1;
    return WriteWhole(vcdPath, vcd, err);
}

int DrawTraceDiff(const std::string& a, const std::string& b, const std::string& svgPath,
                  const DiffOptions& options, std::ostream& err) {
    VcdDump dumps[2];
    if (!LoadTrace(a, 0, dumps[0], err) || !LoadTrace(b, 0, dumps[1], err)) return 1;
    DiffOptions chosen = options;
    if (chosen.titles[0].empty()) chosen.titles[0] = FileName(a);
    if (chosen.titles[1].empty()) chosen.titles[1] = FileName(b);
    std::ostringstream svg;
    std::string error;
    if (!RenderTimingDiff(dumps[0], dumps[1], chosen, svg, error)) {
        err << error << "\n";
        return 2;
    }
    return WriteWhole(svgPath, svg.str(), err);
}

}  // namespace tarsa::trace
