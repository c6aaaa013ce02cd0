// The recording and the replay of a card's session: the process's own, started at the
// first open that asks for them and finished at exit, and the taps each session puts in
// front of its card's observer.
#include "CardSession.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Tarsa300.h"
#include "board/AccessRecording.h"
#include "board/AccessReplay.h"
#include "platform/Platform.h"

namespace tarsa {

namespace {

constexpr uint64_t kDefaultRecordBytes = uint64_t{256} << 20;

// The process's recording and replay and the Cards' own recordings. Plain pointers that
// stay valid until the process ends: a Card closed after the exit handlers (a static
// one) still finds its recording, finished, and adds nothing to it.
std::mutex g_mutex;
board::AccessRecording* g_recording = nullptr;  // TARSA300_RECORD
char g_refusedRecording[512] = {};              // a path that could not be recorded
board::AccessReplay* g_replay = nullptr;        // TARSA300_REPLAY
bool g_replayRefused = false;
board::AccessRecording* g_own = nullptr;  // Card::record's, linked by nextOwn
bool g_exitHandler = false;

void Say(const std::string& line) {
    platform::DebugPrint(("tarsa300: " + line + "\n").c_str());
}

void FinishAtExit() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_replay != nullptr) g_replay->Finish();
    if (g_recording != nullptr) g_recording->Finish();
    for (board::AccessRecording* r = g_own; r != nullptr; r = r->nextOwn) r->Finish();
}

// Under g_mutex.
void HandleExit() {
    if (g_exitHandler) return;
    g_exitHandler = true;
    std::atexit(FinishAtExit);
}

// "256M", "1G", "65536": bytes, with K, M or G for KiB, MiB, GiB.
uint64_t RecordBytes() {
    const char* text = platform::Setting("TARSA300_RECORD_MAX");
    if (text == nullptr || *text == '\0') return kDefaultRecordBytes;
    char* end = nullptr;
    const unsigned long long count = std::strtoull(text, &end, 10);
    uint64_t scale = 1;
    if (end != text && (*end == 'K' || *end == 'M' || *end == 'G')) {
        scale = uint64_t{1} << (*end == 'K' ? 10 : *end == 'M' ? 20 : 30);
        ++end;
    }
    if (end == text || *end != '\0' || count == 0 || count > UINT64_MAX / scale || text[0] == '-') {
        Say(std::string("TARSA300_RECORD_MAX=") + text + " is no size; recording up to 256M");
        return kDefaultRecordBytes;
    }
    return count * scale;
}

// The process's recording of `path`, started on first use; null when it cannot be.
board::AccessRecording* ProcessRecording(const char* path) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_recording != nullptr) return g_recording;
    if (std::strcmp(g_refusedRecording, path) == 0) return nullptr;
    g_recording = board::AccessRecording::Start(path, RecordBytes());
    if (g_recording == nullptr) {
        std::snprintf(g_refusedRecording, sizeof g_refusedRecording, "%s", path);
        return nullptr;
    }
    HandleExit();
    return g_recording;
}

// The replay's options from the settings; false with a debug line when one is bad.
bool ReadReplayOptions(board::ReplayOptions& options) {
    if (const char* report = platform::Setting("TARSA300_REPLAY_REPORT")) options.report = report;
    options.reportMaxBytes = RecordBytes();
    if (const char* on = platform::Setting("TARSA300_REPLAY_ON_DIVERGENCE")) {
        if (std::strcmp(on, "continue") == 0) {
            options.continueOnDivergence = true;
        } else if (std::strcmp(on, "stop") != 0 && *on != '\0') {
            Say(std::string("TARSA300_REPLAY_ON_DIVERGENCE=") + on +
                ": \"stop\" or \"continue\"; not replaying");
            return false;
        }
    }
    if (const char* ranges = platform::Setting("TARSA300_REPLAY_IGNORE_OFFSETS")) {
        std::string error;
        if (!recording::ParseOffsetRanges(ranges, options.ignored, error)) {
            Say("TARSA300_REPLAY_IGNORE_OFFSETS: " + error + "; not replaying");
            return false;
        }
    }
    if (const char* slack = platform::Setting("TARSA300_REPLAY_TIMING_SLACK_MS")) {
        char* end = nullptr;
        const double ms = std::strtod(slack, &end);
        if (end == slack || *end != '\0' || !(ms >= 0 && ms <= 3600000)) {
            Say(std::string("TARSA300_REPLAY_TIMING_SLACK_MS=") + slack +
                ": not a time in ms; not replaying");
            return false;
        }
        options.slackNs = static_cast<uint64_t>(ms * 1e6);
    }
    return true;
}

enum class ReplayMode { None, Refused, Unmapped, Mapped };

// What TARSA300_REPLAY asks of an open. The replay is loaded at the first open that
// finds it set; one that cannot be read refuses every open from then on.
ReplayMode ProcessReplay(board::AccessReplay*& replay) {
    std::lock_guard<std::mutex> lock(g_mutex);
    replay = g_replay;
    if (g_replayRefused) return ReplayMode::Refused;
    if (g_replay == nullptr) {
        const char* path = platform::Setting("TARSA300_REPLAY");
        if (path == nullptr || *path == '\0') return ReplayMode::None;
        board::ReplayOptions options;
        if (ReadReplayOptions(options)) g_replay = board::AccessReplay::Load(path, options);
        if (g_replay == nullptr) {
            g_replayRefused = true;
            return ReplayMode::Refused;
        }
        HandleExit();
        replay = g_replay;
    }
    return g_replay->options().continueOnDivergence ? ReplayMode::Mapped : ReplayMode::Unmapped;
}

recording::CardRecord RecordOf(const CardChoice& choice, const board::FoundCard& found) {
    recording::CardRecord record{};
    record.location = found.location;
    record.deviceId = found.deviceId;
    record.choice = choice.byLocation ? recording::Choice::ByLocation : recording::Choice::ByIndex;
    record.index = choice.byLocation ? 0 : choice.index;
    record.flags = static_cast<uint8_t>(recording::kFromOpen |
                                        (found.ehmiWindow ? recording::kHasEhmiWindow : 0));
    return record;
}

// Takes `tap` out of the card's chain of observers: true when it was in front (it may
// go), false when someone put another observer in front of it since (it must stay, and
// passes every access on, as a closed tap does).
template <typename Tap>
bool Unlink(CardState& card, Tap* tap) {
    if (card.windowBases.observer != tap) return false;
    card.windowBases.observer = tap->inner();
    return true;
}

// Puts the replay's tap for `card`'s session in front of its observer; false when the
// replay has no such session (the divergence then ends the program, or, asked to
// continue, leaves the mapped card to itself).
bool StartReplay(CardState& card, board::AccessReplay& replay, bool mapped) {
    if (replay.handedOver()) return mapped;
    uint16_t number = 0;
    const recording::Session* recorded = replay.TakeSession(card.taps.card, number);
    // The report names the card as the program sees it: the recording's, unless mapped.
    recording::CardRecord seen = card.taps.card;
    if (recorded != nullptr && !mapped) {
        seen.location = recorded->card.location;
        seen.deviceId = recorded->card.deviceId;
        seen.flags = recorded->card.flags;
    }
    board::AccessRecording* log = replay.programLog();
    const uint16_t programSession = log != nullptr ? log->OpenSession(seen) : board::kNoSession;
    if (recorded == nullptr) {
        replay.Diverge(recording::Divergence::NoSuchOpen, nullptr, nullptr, 0, nullptr,
                       card.operation.name);
        return mapped;
    }
    auto* tap = new board::ReplayTap(replay, *recorded, number, programSession, card.windowBases,
                                     card.windowBases.observer, card.operation);
    card.taps.replay = tap;
    card.windowBases.observer = tap;
    if (!mapped) card.windowBases.device = tap->deviceImage();
    return true;
}

void StartProcessRecording(CardState& card) {
    const char* path = platform::Setting("TARSA300_RECORD");
    if (path == nullptr || *path == '\0') return;
    board::AccessRecording* recording = ProcessRecording(path);
    if (recording == nullptr) return;
    const uint16_t session = recording->OpenSession(card.taps.card);
    if (session == board::kNoSession) return;
    auto* tap = new board::RecordingTap(*recording, session, card.windowBases,
                                        card.windowBases.observer, card.operation);
    card.taps.process = tap;
    card.windowBases.observer = tap;
}

}  // namespace

bool ReplaysUnmapped() {
    board::AccessReplay* replay = nullptr;
    const ReplayMode mode = ProcessReplay(replay);
    return mode == ReplayMode::Unmapped || mode == ReplayMode::Refused;
}

bool OpenReplayedCard(CardState& card, const CardChoice& choice, board::FoundCard& found) {
    board::AccessReplay* replay = nullptr;
    if (ProcessReplay(replay) != ReplayMode::Unmapped) return false;
    // The card the recording names for this open: its session decides.
    recording::CardRecord wanted{};
    wanted.choice = choice.byLocation ? recording::Choice::ByLocation : recording::Choice::ByIndex;
    wanted.location = choice.location;
    wanted.index = choice.byLocation ? 0 : choice.index;
    card.taps.card = wanted;
    card.taps.card.flags = recording::kFromOpen;
    if (!StartReplay(card, *replay, false)) return false;
    const recording::CardRecord& recorded = card.taps.replay->recorded().card;
    found = {recorded.location, recorded.deviceId,
             (recorded.flags & recording::kHasEhmiWindow) != 0};
    card.taps.card = RecordOf(choice, found);
    StartProcessRecording(card);
    return true;
}

void BeginCardSession(CardState& card, const CardChoice& choice, const board::FoundCard& found) {
    card.taps.card = RecordOf(choice, found);
    board::AccessReplay* replay = nullptr;
    if (ProcessReplay(replay) == ReplayMode::Mapped) StartReplay(card, *replay, true);
    StartProcessRecording(card);
}

void EndCardSession(CardState& card) {
    SessionTaps& taps = card.taps;
    StopOwnRecording(card);
    if (board::RecordingTap* tap = taps.process) {
        tap->Close();
        board::AccessRecording& recording = tap->recording();
        if (Unlink(card, tap)) delete tap;
        taps.process = nullptr;
        recording.Write();
    }
    if (board::ReplayTap* tap = taps.replay) {
        tap->Close();
        // The replay's window goes with its tap.
        if (card.windowBases.device == tap->deviceImage()) card.windowBases.device = 0;
        if (card.windowBases.ehmi == tap->ehmiImage()) card.windowBases.ehmi = 0;
        if (Unlink(card, tap)) delete tap;
        taps.replay = nullptr;
    }
    taps.card = {};
}

bool MapReplayedEhmi(CardState& card, int16_t& result, bool& noSecondWindow) {
    board::ReplayTap* tap = card.taps.replay;
    if (tap == nullptr || card.windowBases.device != tap->deviceImage()) return false;
    noSecondWindow = (card.taps.card.flags & recording::kHasEhmiWindow) == 0;
    if (noSecondWindow) {
        result = TARSA_ERR_NO_WINDOW;
    } else {
        card.windowBases.ehmi = tap->ehmiImage();
        result = TARSA_OK;
    }
    return true;
}

bool StartOwnRecording(CardState& card, const char* path, char* error, size_t errorSize) {
    StopOwnRecording(card);
    board::AccessRecording* recording =
        board::AccessRecording::Start(path, RecordBytes(), 0, error, errorSize);
    if (recording == nullptr) return false;
    recording::CardRecord record = card.taps.card;
    // From here on, not from the open: it can be drawn, not replayed.
    record.flags = static_cast<uint8_t>(record.flags & ~recording::kFromOpen);
    const uint16_t session = recording->OpenSession(record);
    auto* tap = new board::RecordingTap(*recording, session, card.windowBases,
                                        card.windowBases.observer, card.operation);
    card.taps.own = tap;
    card.windowBases.observer = tap;
    std::lock_guard<std::mutex> lock(g_mutex);
    recording->nextOwn = g_own;
    g_own = recording;
    HandleExit();
    return true;
}

void EndProcessSessions() {
    FinishAtExit();
    std::lock_guard<std::mutex> lock(g_mutex);
    delete g_replay;
    g_replay = nullptr;
    g_replayRefused = false;
    delete g_recording;
    g_recording = nullptr;
    g_refusedRecording[0] = '\0';
}

void StopOwnRecording(CardState& card) {
    board::RecordingTap* tap = card.taps.own;
    if (tap == nullptr) return;
    card.taps.own = nullptr;
    tap->Close();
    board::AccessRecording* recording = &tap->recording();
    recording->Finish();
    if (!Unlink(card, tap)) return;  // the tap stays, and with it its recording
    delete tap;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        for (board::AccessRecording** at = &g_own; *at != nullptr; at = &(*at)->nextOwn)
            if (*at == recording) {
                *at = recording->nextOwn;
                break;
            }
    }
    delete recording;
}

}  // namespace tarsa
