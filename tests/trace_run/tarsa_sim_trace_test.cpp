// tarsa-sim run --trace: a bring-up and a one-module download by a program that finds
// the card through discovery, traced by the card on the real clock and read back here.
// Real time decides only the order of what the trace shows, never a threshold.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "VcdTestReader.h"

using tarsa::test::ParsedVcd;
using tarsa::test::ParseVcd;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The work files of this process, removed when the tests end.
std::vector<std::string>& WorkFiles() {
    static std::vector<std::string> files;
    return files;
}
class RemoveWorkFiles : public ::testing::Environment {
  public:
    void TearDown() override {
        for (const auto& f : WorkFiles()) std::filesystem::remove(f);
    }
};
const auto* const kRemoveWorkFiles = ::testing::AddGlobalTestEnvironment(new RemoveWorkFiles);

// A file of this process's own in the work directory.
std::string WorkFile(const std::string& name) {
    std::filesystem::create_directories(TRACE_WORK_DIR);
    const std::string path =
        std::string(TRACE_WORK_DIR) + "/" + std::to_string(getpid()) + "." + name;
    std::filesystem::remove(path);
    WorkFiles().push_back(path);
    return path;
}

int Shell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs `program` under tarsa-sim with the demo profile and reads its trace.
ParsedVcd TracedRun(const std::string& vcd, const std::string& options,
                    const std::string& program = TRACED_PROGRAM) {
    const std::string command = std::string(TARSA_SIM) + " run --profile " + DEMO_PROFILE +
                                " --trace " + vcd + " " + options + " -- " + program;
    EXPECT_EQ(Shell(command), 0) << command;
    return ParseVcd(ReadFile(vcd));
}

// The rows of a timing diagram, by their signal names, in order.
std::vector<std::string> Rows(const std::string& svg) {
    std::vector<std::string> out;
    const std::string key = "<g class=\"row\" data-signal=\"";
    for (size_t at = svg.find(key); at != std::string::npos; at = svg.find(key, at + 1)) {
        const size_t from = at + key.size();
        out.push_back(svg.substr(from, svg.find('"', from) - from));
    }
    return out;
}

std::vector<uint32_t> Values(const ParsedVcd& p, const std::string& name) {
    std::vector<uint32_t> out;
    for (const auto& [us, v] : p.Of(name)) out.push_back(v);
    return out;
}

// The values a runner may see of bytes written in the order `written`: a value held for
// only a millisecond or two is missed when the runner is held up that long, so `seen`
// must follow `written` in order, and hold every value of `required` (those the card
// must see to answer, or that stay for long).
void ExpectInOrder(const std::vector<uint32_t>& seen, const std::vector<uint32_t>& written,
                   const std::vector<uint32_t>& required, const std::string& name) {
    size_t k = 0;
    for (uint32_t v : seen) {
        while (k < written.size() && written[k] != v) ++k;
        ASSERT_LT(k, written.size()) << name << ": 0x" << std::hex << v << " out of order";
        ++k;
    }
    k = 0;
    for (uint32_t r : required) {
        while (k < seen.size() && seen[k] != r) ++k;
        ASSERT_LT(k, seen.size()) << name << ": 0x" << std::hex << r << " missing";
        ++k;
    }
}

// The time of the first change of `name` to `value` at or after `from`; 0 if none.
uint64_t When(const ParsedVcd& p, const std::string& name, uint32_t value, uint64_t from = 0) {
    for (const auto& [us, v] : p.Of(name))
        if (v == value && us >= from) return us;
    return 0;
}

TEST(TarsaSimTraceTest, BringUpAndDownloadInTheOrderTheLibraryWroteThem) {
    const std::string vcd = WorkFile("download.vcd");
    const ParsedVcd p = TracedRun(vcd, "");
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.timescale, "1 us");
    for (size_t i = 1; i < p.stamps.size(); ++i) ASSERT_LT(p.stamps[i - 1], p.stamps[i]);

    // Bring-up: the request, the card ready (the demo card takes 20 ms), the confirm.
    EXPECT_EQ(Values(p, "card.handshake"), (std::vector<uint32_t>{0x55, 0xAA}));
    const uint64_t request = When(p, "card.handshake", 0x55);
    const uint64_t ready = When(p, "card.ready", 1);
    const uint64_t confirm = When(p, "card.handshake", 0xAA);
    EXPECT_LT(request, ready);
    EXPECT_LE(ready, confirm);
    // Station 1's presence test after the confirm (4 ms; a runner held up for all of it
    // sees neither edge). The demo's stations answer whether enabled or not, the others
    // never: the flag bytes hold 0x00 and 0x02 throughout.
    const uint64_t enabled = When(p, "st01.control", 1, confirm);
    if (enabled != 0) {
        EXPECT_LT(enabled, When(p, "st01.control", 0, enabled));
    }
    EXPECT_EQ(p.initial.at(p.Id("st01.flag")), 0x00u);
    EXPECT_EQ(p.initial.at(p.Id("st02.flag")), 0x02u);
    EXPECT_TRUE(p.Of("st02.flag").empty());

    // The download: the control byte's and the handshake byte's steps in the library's
    // order. The control byte's 0x07 and 0x06 and the handshake's 0x00 from the alarm
    // clear are held for a millisecond or two only.
    ExpectInOrder(Values(p, "st01.dl_control"), {0x01, 0x03, 0x07, 0x06, 0x04, 0xC0},
                  {0x01, 0x03, 0x04, 0xC0}, "dl_control");
    ExpectInOrder(Values(p, "st01.dl_handshake"), {0xFF, 0x00, 0x01, 0xFF}, {0xFF, 0x01, 0xFF},
                  "dl_handshake");

    // The station's acknowledgement after the block-ready, its acceptance after the
    // commit's 0xFF and before the host's 0xC0.
    const uint64_t blockReady = When(p, "st01.dl_control", 0x03);
    const uint64_t acked = When(p, "st01.response_status", 0x02, blockReady);
    ASSERT_NE(acked, 0u);
    EXPECT_LE(acked, When(p, "st01.dl_control", 0x04, blockReady));
    const uint64_t commit = p.Of("st01.dl_handshake").back().first;  // the commit's 0xFF
    const uint64_t accepted = When(p, "st01.response_status", 0x04, commit);
    ASSERT_NE(accepted, 0u);
    EXPECT_LE(accepted, When(p, "st01.dl_control", 0xC0));
    // The commit's byte counts: 4 output bytes, at least 16 input bytes.
    EXPECT_EQ(Values(p, "st01.output_length").back(), 4u);
    EXPECT_EQ(Values(p, "st01.input_length").back(), 16u);

    // The picture of the same trace: well-formed XML, one row per chosen signal.
    const std::string svg = WorkFile("download.svg");
    const std::string draw = std::string(TARSA_SIM) + " trace " + vcd + " --svg " + svg +
                             " --signals 'card.handshake,st01.dl_*,st01.response_status'";
    ASSERT_EQ(Shell(draw), 0) << draw;
    EXPECT_EQ(Shell(std::string(XMLLINT) + " --noout " + svg), 0);
    EXPECT_EQ(
        Rows(ReadFile(svg)),
        (std::vector<std::string>{"card.handshake", "st01.dl_control", "st01.dl_sequence",
                                  "st01.dl_handshake", "st01.dl_command", "st01.response_status"}));
    // A pattern that matches nothing is a usage error and leaves no picture behind.
    const std::string none = WorkFile("none.svg");
    EXPECT_EQ(Shell(std::string(TARSA_SIM) + " trace " + vcd + " --svg " + none +
                    " --signals 'st99.*' 2>/dev/null"),
              2);
    EXPECT_FALSE(std::filesystem::exists(none));
}

TEST(TarsaSimTraceTest, TraceAllNamesEveryByte) {
    // A program that touches nothing: only the names and the initial values matter.
    const ParsedVcd named = TracedRun(WorkFile("named.vcd"), "", "true");
    const ParsedVcd all = TracedRun(WorkFile("all.vcd"), "--trace-all", "true");
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(named.Var("st01.unnamed.byte252"), nullptr);
    EXPECT_NE(all.Var("st01.unnamed.byte252"), nullptr);
    // The demo's input words of station 1 are there from the start.
    EXPECT_EQ(named.initial.at(named.Id("st01.input_word0")), 0x00A5u);
    EXPECT_NE(all.Var("window.byte_2001"), nullptr);
    EXPECT_GT(all.vars.size(), 16000u);
}

// The value of "key": in a one-line JSON object of strings and numbers.
std::string JsonField(const std::string& line, const std::string& key) {
    const std::string quoted = "\"" + key + "\":";
    size_t at = line.find(quoted);
    if (at == std::string::npos) return "";
    at += quoted.size();
    if (line[at] == '"') return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    return line.substr(at, line.find_first_of(",}", at) - at);
}

TEST(TarsaSimTraceTest, ServeTracesUntilItIsStopped) {
    const std::string vcd = WorkFile("serve.vcd");
    const std::string command =
        std::string(TARSA_SIM) + " serve --json --profile " + DEMO_PROFILE + " --trace " + vcd;
    std::FILE* serve = popen(command.c_str(), "r");
    ASSERT_NE(serve, nullptr);
    char line[4096] = {};
    ASSERT_NE(std::fgets(line, sizeof line, serve), nullptr);
    const std::string ready = line;
    const std::string root = JsonField(ready, "sysfs_root");
    const int pid = std::atoi(JsonField(ready, "pid").c_str());
    ASSERT_FALSE(root.empty()) << ready;
    ASSERT_GT(pid, 0) << ready;
    EXPECT_EQ(Shell("TARSA300_SYSFS_ROOT=" + root + " " + TRACED_PROGRAM + " bringup"), 0);
    kill(pid, SIGTERM);
    EXPECT_EQ(pclose(serve), 0);

    const ParsedVcd p = ParseVcd(ReadFile(vcd));
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(Values(p, "card.handshake"), (std::vector<uint32_t>{0x55, 0xAA}));
    EXPECT_LT(When(p, "card.handshake", 0x55), When(p, "card.ready", 1));
}

}  // namespace
