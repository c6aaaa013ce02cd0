#include "RecordingVcd.h"

#include <algorithm>
#include <vector>

#include "VcdTrace.h"
#include "WindowLayout.h"

namespace tarsa::trace {

TraceLayout LayoutOf(const recording::Session& session) {
    size_t words = 0;
    for (const recording::Access& a : session.accesses) words += a.width == 2;
    return 2 * words > session.accesses.size() ? TraceLayout::WordRegisterBus
                                               : TraceLayout::FirstGeneration;
}

void WriteRecordingVcd(const recording::Contents& contents, size_t session, std::ostream& out,
                       const std::string& version, bool allBytes, uint64_t divergence) {
    const recording::Session& s = contents.sessions.at(session);
    TraceSignalOptions options;
    options.layout = LayoutOf(s);
    options.all = allBytes;
    std::vector<std::string> events = {"host_read", "operation"};
    if (divergence != kNoDivergence) events.push_back("divergence");
    // Nothing is known of the window before the first access: it starts at zero.
    const std::vector<uint8_t> zero(layout::kWindowSize, 0);
    VcdTrace trace(out, BuildTraceSignals(options), zero.data(), 0, version, events);
    size_t nextOperation = 0;
    uint64_t lastUs = 0;
    for (size_t i = 0; i <= s.accesses.size(); ++i) {
        for (; nextOperation < s.operations.size() && s.operations[nextOperation].firstAccess <= i;
             ++nextOperation) {
            lastUs = std::max(lastUs, s.operations[nextOperation].timeNs / 1000);
            trace.Fire(lastUs, 1);
        }
        if (i == divergence) trace.Fire(lastUs, 2);
        if (i == s.accesses.size()) break;
        const recording::Access& a = s.accesses[i];
        if (recording::IsEhmi(a.kind)) continue;
        lastUs = std::max(lastUs, a.timeNs / 1000);
        if (recording::IsRead(a.kind)) {
            trace.Change(lastUs, Writer::Card, a.offset, a.width, a.value);
            trace.Fire(lastUs, 0);
        } else {
            trace.Change(lastUs, Writer::Host, a.offset, a.width, a.value);
        }
    }
    const uint64_t endNs =
        s.closed ? s.closeNs : (s.accesses.empty() ? 0 : s.accesses.back().timeNs);
    trace.Finish(std::max(lastUs, endNs / 1000));
}

}  // namespace tarsa::trace
