// Record at the bench, replay anywhere, as users do it: programs recorded with
// TARSA300_RECORD under `tarsa-sim run`, on the real clock, replayed with
// `tarsa-sim replay`: the same results, the same outputs in the card's window, and for a
// changed program the divergence told, both sides as VCD and drawn from where they
// differ; recordings that cannot be replayed refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// This process's own work directory, removed when the tests end.
const fs::path& WorkDir() {
    static const fs::path dir = [] {
        const fs::path d = fs::path(REPLAY_WORK_DIR) / std::to_string(getpid());
        fs::remove_all(d);
        fs::create_directories(d);
        return d;
    }();
    return dir;
}
class RemoveWorkDir : public ::testing::Environment {
  public:
    void TearDown() override { fs::remove_all(WorkDir()); }
};
const auto* const kRemoveWorkDir = ::testing::AddGlobalTestEnvironment(new RemoveWorkDir);

struct Ran {
    int status = -1;
    std::string out, err;
};

// Runs `command` (a shell command line) in `directory`, with `environment` before it.
Ran Shell(const std::string& command, const std::string& environment = "",
          const fs::path& directory = WorkDir()) {
    static int n = 0;
    const fs::path out = WorkDir() / ("out." + std::to_string(++n));
    const fs::path err = WorkDir() / ("err." + std::to_string(n));
    const std::string line = "cd '" + directory.string() + "' && " + environment + " " + command +
                             " >'" + out.string() + "' 2>'" + err.string() + "'";
    const int status = std::system(line.c_str());
    return Ran{WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

std::string Sim() {
    return TARSA_SIM;
}
std::string Profile(const std::string& name) {
    return std::string(PROFILE_DIR) + "/" + name + ".json";
}

// What tarsa-sim --report prints after the program's own output.
std::string CardReport(const std::string& out) {
    const size_t at = out.find("What the card saw");
    return at == std::string::npos ? "" : out.substr(at);
}
std::string ProgramOutput(const std::string& out, const std::string& dropLines) {
    std::string text = out.substr(0, out.find("What the card saw"));
    if (!dropLines.empty()) text = std::regex_replace(text, std::regex(dropLines), "");
    return text;
}

struct Bench {
    const char* name;
    const char* profile;
    std::string program;
    // Lines of the program's output that it measures itself (they differ run to run).
    const char* measured = "";
};

class RecordedBench : public ::testing::TestWithParam<Bench> {};

// Each bench recorded once and replayed twice: as a replay runs by default, with no
// card mapped (the same results), and continuing on the profile's model, which then saw
// the program's every write (the same outputs in the window).
TEST_P(RecordedBench, ReplaysWithTheSameResultsAndOutputs) {
    const Bench& b = GetParam();
    const fs::path rec = WorkDir() / (std::string(b.name) + ".rec");
    const Ran recorded =
        Shell(Sim() + " run --profile " + Profile(b.profile) + " --report -- " + b.program,
              "TARSA300_RECORD='" + rec.string() + "'", SOURCE_DIR);
    ASSERT_EQ(recorded.status, 0) << recorded.out << recorded.err;
    ASSERT_FALSE(CardReport(recorded.out).empty()) << recorded.out;

    const Ran replayed =
        Shell(Sim() + " replay " + rec.string() + " -- " + b.program, "", SOURCE_DIR);
    EXPECT_EQ(replayed.status, 0) << replayed.err;
    EXPECT_NE(replayed.err.find("were the recording's"), std::string::npos) << replayed.err;
    EXPECT_EQ(ProgramOutput(replayed.out, b.measured), ProgramOutput(recorded.out, b.measured));

    const Ran onModel =
        Shell(Sim() + " replay " + rec.string() + " --profile " + Profile(b.profile) +
                  " --on-divergence continue --report -- " + b.program,
              "", SOURCE_DIR);
    EXPECT_EQ(onModel.status, 0) << onModel.err;
    EXPECT_EQ(onModel.err.find("diverged"), std::string::npos) << onModel.err;
    EXPECT_EQ(CardReport(onModel.out), CardReport(recorded.out));
}

INSTANTIATE_TEST_SUITE_P(
    Benches, RecordedBench,
    ::testing::Values(
        Bench{"c_demo", "demo", DEMO_PROGRAM},
        Bench{"tool_script", "demo",
              std::string(TOOL_PROGRAM) + " run tools/tarsa/examples/demo.tarsa",
              "\\d+ samples, \\d+ changes, period min [^\\n]*\\n"},
        Bench{"module_download", "full-bus", TRACED_PROGRAM},
        Bench{"mailbox_commit", "analog-rack", std::string(CLIENT_PROGRAM) + " analog 2"},
        Bench{"word_register_bring_up", "bus301", std::string(CLIENT_PROGRAM) + " bus301"}),
    [](const ::testing::TestParamInfo<Bench>& info) { return std::string(info.param.name); });

class ChangedProgram : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const Ran r = Shell(
            Sim() + " run --profile " + Profile("demo") + " -- " + REPLAY_CLIENT + " as-recorded",
            "TARSA300_RECORD=client.rec");
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static Ran Replay(const std::string& variant) {
        return Shell(Sim() + " replay client.rec -- " + REPLAY_CLIENT + " " + variant);
    }
};

TEST_F(ChangedProgram, TheSameProgramDoesNotDiverge) {
    const Ran r = Replay("as-recorded");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "station 1 inputs 0x00A5 0x8001\n");
}

// Each change diverges where it first differs, says so with both accesses and their
// operations, and exits 3; what the program printed before is kept.
TEST_F(ChangedProgram, DivergesWhereItFirstDiffersAndSaysWhat) {
    struct Case {
        const char* variant;
        std::vector<std::string> said;
        const char* printed = "";
    };
    const Case cases[] = {
        {"other-word",
         {"diverged: another access than the recorded one",
          "recorded: write window byte 0x22 at 0x0302 (st01.output_word1), in KQ_SetExtIoValue",
          "program:  write window byte 0x23 at 0x0302 (st01.output_word1), in KQ_SetExtIoValue"}},
        {"left-out",
         {"diverged: another access than the recorded one",
          "recorded: write window byte 0x11 at 0x0300 (st01.output_word0), in KQ_SetExtIoValue",
          "program:  write window byte 0x22 at 0x0302 (st01.output_word1), in KQ_SetExtIoValue"}},
        {"added",
         {"diverged: an access after the last recorded one",
          "recorded: no access after the last one (then the card closed)",
          "program:  write window byte 0x33 at 0x0304 (st01.output_word2), in KQ_SetExtIoValue"},
         "station 1 inputs 0x00A5 0x8001\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.variant);
        fs::remove(WorkDir() / "client.recorded.vcd");
        fs::remove(WorkDir() / "client.program.vcd");
        const Ran r = Replay(c.variant);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_EQ(r.out, c.printed);
        for (const std::string& line : c.said)
            EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
        EXPECT_TRUE(fs::exists(WorkDir() / "client.recorded.vcd"));
        EXPECT_TRUE(fs::exists(WorkDir() / "client.program.vcd"));
    }
}

// An output word the program may write otherwise, ignored: no divergence, whether the
// option comes before the recording or after it, once or given again.
TEST_F(ChangedProgram, IgnoredOffsetsLetAnOutputDiffer) {
    for (const std::string arguments :
         {"--ignore-offsets 0x0302+2 client.rec", "client.rec --ignore-offsets 0x0302+2",
          "--ignore-offsets 0x0300 --ignore-offsets 0x0302-0x0303 client.rec"}) {
        SCOPED_TRACE(arguments);
        const Ran r =
            Shell(Sim() + " replay " + arguments + " -- " + REPLAY_CLIENT + " other-word");
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, "station 1 inputs 0x00A5 0x8001\n");
    }
}

// Both sides drawn one above the other from where they differ: the divergence marked in
// each, the same rows in both.
TEST_F(ChangedProgram, BothSidesAreDrawnFromTheDivergence) {
    ASSERT_EQ(Replay("other-word").status, 3);
    const Ran draw =
        Shell(Sim() + " trace --diff client.recorded.vcd client.program.vcd --svg diff.svg");
    ASSERT_EQ(draw.status, 0) << draw.err;
    const std::string svg = ReadFile(WorkDir() / "diff.svg");
    EXPECT_EQ(Shell(std::string(XMLLINT) + " --noout diff.svg").status, 0);
    std::vector<std::string> rows;
    const std::string key = "<g class=\"row\" data-signal=\"";
    for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1))
        rows.push_back(
            svg.substr(at + key.size(), svg.find('"', at + key.size()) - at - key.size()));
    ASSERT_EQ(rows.size() % 2, 0u);
    const std::vector<std::string> first(rows.begin(), rows.begin() + rows.size() / 2);
    const std::vector<std::string> second(rows.begin() + rows.size() / 2, rows.end());
    EXPECT_EQ(first, second);
    EXPECT_NE(std::find(first.begin(), first.end(), "access.divergence"), first.end());
    EXPECT_NE(std::find(first.begin(), first.end(), "st01.output_word1"), first.end());
    EXPECT_NE(svg.find("client.recorded.vcd, differs at"), std::string::npos);

    // A recording is drawn as a trace is, and converted to one.
    EXPECT_EQ(Shell(Sim() + " trace client.rec --svg rec.svg").status, 0);
    EXPECT_EQ(Shell(Sim() + " trace client.rec --vcd rec.vcd").status, 0);
    EXPECT_NE(ReadFile(WorkDir() / "rec.vcd").find("$var wire 16 "), std::string::npos);
    EXPECT_EQ(Shell(Sim() + " trace --diff client.rec client.rec --svg same.svg").status, 2);
}

// Files a replay cannot take: refused with a message, never a crash, and the program
// never started.
TEST_F(ChangedProgram, RecordingsThatCannotBeReplayedAreRefused) {
    const std::string good = ReadFile(WorkDir() / "client.rec");
    auto write = [](const std::string& name, const std::string& bytes) {
        std::ofstream(WorkDir() / name, std::ios::binary) << bytes;
    };
    std::string newer = good;
    newer[8] = 9;
    write("cut.rec", good.substr(0, good.size() - 16));
    write("corrupt.rec", "not a recording at all");
    write("newer.rec", newer);
    struct Case {
        std::string arguments;
        const char* says;
    };
    const Case cases[] = {
        {"cut.rec", "cut short: the recording has no end"},
        {"corrupt.rec", "not a Tarsa300 recording"},
        {"newer.rec", "a recording of format 9, newer than this program's"},
        {"client.rec --profile " + Profile("demo") + " --profile " + Profile("demo"),
         "the recording has 1 card(s): give one --profile per card"},
        {"client.rec --ignore-offsets 12-3", "--ignore-offsets: not a range of window offsets"},
        {"/dev/zero", "/dev/zero is not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const Ran r = Shell(Sim() + " replay " + c.arguments + " -- touch started");
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(WorkDir() / "started"));
    }
    // Another variant of the card: a 0x1536 profile for the recording's 0x1535 card.
    std::ifstream demo(Profile("demo"));
    std::string profile((std::istreambuf_iterator<char>(demo)), {});
    profile.replace(profile.find("\"0x1535\""), 8, "\"0x1536\"");
    write("other.json", profile);
    const Ran r = Shell(Sim() + " replay client.rec --profile other.json -- touch started");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("is a 0x1535 card; its profile serves a 0x1536 one"), std::string::npos)
        << r.err;
}

}  // namespace
