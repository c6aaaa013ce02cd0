// Recording what the card answered and replaying it, on the simulated card and the
// virtual clock: what a recording holds, when its file is written, its size cap, a replay
// that answers without any card, waits on the recorded timing, every kind of divergence
// and its report, the hand-over to the card, and the files a replay refuses.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "CardSession.h"
#include "CardState.h"
#include "Recording.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"
#include "board/AccessReplay.h"
#include "cpp/CardOpen.h"
#include "platform/Platform.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using recording::Access;
using recording::Contents;
using recording::Divergence;
using recording::EntryKind;
using tarsa::test::SimCardTest;
namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRecordedStation = 4;
constexpr uint32_t Output(uint32_t word) {
    return kRecordedStation * 512 + 256 + 2 * word;
}

Contents Read(const fs::path& path) {
    Contents contents;
    std::string error;
    EXPECT_TRUE(recording::ReadFile(path.c_str(), contents, error)) << error;
    return contents;
}

std::vector<uint8_t> FileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// What a program's run gave: each call's result and each value it read, in order.
using Results = std::vector<int>;

class RecordReplayTest : public SimCardTest {
  protected:
    RecordReplayTest() {
        EndProcessSessions();
        dir_ = fs::path(testing::TempDir()) /
               ("tarsa-record-" +
                std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        recordingPath = dir_ / "bench.rec";
        reportPath = dir_ / "report.rec";
        for (uint32_t k = 0; k < 4; ++k)
            card.SetInputWord(kRecordedStation, k, static_cast<uint16_t>(0x4B00 + k));
    }
    ~RecordReplayTest() override {
        KQ_CloseExtMdl();
        EndProcessSessions();
        fs::remove_all(dir_);
    }

    // Runs `program` with TARSA300_RECORD set, as a process that then exits.
    Results Record(const std::function<Results()>& program) {
        platform::test::SetSetting("TARSA300_RECORD", recordingPath.string());
        const Results results = program();
        KQ_CloseExtMdl();
        EndProcessSessions();
        platform::test::ClearSetting("TARSA300_RECORD");
        return results;
    }

    // Runs `program` as a replay of the recording, with these further settings. By
    // default it continues on the mapped card after a divergence, so that the test goes
    // on; `stop`: as a replay runs unless asked, without mapping any card.
    Results Replay(const std::function<Results()>& program,
                   std::vector<std::pair<std::string, std::string>> settings = {},
                   bool stop = false) {
        platform::test::SetSetting("TARSA300_REPLAY", recordingPath.string());
        platform::test::SetSetting("TARSA300_REPLAY_REPORT", reportPath.string());
        platform::test::SetSetting("TARSA300_REPLAY_ON_DIVERGENCE", stop ? "stop" : "continue");
        for (const auto& [name, value] : settings) platform::test::SetSetting(name, value);
        const Results results = program();
        KQ_CloseExtMdl();
        EndProcessSessions();
        return results;
    }

    // The report's divergence and the program's access it happened at.
    recording::DivergenceRecord Diverged(Contents& report) {
        report = Read(reportPath);
        return report.divergence;
    }

    fs::path recordingPath, reportPath;

  private:
    fs::path dir_;
};

// The bench's program: bring-up, one station set up, an output word, the inputs, the
// station's status and a module download.
Results BenchProgram() {
    Results r;
    r.push_back(KQ_OpenExtMdl());
    r.push_back(CFG_ConfigStart());
    r.push_back(CFG_Confige_HMI(kRecordedStation, 8, 8, 0));
    r.push_back(CFG_AllConfigFinish(0));
    r.push_back(KQ_SetExtIoValue(1, 0x00F0, kRecordedStation));
    uint16_t words[4] = {};
    r.push_back(KQ_GetExtIoValueEx(0, words, 4, kRecordedStation));
    r.insert(r.end(), words, words + 4);
    uint16_t status = 0;
    r.push_back(KQ_GetStsExtMdl(&status, kRecordedStation));
    r.push_back(status);
    ModuleDescriptor module{};
    module.station = kRecordedStation;
    module.typeCode = 10008;
    r.push_back(CFG_WriteModuleConfig(&module, 127));
    r.push_back(KQ_CloseExtMdl());
    return r;
}

bool SameAccesses(const std::vector<Access>& a, const std::vector<Access>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].kind != b[i].kind || a[i].offset != b[i].offset || a[i].width != b[i].width ||
            a[i].value != b[i].value)
            return false;
    return true;
}

// ---- Recording ----

// The road of one output write (KQ_SetExtIoValue index 1, value 0x00F0, station 2):
// bytes 0xF0 and 0x00 at 1282 and 1283, 1 ms apart, then 0 at the update byte 508; and
// every access of the run just as the card saw it, reads with what it answered.
TEST_F(RecordReplayTest, ARecordingHoldsEveryAccessAsTheCardSawItWithItsOperation) {
    Record([] {
        Results r;
        r.push_back(KQ_OpenExtMdl());
        r.push_back(KQ_SetExtIoValue(1, 0x00F0, 2));
        return r;
    });
    const Contents c = Read(recordingPath);
    ASSERT_EQ(c.sessions.size(), 1u);
    const recording::Session& s = c.sessions[0];
    EXPECT_EQ(recording::PciName(s.card.location), "0000:03:00.0");
    EXPECT_EQ(s.card.deviceId, 0x1535);
    EXPECT_EQ(s.card.choice, recording::Choice::ByIndex);
    EXPECT_EQ(s.card.flags & recording::kFromOpen, recording::kFromOpen);
    EXPECT_TRUE(s.closed);
    EXPECT_FALSE(c.full);

    const auto& seen = card.log().entries();
    ASSERT_EQ(s.accesses.size(), seen.size());
    for (size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recording::IsRead(s.accesses[i].kind), !seen[i].write);
        EXPECT_EQ(s.accesses[i].offset, seen[i].offset);
        EXPECT_EQ(s.accesses[i].width, seen[i].width);
        EXPECT_EQ(s.accesses[i].value, seen[i].value);
        EXPECT_EQ(s.accesses[i].timeNs, seen[i].timeMs * 1000000);  // the open at 0 ms
    }

    std::vector<Access> write;
    for (const Access& a : s.accesses)
        if (std::strcmp(c.Name(a.operation), "KQ_SetExtIoValue") == 0) write.push_back(a);
    ASSERT_EQ(write.size(), 3u);
    EXPECT_EQ(write[0].kind, EntryKind::DeviceWrite);
    EXPECT_EQ(write[0].offset, 1282);
    EXPECT_EQ(write[0].value, 0xF0);
    EXPECT_EQ(write[1].offset, 1283);
    EXPECT_EQ(write[1].value, 0x00);
    EXPECT_EQ(write[1].timeNs - write[0].timeNs, 1000000u);
    EXPECT_EQ(write[2].offset, 508);
    EXPECT_EQ(write[2].value, 0);
    EXPECT_EQ(write[2].timeNs - write[1].timeNs, 1000000u);

    std::vector<std::string> operations;
    for (const auto& op : s.operations) operations.push_back(c.Name(op.name));
    EXPECT_EQ(operations,
              (std::vector<std::string>{"KQ_OpenExtMdl", "KQ_SetExtIoValue", "KQ_CloseExtMdl"}));
}

// Off, a session is nothing: no tap in front of the card's observer, no file.
TEST_F(RecordReplayTest, WithRecordingOffTheCardsObserverIsLeftAlone) {
    board::AccessObserver* const observer = DefaultCard().windowBases.observer;
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(DefaultCard().windowBases.observer, observer);
    EXPECT_EQ(DefaultCard().taps.process, nullptr);
    EXPECT_EQ(DefaultCard().taps.replay, nullptr);
    EXPECT_EQ(KQ_SetExtIoValue(1, 0x00F0, 2), TARSA_OK);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_FALSE(fs::exists(recordingPath));
}

// Nothing is written while the card is open; the close writes what there is, the exit
// completes the file.
TEST_F(RecordReplayTest, TheFileIsWrittenAtCloseAndCompletedAtExit) {
    platform::test::SetSetting("TARSA300_RECORD", recordingPath.string());
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    ASSERT_EQ(KQ_SetExtIoValue(1, 0x00F0, 2), TARSA_OK);
    EXPECT_EQ(fs::file_size(recordingPath), sizeof(recording::FileHeader));
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    const auto closed = FileBytes(recordingPath);
    EXPECT_GT(closed.size(), sizeof(recording::FileHeader));
    Contents c;
    std::string error;
    EXPECT_FALSE(recording::Parse(closed.data(), closed.size(), c, error));
    EXPECT_NE(error.find("cut short"), std::string::npos) << error;
    EndProcessSessions();
    EXPECT_EQ(Read(recordingPath).sessions.size(), 1u);
}

// A full buffer stops the recording with one debug line; the program goes on, and the
// file holds what fitted.
TEST_F(RecordReplayTest, AFullRecordingStopsWithOneLineAndStaysReadable) {
    platform::test::SetSetting("TARSA300_RECORD_MAX", "1K");
    Record([] {
        Results r;
        r.push_back(KQ_OpenExtMdl());
        r.push_back(KQ_SetExtIoValue(1, 0x00F0, 2));
        EXPECT_EQ(r, (Results{TARSA_OK, TARSA_OK}));
        return r;
    });
    size_t full = 0;
    for (const std::string& line : platform::test::DebugLines())
        full += line.find("is full (1024 bytes, TARSA300_RECORD_MAX)") != std::string::npos;
    EXPECT_EQ(full, 1u);
    const Contents c = Read(recordingPath);
    EXPECT_TRUE(c.full);
    ASSERT_EQ(c.sessions.size(), 1u);
    EXPECT_GT(c.sessions[0].accesses.size(), 20u);
    EXPECT_LT(c.sessions[0].accesses.size(), 64u);
    EXPECT_LE(fs::file_size(recordingPath), sizeof(recording::FileHeader) + 1024);
}

TEST_F(RecordReplayTest, ABadSizeOrAPathThatCannotBeWrittenIsSaidOnce) {
    platform::test::SetSetting("TARSA300_RECORD", (recordingPath / "no" / "such").string());
    platform::test::SetSetting("TARSA300_RECORD_MAX", "lots");
    for (int run = 0; run < 2; ++run) {
        ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
        ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    }
    std::vector<std::string> said;
    for (const std::string& line : platform::test::DebugLines())
        if (line.find("TARSA300_RECORD") != std::string::npos ||
            line.find("not recording") != std::string::npos)
            said.push_back(line);
    ASSERT_EQ(said.size(), 2u) << testing::PrintToString(said);
    EXPECT_NE(said[0].find("TARSA300_RECORD_MAX=lots is no size"), std::string::npos);
    EXPECT_NE(said[1].find("cannot write"), std::string::npos);
}

// Card::record from the middle of a session: what follows, marked as not from the open
// (so a replay refuses it); a path that cannot be written throws errc::argument.
TEST_F(RecordReplayTest, ACardRecordsFromWhereItIsAskedAndSuchARecordingIsNotReplayed) {
    tarsa300::SetRecordObserver(DefaultCard().windowBases.observer);
    {
        tarsa300::Card c = tarsa300::Card::open();
        c.record(recordingPath);
        c.set_output_word(2, 1, 0x00F0);
        c.stop_recording();
        c.set_output_word(2, 1, 0x00F1);
        try {
            c.record(recordingPath / "no" / "such");
            ADD_FAILURE() << "nothing thrown";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code(), tarsa300::make_error_code(tarsa300::errc::argument));
            EXPECT_NE(std::string(e.what()).find("record: cannot write"), std::string::npos)
                << e.what();
        }
    }
    tarsa300::SetRecordObserver(nullptr);
    const Contents c = Read(recordingPath);
    ASSERT_EQ(c.sessions.size(), 1u);
    EXPECT_EQ(c.sessions[0].card.flags & recording::kFromOpen, 0);
    EXPECT_EQ(c.sessions[0].card.location, platform::PackPciLocation(0, 3, 0, 0));
    ASSERT_EQ(c.sessions[0].accesses.size(), 3u);  // 0xF0, 0x00, the update byte
    EXPECT_EQ(c.sessions[0].accesses[0].value, 0xF0);
    ASSERT_EQ(c.sessions[0].operations.size(), 1u);
    EXPECT_STREQ(c.Name(c.sessions[0].operations[0].name), "set_output_word");

    platform::test::SetSetting("TARSA300_REPLAY", recordingPath.string());
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
    const auto& lines = platform::test::DebugLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines.back().find("holds no card's session from its open"), std::string::npos)
        << lines.back();
}

// ---- Replay ----

// The same program, with no card on the bus at all: the same results, the same
// accesses, and nothing reaches the card.
TEST_F(RecordReplayTest, TheSameProgramReplaysTheRecordedAnswersWithoutACard) {
    const Results recorded = Record(BenchProgram);
    ASSERT_EQ(recorded[0], TARSA_OK);
    card.log().Clear();
    for (uint32_t k = 0; k < 4; ++k) card.SetInputWord(kRecordedStation, k, 0);
    platform::test::PlugCard(0, 0);
    EXPECT_EQ(Replay(BenchProgram, {}, /*stop=*/true), recorded);
    EXPECT_TRUE(card.log().entries().empty());
    const Contents recording = Read(recordingPath);
    Contents report;
    EXPECT_FALSE(Diverged(report).present);
    ASSERT_EQ(report.sessions.size(), 1u);
    EXPECT_TRUE(SameAccesses(report.sessions[0].accesses, recording.sessions[0].accesses));
    EXPECT_EQ(report.header.flags & recording::kReplayReport, recording::kReplayReport);
}

// The card's ready register rose 20 ms after the host's request: in the replay it rises
// 20 ms after the program's request, however late the program makes it and however
// often it looks; the slack (1 ms) lets a look come early, it never brings the answer.
TEST_F(RecordReplayTest, AWaitIsAnsweredOnTheRecordedTimeHoweverOftenTheProgramLooks) {
    card.SetReadyAfterRequest(20);
    // One look, then the request, then a look each millisecond until the card is ready.
    Record([] {
        Results r;
        r.push_back(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0));
        uint8_t ready = 0;
        KQ_ReadData(layout::kCardReady, &ready, 1);
        const uint8_t request = layout::kHandshakeRequest;
        KQ_WriteData(layout::kHandshake, &request, 1);
        for (int poll = 0; poll < 100 && ready != 1; ++poll) {
            platform::SleepMs(1);
            KQ_ReadData(layout::kCardReady, &ready, 1);
        }
        r.push_back(ready);
        return r;
    });
    std::vector<uint64_t> lookedAt;
    std::vector<uint8_t> answers;
    uint64_t requestMs = 0;
    const auto program = [&] {
        Results r;
        r.push_back(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0));
        uint8_t ready = 0;
        KQ_ReadData(layout::kCardReady, &ready, 1);
        platform::SleepMs(50);
        requestMs = platform::test::NowMs();
        const uint8_t request = layout::kHandshakeRequest;
        KQ_WriteData(layout::kHandshake, &request, 1);
        while (ready != 1) {
            platform::SleepMs(3);
            lookedAt.push_back(platform::test::NowMs() - requestMs);
            KQ_ReadData(layout::kCardReady, &ready, 1);
            answers.push_back(ready);
        }
        r.push_back(ready);
        return r;
    };
    EXPECT_EQ(Replay(program), (Results{TARSA_OK, 1}));
    // The store at the request was at requestMs; the looks 4, 7, ... 22 ms after it.
    ASSERT_FALSE(lookedAt.empty());
    for (size_t i = 0; i < lookedAt.size(); ++i) {
        SCOPED_TRACE(lookedAt[i]);
        EXPECT_EQ(answers[i], lookedAt[i] >= 20 ? 1 : 0);
    }
    EXPECT_EQ(lookedAt.back(), 22u);
    Contents report;
    EXPECT_FALSE(Diverged(report).present);
}

// The last access the report holds: the program's access at the divergence.
const Access& LastAccess(const Contents& report) {
    return report.sessions.back().accesses.back();
}

Results SetOutputs(std::vector<std::pair<int16_t, uint16_t>> words) {
    Results r;
    r.push_back(KQ_OpenExtMdl());
    for (const auto& [index, value] : words)
        r.push_back(KQ_SetExtIoValue(index, value, kRecordedStation));
    return r;
}

// Changed programs diverge at the access where they first differ, and the report says
// which: the recorded access expected, the program's, the reason.
TEST_F(RecordReplayTest, AChangedProgramDivergesWhereItFirstDiffers) {
    Record([] { return SetOutputs({{0, 0x1111}, {1, 0x00F0}}); });
    const Contents recording = Read(recordingPath);
    const std::vector<Access>& recorded = recording.sessions[0].accesses;
    auto indexOf = [&](uint16_t offset, uint16_t value) {
        for (size_t i = 0; i < recorded.size(); ++i)
            if (recorded[i].kind == EntryKind::DeviceWrite && recorded[i].offset == offset &&
                recorded[i].value == value)
                return static_cast<uint64_t>(i);
        ADD_FAILURE() << "no write of " << value << " at " << offset;
        return uint64_t{0};
    };
    struct Case {
        const char* name;
        std::vector<std::pair<int16_t, uint16_t>> words;
        Divergence reason;
        uint64_t expected;  // the recorded access
        uint16_t offset;    // the program's
        uint16_t value;
    };
    const Case cases[] = {
        {"one output word different",
         {{0, 0x1111}, {1, 0x00F1}},
         Divergence::OtherAccess,
         indexOf(Output(1), 0xF0),
         static_cast<uint16_t>(Output(1)),
         0xF1},
        {"one call left out",
         {{1, 0x00F0}},
         Divergence::OtherAccess,
         indexOf(Output(0), 0x11),
         static_cast<uint16_t>(Output(1)),
         0xF0},
        {"one call added",
         {{0, 0x1111}, {1, 0x00F0}, {2, 0x2222}},
         Divergence::MoreAccesses,
         recorded.size(),
         static_cast<uint16_t>(Output(2)),
         0x22},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Replay([&] { return SetOutputs(c.words); });
        Contents report;
        const recording::DivergenceRecord d = Diverged(report);
        ASSERT_TRUE(d.present);
        EXPECT_EQ(d.reason, c.reason);
        EXPECT_EQ(d.recordedAccess, c.expected);
        EXPECT_EQ(d.recordedSession, 0);
        const Access& actual = LastAccess(report);
        EXPECT_EQ(actual.kind, EntryKind::DeviceWrite);
        EXPECT_EQ(actual.offset, c.offset);
        EXPECT_EQ(actual.value, c.value);
        EXPECT_STREQ(report.Name(actual.operation), "KQ_SetExtIoValue");
    }

    // A call left out at the end shows at the close.
    Replay([] { return SetOutputs({{0, 0x1111}}); });
    Contents report;
    const recording::DivergenceRecord d = Diverged(report);
    ASSERT_TRUE(d.present);
    EXPECT_EQ(d.reason, Divergence::FewerAccesses);
    EXPECT_EQ(d.recordedAccess, indexOf(Output(1), 0xF0));
}

// Offsets the program may write otherwise: its outputs there differ, and nothing diverges.
TEST_F(RecordReplayTest, IgnoredOffsetsAreNeitherMatchedNorCounted) {
    Record([] { return SetOutputs({{0, 0x1111}, {1, 0x00F0}}); });
    // The station's output words, and the update byte that follows every output write.
    const std::string outputs = std::to_string(Output(0)) + "+8,508";
    Replay(
        [] {
            return SetOutputs({{0, 0x1112}, {1, 0x00F0}, {3, 0x3333}});
        },
        {{"TARSA300_REPLAY_IGNORE_OFFSETS", outputs}});
    Contents report;
    EXPECT_FALSE(Diverged(report).present);
}

// A look at a value the card changed in answer to the host may come as late as the
// program likes, but not before the recorded answer time (less the slack, 1 ms unless
// set), counted from the access before it.
TEST_F(RecordReplayTest, AReadBeforeTheCardsRecordedAnswerDiverges) {
    card.SetReadyAfterRequest(20);
    const auto program = [](uint32_t waitMs) {
        return [waitMs] {
            Results r;
            r.push_back(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0));
            uint8_t ready = 0;
            KQ_ReadData(layout::kCardReady, &ready, 1);
            const uint8_t request = layout::kHandshakeRequest;
            KQ_WriteData(layout::kHandshake, &request, 1);  // 1 ms after the byte
            platform::SleepMs(waitMs);
            KQ_ReadData(layout::kCardReady, &ready, 1);
            r.push_back(ready);
            return r;
        };
    };
    Record(program(25));  // the look 26 ms after the request, the card ready
    struct Case {
        uint32_t waitMs;
        const char* slackMs;
        bool diverges;
    };
    for (const Case c : {Case{25, "1", false}, Case{40, "1", false}, Case{24, "1", false},
                         Case{23, "1", true}, Case{24, "0", true}, Case{20, "5", false}}) {
        SCOPED_TRACE(testing::Message() << c.waitMs << " ms, slack " << c.slackMs);
        Replay(program(c.waitMs), {{"TARSA300_REPLAY_TIMING_SLACK_MS", c.slackMs}});
        Contents report;
        const recording::DivergenceRecord d = Diverged(report);
        EXPECT_EQ(d.present, c.diverges);
        if (d.present) {
            EXPECT_EQ(d.reason, Divergence::EarlyRead);
            EXPECT_EQ(LastAccess(report).offset, layout::kCardReady);
        }
    }
}

// A program that gives up waiting before the card's recorded answer diverges when it
// moves on.
TEST_F(RecordReplayTest, AWaitLeftBeforeTheRecordedAnswerDiverges) {
    card.SetReadyAfterRequest(20);
    const auto program = [](int polls) {
        return [polls] {
            Results r;
            r.push_back(KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0));
            const uint8_t request = layout::kHandshakeRequest;
            KQ_WriteData(layout::kHandshake, &request, 1);
            uint8_t ready = 0;
            for (int poll = 0; poll < polls && ready != 1; ++poll) {
                KQ_ReadData(layout::kCardReady, &ready, 1);
                if (ready != 1) platform::SleepMs(1);
            }
            r.push_back(KQ_WriteData(layout::kHandshake, &layout::kHandshakeConfirm, 1));
            return r;
        };
    };
    Record(program(100));
    Replay(program(10));
    Contents report;
    const recording::DivergenceRecord d = Diverged(report);
    ASSERT_TRUE(d.present);
    EXPECT_EQ(d.reason, Divergence::LeftWait);
    EXPECT_EQ(LastAccess(report).offset, layout::kHandshake);
    EXPECT_EQ(LastAccess(report).value, layout::kHandshakeConfirm);
}

// The cards of the recording and the program's opens: a card opened once more than the
// recording did, and one the recording opened that the program never opens (found at
// exit).
TEST_F(RecordReplayTest, OpensTheRecordingLacksAndCardsItHasThatTheProgramNeverOpens) {
    const auto opens = [](int count) {
        return [count] {
            Results r;
            for (int i = 0; i < count; ++i) {
                r.push_back(KQ_OpenExtMdl());
                r.push_back(KQ_CloseExtMdl());
            }
            return r;
        };
    };
    Record(opens(2));
    Replay(opens(3));
    Contents report;
    recording::DivergenceRecord d = Diverged(report);
    ASSERT_TRUE(d.present);
    EXPECT_EQ(d.reason, Divergence::NoSuchOpen);
    EXPECT_EQ(report.sessions.size(), 3u);

    Replay(opens(1));
    d = Diverged(report);
    ASSERT_TRUE(d.present);
    EXPECT_EQ(d.reason, Divergence::NotOpened);
    EXPECT_EQ(d.recordedSession, 1);
}

// Asked to continue, a divergence hands the card to the card the open mapped, which saw
// every write of the program from the start.
TEST_F(RecordReplayTest, ContinuingHandsTheCardToTheMappedCardAfterADivergence) {
    const Results recorded = Record(BenchProgram);
    card.SetInputWord(kRecordedStation, 0, 0x7777);  // the card's own from now on
    card.log().Clear();
    const Results replayed = Replay([] {
        Results r = SetOutputs({{0, 0x1234}});  // never recorded: diverges at once
        uint16_t word = 0;
        r.push_back(KQ_GetExtIoValue(0, &word, kRecordedStation));
        r.push_back(word);
        return r;
    });
    EXPECT_EQ(replayed.back(), 0x7777);
    EXPECT_EQ(card.OutputWord(kRecordedStation, 0), 0x1234);
    // The bring-up's writes reached the card too, while the replay answered.
    EXPECT_FALSE(card.log().WritesTo(layout::kHandshake).empty());
    Contents report;
    EXPECT_TRUE(Diverged(report).present);
}

// Without continue, a divergence ends the program with status 3 once the report is
// written.
TEST_F(RecordReplayTest, ADivergenceEndsTheProgramWithStatusThree) {
    Record([] { return SetOutputs({{1, 0x00F0}}); });
    platform::test::SetSetting("TARSA300_REPLAY", recordingPath.string());
    platform::test::SetSetting("TARSA300_REPLAY_REPORT", reportPath.string());
    EXPECT_EXIT(SetOutputs({{1, 0x00F1}}), testing::ExitedWithCode(board::kDivergenceExitStatus),
                "");
    Contents report;
    const recording::DivergenceRecord d = Diverged(report);
    ASSERT_TRUE(d.present);
    EXPECT_EQ(d.reason, Divergence::OtherAccess);
}

// Without a report the divergence is said on the debug output: the reason, where, and
// both accesses with their operations.
TEST_F(RecordReplayTest, WithoutAReportTheDivergenceIsSaidOnTheDebugOutput) {
    Record([] { return SetOutputs({{1, 0x00F0}}); });
    platform::test::SetSetting("TARSA300_REPLAY", recordingPath.string());
    platform::test::SetSetting("TARSA300_REPLAY_ON_DIVERGENCE", "continue");
    SetOutputs({{1, 0x00F1}});
    std::string said;
    for (const std::string& line : platform::test::DebugLines())
        if (line.find("replay") != std::string::npos || line.find("  ") != std::string::npos)
            said += line;
    EXPECT_NE(said.find("diverged: another access than the recorded one, at access"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("of 0000:03:00.0"), std::string::npos) << said;
    EXPECT_NE(said.find("recorded: write window byte 0xF0 at 0x0902"), std::string::npos) << said;
    EXPECT_NE(said.find("program:  write window byte 0xF1 at 0x0902"), std::string::npos) << said;
    EXPECT_NE(said.find("in KQ_SetExtIoValue"), std::string::npos) << said;
}

// A file the replay cannot take refuses every open, with one line saying why; nothing
// is mapped in its place.
TEST_F(RecordReplayTest, AnUnreadableRecordingRefusesTheOpen) {
    Record(BenchProgram);
    auto bytes = FileBytes(recordingPath);
    bytes.resize(bytes.size() - 3);
    WriteBytes(recordingPath, bytes);
    platform::test::SetSetting("TARSA300_REPLAY", recordingPath.string());
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
    size_t said = 0;
    for (const std::string& line : platform::test::DebugLines())
        said += line.find("cannot replay") != std::string::npos &&
                line.find("cut short") != std::string::npos;
    EXPECT_EQ(said, 1u);
    EXPECT_EQ(platform::test::Cards()[0].mappings, 0);
}

// ---- The file ----

// A small valid recording by hand: one session, one name, one read.
std::vector<uint8_t> HandMadeRecording() {
    std::vector<uint8_t> file(sizeof(recording::FileHeader));
    recording::FileHeader header{};
    std::memcpy(header.magic, recording::kMagic, 8);
    header.version = 1;
    header.entryBytes = 16;
    std::memcpy(file.data(), &header, sizeof header);
    auto add = [&](const void* entry) {
        const auto* b = static_cast<const uint8_t*>(entry);
        file.insert(file.end(), b, b + 16);
    };
    const recording::Entry open{0, 0, EntryKind::Open, 0, 0, 0};
    const recording::CardRecord card{
        0x0300, 0x1536, recording::Choice::ByIndex, recording::kFromOpen, 0, 0};
    const recording::Entry name{0, 0, EntryKind::Name, 0, 0, 5};
    const char text[16] = "KQ_Go";
    const recording::Entry operation{10, 0, EntryKind::Operation, 0, 0, 0};
    const recording::Entry read{20, 0, EntryKind::DeviceRead, 1, 0x2000, 1};
    const recording::Entry end{0, 0, EntryKind::End, 0, 0, 0};
    for (const void* e : {static_cast<const void*>(&open), static_cast<const void*>(&card),
                          static_cast<const void*>(&name), static_cast<const void*>(text),
                          static_cast<const void*>(&operation), static_cast<const void*>(&read),
                          static_cast<const void*>(&end)})
        add(e);
    return file;
}

TEST(RecordingFile, AHandMadeRecordingReads) {
    auto file = HandMadeRecording();
    // The device id as discovery found it: here a stand-in's, as in a virtual machine.
    file[32 + 16 + 4] = 0x10;
    file[32 + 16 + 5] = 0x11;
    Contents c;
    std::string error;
    ASSERT_TRUE(recording::Parse(file.data(), file.size(), c, error)) << error;
    ASSERT_EQ(c.sessions.size(), 1u);
    EXPECT_EQ(c.sessions[0].card.deviceId, 0x1110);
    ASSERT_EQ(c.sessions[0].accesses.size(), 1u);
    EXPECT_STREQ(c.Name(c.sessions[0].accesses[0].operation), "KQ_Go");
    EXPECT_EQ(recording::DescribeAccess(c.sessions[0].accesses[0]),
              "read window byte 0x01 at 0x2000");
}

// Each file refused with a message that says why.
TEST(RecordingFile, FilesThatAreNoCompleteRecordingAreRefused) {
    // Entry i of the hand-made file starts at byte 32 + 16 i.
    auto at = [](size_t entry, size_t byte) { return 32 + 16 * entry + byte; };
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        const char* says;
    };
    const Case cases[] = {
        {"empty", [](auto& f) { f.clear(); }, "not a Tarsa300 recording"},
        {"another file", [](auto& f) { f[0] = 'X'; }, "not a Tarsa300 recording"},
        {"a newer format", [](auto& f) { f[8] = 2; }, "format 2, newer than this program's (1)"},
        {"cut inside an entry", [](auto& f) { f.pop_back(); }, "cut short: the file ends inside"},
        {"cut before the end", [](auto& f) { f.resize(f.size() - 16); },
         "cut short: the recording has no end"},
        {"outside the window", [&](auto& f) { f[at(5, 13)] = 0x40, f[at(5, 12)] = 0; },
         "outside the window"},
        {"a word over the end",
         [&](auto& f) { f[at(5, 13)] = 0x3F, f[at(5, 12)] = 0xFF, f[at(5, 11)] = 2; },
         "outside the window"},
        {"a bad width", [&](auto& f) { f[at(5, 11)] = 3; }, "a bad width"},
        {"no such name", [&](auto& f) { f[at(4, 14)] = 7; }, "an operation of no name"},
        {"no such session", [&](auto& f) { f[at(5, 8)] = 1; }, "an entry of no session"},
        {"an unknown kind", [&](auto& f) { f[at(5, 10)] = 0x42; }, "of an unknown kind"},
        {"time backwards", [&](auto& f) { f[at(5, 0)] = 5; }, "a time that goes backwards"},
        {"after the end",
         [](auto& f) {
             const std::vector<uint8_t> end(f.end() - 16, f.end());
             f.insert(f.end(), end.begin(), end.end());
         },
         "entries after the end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = HandMadeRecording();
        c.change(file);
        Contents contents;
        std::string error;
        EXPECT_FALSE(recording::Parse(file.data(), file.size(), contents, error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
    }
}

TEST(RecordingFile, OffsetRangesReadAsWritten) {
    std::vector<recording::OffsetRange> ranges;
    std::string error;
    ASSERT_TRUE(recording::ParseOffsetRanges("256-511,0x500+8,8194", ranges, error)) << error;
    ASSERT_EQ(ranges.size(), 3u);
    EXPECT_EQ(ranges[0].begin, 256u);
    EXPECT_EQ(ranges[0].end, 512u);
    EXPECT_EQ(ranges[1].begin, 0x500u);
    EXPECT_EQ(ranges[1].end, 0x508u);
    EXPECT_EQ(ranges[2].begin, 8194u);
    EXPECT_EQ(ranges[2].end, 8195u);
    for (const char* bad : {"512-256", "16384", "0-16384", "0x3FFF+2", "12,", "a", "5+0", "1-"}) {
        SCOPED_TRACE(bad);
        ranges.clear();
        EXPECT_FALSE(recording::ParseOffsetRanges(bad, ranges, error));
        EXPECT_NE(error.find("not a range of window offsets"), std::string::npos) << error;
    }
}

}  // namespace
