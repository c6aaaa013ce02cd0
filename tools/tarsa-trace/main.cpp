// tarsa-trace: draws a stretch of a window trace (a VCD file written by the simulated
// card) as an SVG timing diagram, for a README or a bug report.
//
//   tarsa-trace FILE.vcd --svg OUT.svg [--from MS] [--to MS] [--signals PATTERN]
//                        [--title TEXT] [--width PX]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "TraceCommand.h"

namespace {

const char kUsage[] =
    "usage: tarsa-trace FILE.vcd --svg OUT.svg [--from MS] [--to MS] [--signals PATTERN]\n"
    "                   [--title TEXT] [--width PX]\n"
    "Draws a stretch of a window trace as an SVG timing diagram.\n"
    "  --svg OUT.svg      the picture to write\n"
    "  --from MS, --to MS the stretch, in ms of the trace (default: all of it)\n"
    "  --signals PATTERN  comma-separated globs (st02.dl_*) or /regular expressions/ on\n"
    "                     the signal names, one row per match in pattern order\n"
    "                     (default: every signal that changes in the stretch)\n"
    "  --title TEXT       the heading (default: the file name)\n"
    "  --width PX         width of the time axis (default 960)\n";

bool ParseNumber(const char* text, double& out) {
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == '\0' && out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string vcd, svg;
    tarsa::trace::DiagramOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        }
        const bool takesValue = arg == "--svg" || arg == "--from" || arg == "--to" ||
                                arg == "--signals" || arg == "--title" || arg == "--width";
        if (takesValue) {
            if (i + 1 == argc) {
                std::cerr << "tarsa-trace: " << arg << " needs a value\n" << kUsage;
                return 2;
            }
            const char* value = argv[++i];
            bool ok = true;
            if (arg == "--svg")
                svg = value;
            else if (arg == "--signals")
                options.signals = value;
            else if (arg == "--title")
                options.title = value;
            else if (arg == "--from")
                ok = ParseNumber(value, options.fromMs);
            else if (arg == "--to")
                ok = ParseNumber(value, options.toMs);
            else
                ok = ParseNumber(value, options.plotWidth) && options.plotWidth >= 100;
            if (!ok) {
                std::cerr << "tarsa-trace: bad value for " << arg << ": " << value << "\n";
                return 2;
            }
        } else if (!arg.empty() && arg[0] == '-') {
            std::cerr << "tarsa-trace: unknown option " << arg << "\n" << kUsage;
            return 2;
        } else if (vcd.empty()) {
            vcd = arg;
        } else {
            std::cerr << "tarsa-trace: one trace file only\n" << kUsage;
            return 2;
        }
    }
    if (vcd.empty() || svg.empty()) {
        std::cerr << kUsage;
        return 2;
    }
    return tarsa::trace::DrawTraceFile(vcd, svg, options, std::cerr);
}
