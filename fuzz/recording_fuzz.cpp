// Arbitrary files as recordings: the reader refuses what is not a complete recording and
// what it takes keeps every promise (offsets inside the window, widths 1 or 2, names and
// sessions that exist); tarsa-sim's VCD conversion takes every recording the reader
// takes; and the library replays any file, as TARSA300_REPLAY would, through a
// bring-up, process I/O and a close on a guarded window, continuing on it after a
// divergence: no access outside the window, a readable report whenever the file was
// taken, every file closed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <streambuf>
#include <string>

#include "CardSession.h"
#include "CardState.h"
#include "FuzzFile.h"
#include "GuardedWindow.h"
#include "Recording.h"
#include "RecordingVcd.h"
#include "Tarsa300.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;

namespace {

class NullBuffer : public std::streambuf {
  protected:
    int overflow(int c) override { return c; }
};

CardState g_record{};

void CheckPromises(const recording::Contents& c) {
    for (const recording::Session& s : c.sessions) {
        for (const recording::Access& a : s.accesses) {
            if (a.width != 1 && a.width != 2) std::abort();
            if (uint32_t{a.offset} + a.width > layout::kWindowSize) std::abort();
            if (!recording::IsAccess(a.kind)) std::abort();
            if (a.operation != recording::kNoName && a.operation >= c.names.size()) std::abort();
        }
        for (const recording::OperationMark& m : s.operations)
            if (m.name >= c.names.size() || m.firstAccess > s.accesses.size()) std::abort();
    }
}

const std::string& ReportPath() {
    static const std::string path = std::string(fuzz::FilePath()) + ".report";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static sim::GuardedWindow window(layout::kWindowSize);
    static CardState* const previous = InstallDefaultCard(&g_record);
    (void)previous;
    fuzz::WriteFile(data, size);

    recording::Contents contents;
    std::string error;
    const bool taken = recording::Parse(data, size, contents, error);
    if (taken) {
        CheckPromises(contents);
        NullBuffer nothing;
        std::ostream out(&nothing);
        for (size_t s = 0; s < contents.sessions.size() && s < 4; ++s)
            trace::WriteRecordingVcd(contents, s, out, "fuzz", false, s);
    } else if (error.empty()) {
        std::abort();
    }

    g_record = CardState{};
    platform::test::Reset();
    platform::test::PlugCard(0x1535, window.base());
    platform::test::SetSetting("TARSA300_REPLAY", fuzz::FilePath());
    platform::test::SetSetting("TARSA300_REPLAY_ON_DIVERGENCE", "continue");
    platform::test::SetSetting("TARSA300_REPLAY_REPORT", ReportPath());
    platform::test::SetSetting("TARSA300_RECORD_MAX", "64K");
    if (KQ_OpenExtMdl() == TARSA_OK) {
        uint16_t words[4] = {};
        KQ_GetExtIoValueEx(0, words, 4, 2);
        KQ_SetExtIoValue(1, 0x00F0, 2);
        uint16_t status = 0;
        KQ_GetStsExtMdl(&status, 2);
    }
    KQ_CloseExtMdl();
    EndProcessSessions();
    if (taken) {
        recording::Contents report;
        if (!recording::ReadFile(ReportPath().c_str(), report, error)) {
            // A file the reader takes can still be one the replay refuses (no session
            // from an open); then there is no report. Anything else must have one.
            bool fromOpen = false;
            for (const auto& s : contents.sessions)
                fromOpen = fromOpen || (s.card.flags & recording::kFromOpen) != 0;
            if (fromOpen) std::abort();
        }
    }
    std::remove(ReportPath().c_str());
    fuzz::CheckNoDescriptorLeak();
    return 0;
}
