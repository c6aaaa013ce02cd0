#include "Replay.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "PciIds.h"
#include "RecordingVcd.h"
#include "TraceSignals.h"
#include "VirtualPciDevice.h"

namespace tarsa::simtool {

namespace fs = std::filesystem;

namespace {

std::string Ms(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "+%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

// "st04.output_word1": the signal a trace names the access's bytes by, if any.
std::string SignalOf(const recording::Session& session, const recording::Access& a) {
    if (recording::IsEhmi(a.kind)) return "eHMI window";
    tarsa::trace::TraceSignalOptions options;
    options.layout = tarsa::trace::LayoutOf(session);
    for (const auto& s : tarsa::trace::BuildTraceSignals(options))
        if (s.offset <= a.offset && a.offset < s.offset + s.width) return s.FullName();
    return "";
}

std::string Describe(const recording::Contents& contents, const recording::Session& session,
                     const recording::Access& a, bool withValue = true) {
    std::string text = recording::DescribeAccess(a, withValue);
    const std::string signal = SignalOf(session, a);
    if (!signal.empty()) text += " (" + signal + ")";
    if (a.operation != recording::kNoName)
        text += std::string(", in ") + contents.Name(a.operation);
    return text;
}

bool WriteVcd(const recording::Contents& contents, size_t session, uint64_t divergence,
              const fs::path& path, const std::string& version) {
    std::ofstream out(path, std::ios::trunc);
    tarsa::trace::WriteRecordingVcd(contents, session, out, version, false, divergence);
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

bool PrepareReplay(const ReplayRequest& request, const std::vector<Profile>& given,
                   recording::Contents& recording, std::vector<Profile>& profiles,
                   std::string& error) {
    if (!recording::ReadFile(request.file.c_str(), recording, error)) return false;
    for (const std::string& ranges : request.ignoreOffsets) {
        std::vector<recording::OffsetRange> parsed;
        if (!recording::ParseOffsetRanges(ranges.c_str(), parsed, error)) {
            error = "--ignore-offsets: " + error;
            return false;
        }
    }
    std::vector<recording::CardRecord> cards;
    for (const recording::Session& s : recording.sessions) {
        if ((s.card.flags & recording::kFromOpen) == 0) continue;
        bool known = false;
        for (const auto& c : cards) known = known || c.location == s.card.location;
        if (!known) cards.push_back(s.card);
    }
    if (cards.empty()) {
        error = request.file +
                " holds no card's session from its open (a recording that Card::record began "
                "part way can be drawn with tarsa-sim trace, not replayed)";
        return false;
    }
    if (cards.size() > tarsa::sim::VirtualPciDevice::kMaxCards) {
        error = request.file + " opens more cards than tarsa-sim serves";
        return false;
    }
    if (!given.empty() && given.size() != cards.size()) {
        error = "the recording has " + std::to_string(cards.size()) +
                " card(s): give one --profile per card, or none";
        return false;
    }
    profiles.clear();
    for (size_t i = 0; i < cards.size(); ++i) {
        Profile profile = given.empty() ? DefaultProfile() : given[i];
        bool own = false;
        for (const uint16_t id : tarsa::pci::kDeviceIds) own = own || id == cards[i].deviceId;
        if (given.empty()) {
            // A card found by a stand-in id (a virtual machine's device) is served as the
            // card it stood in for.
            if (own) profile.deviceId = cards[i].deviceId;
            if ((cards[i].flags & recording::kHasEhmiWindow) != 0) profile.ehmi = EhmiProfile{};
        } else if (own && profile.deviceId != cards[i].deviceId) {
            char text[200];
            std::snprintf(text, sizeof text,
                          "card %s of the recording is a 0x%04X card; its profile serves a "
                          "0x%04X one (another variant of the card)",
                          recording::PciName(cards[i].location).c_str(),
                          unsigned{cards[i].deviceId}, unsigned{profile.deviceId});
            error = text;
            return false;
        }
        profiles.push_back(std::move(profile));
    }
    return true;
}

void SetReplayEnvironment(const ReplayRequest& request, const std::string& reportPath) {
    std::error_code failed;
    const fs::path file = fs::absolute(request.file, failed);
    setenv("TARSA300_REPLAY", (failed ? fs::path(request.file) : file).c_str(), 1);
    setenv("TARSA300_REPLAY_REPORT", reportPath.c_str(), 1);
    setenv("TARSA300_REPLAY_ON_DIVERGENCE", request.continueOnDivergence ? "continue" : "stop", 1);
    std::string ranges;
    for (const std::string& r : request.ignoreOffsets) ranges += (ranges.empty() ? "" : ",") + r;
    if (ranges.empty())
        unsetenv("TARSA300_REPLAY_IGNORE_OFFSETS");
    else
        setenv("TARSA300_REPLAY_IGNORE_OFFSETS", ranges.c_str(), 1);
    if (request.timingSlackMs < 0) {
        unsetenv("TARSA300_REPLAY_TIMING_SLACK_MS");
    } else {
        char slack[32];
        std::snprintf(slack, sizeof slack, "%g", request.timingSlackMs);
        setenv("TARSA300_REPLAY_TIMING_SLACK_MS", slack, 1);
    }
}

int FinishReplay(const ReplayRequest& request, const recording::Contents& recorded,
                 const std::string& reportPath, int programStatus, const std::string& version,
                 std::FILE* out) {
    const std::string name = fs::path(request.file).filename().string();
    recording::Contents report;
    std::string error;
    if (!fs::exists(reportPath)) {
        // The library writes its report at the first open; without one the program
        // never opened a card, or something ended it before its exit handlers ran.
        if (programStatus >= 128) return programStatus;
        std::fprintf(out,
                     "tarsa-sim: the replay of %s diverged: the program opened no card of the "
                     "recording\n",
                     name.c_str());
        return request.continueOnDivergence ? programStatus : kExitDiverged;
    }
    if (!recording::ReadFile(reportPath.c_str(), report, error)) {
        if (programStatus >= 128) return programStatus;
        std::fprintf(out, "tarsa-sim: the replay's report is not readable: %s\n", error.c_str());
        return 1;
    }
    const recording::DivergenceRecord& d = report.divergence;
    if (!d.present) {
        size_t accesses = 0;
        for (const auto& s : report.sessions) accesses += s.accesses.size();
        std::fprintf(out,
                     "tarsa-sim: replay of %s: the program's %zu accesses to %zu card "
                     "session(s) were the recording's\n",
                     name.c_str(), accesses, report.sessions.size());
        return programStatus;
    }

    std::fprintf(out, "tarsa-sim: the replay of %s diverged: %s\n", name.c_str(),
                 recording::DivergenceText(d.reason));
    const bool recordedKnown = d.recordedSession < recorded.sessions.size();
    const bool programKnown = d.session < report.sessions.size();
    const recording::Session* rs = recordedKnown ? &recorded.sessions[d.recordedSession] : nullptr;
    const recording::Session* ps = programKnown ? &report.sessions[d.session] : nullptr;
    if (rs != nullptr)
        std::fprintf(out, "  card %s: the recording's access %llu of %zu\n",
                     recording::PciName(rs->card.location).c_str(),
                     static_cast<unsigned long long>(d.recordedAccess), rs->accesses.size());
    if (rs != nullptr && d.recordedAccess < rs->accesses.size()) {
        const recording::Access& a = rs->accesses[d.recordedAccess];
        std::fprintf(out, "  recorded: %s, %s after the open\n", Describe(recorded, *rs, a).c_str(),
                     Ms(a.timeNs).c_str());
    } else if (rs != nullptr) {
        std::fprintf(out, "  recorded: no access after the last one (%s)\n",
                     rs->closed ? "then the card closed" : "then the program ended");
    }
    const bool atAccess = d.reason == recording::Divergence::OtherAccess ||
                          d.reason == recording::Divergence::MoreAccesses ||
                          d.reason == recording::Divergence::EarlyRead ||
                          d.reason == recording::Divergence::LeftWait;
    if (ps != nullptr && atAccess && !ps->accesses.empty()) {
        const recording::Access& a = ps->accesses.back();
        std::fprintf(out, "  program:  %s, %s after the open (its access %zu)\n",
                     Describe(report, *ps, a, false).c_str(), Ms(a.timeNs).c_str(),
                     ps->accesses.size() - 1);
    } else if (d.reason == recording::Divergence::FewerAccesses && ps != nullptr) {
        std::fprintf(out, "  program:  closed the card or ended after %zu accesses\n",
                     ps->accesses.size());
    } else if (d.reason == recording::Divergence::NoSuchOpen && !report.sessions.empty()) {
        const recording::Session& last = report.sessions.back();
        std::fprintf(out, "  program:  opened card %s once more than the recording did\n",
                     recording::PciName(last.card.location).c_str());
    } else if (d.reason == recording::Divergence::NotOpened && rs != nullptr) {
        std::fprintf(out, "  program:  never opened card %s as the recording did\n",
                     recording::PciName(rs->card.location).c_str());
    }

    const fs::path stem = fs::path(request.diffDirectory) / fs::path(request.file).stem();
    const fs::path recordedVcd = stem.string() + ".recorded.vcd";
    const fs::path programVcd = stem.string() + ".program.vcd";
    bool written = rs != nullptr &&
                   WriteVcd(recorded, d.recordedSession, d.recordedAccess, recordedVcd, version);
    if (written && ps != nullptr) {
        const uint64_t at =
            atAccess && !ps->accesses.empty() ? ps->accesses.size() - 1 : ps->accesses.size();
        written = WriteVcd(report, d.session, at, programVcd, version);
    }
    if (written && ps != nullptr) {
        std::fprintf(out, "  both sides as VCD: %s %s\n", recordedVcd.c_str(), programVcd.c_str());
        std::fprintf(out, "  drawn from where they differ: tarsa-sim trace --diff %s %s --svg %s\n",
                     recordedVcd.c_str(), programVcd.c_str(),
                     (stem.string() + ".diff.svg").c_str());
    }
    if (request.continueOnDivergence) {
        std::fprintf(out, "  the cards went on with the profile's model from there\n");
        return programStatus;
    }
    return kExitDiverged;
}

}  // namespace tarsa::simtool
