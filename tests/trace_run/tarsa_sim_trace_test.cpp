// tarsa-sim run --trace: a bring-up and a one-module download by a program that finds
// the card through discovery, traced by the card on the real clock and read back here.
// Real time decides only the order of what the trace shows, never a threshold.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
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

// Runs the download program under tarsa-sim with the demo profile and reads its trace.
ParsedVcd TracedRun(const std::string& name, const std::string& extra) {
    const std::string vcd = std::string(TRACE_WORK_DIR) + "/" + name + ".vcd";
    std::filesystem::create_directories(TRACE_WORK_DIR);
    std::filesystem::remove(vcd);
    const std::string command = std::string(TARSA_SIM) + " run --profile " + DEMO_PROFILE +
                                " --trace " + vcd + " " + extra + " -- " + TRACED_PROGRAM;
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return ParseVcd(ReadFile(vcd));
}

std::vector<uint32_t> Values(const ParsedVcd& p, const std::string& name) {
    std::vector<uint32_t> out;
    for (const auto& [us, v] : p.Of(name)) out.push_back(v);
    return out;
}

// The time of the first change of `name` to `value` at or after `from`; 0 if none.
uint64_t When(const ParsedVcd& p, const std::string& name, uint32_t value, uint64_t from = 0) {
    for (const auto& [us, v] : p.Of(name))
        if (v == value && us >= from) return us;
    return 0;
}

TEST(TarsaSimTraceTest, BringUpAndDownloadInTheOrderTheLibraryWroteThem) {
    const ParsedVcd p = TracedRun("download", "");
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
    // Station 1's presence test after the confirm; the card answers in its flag byte.
    const uint64_t enabled = When(p, "st01.control", 1, confirm);
    ASSERT_NE(enabled, 0u);
    EXPECT_LE(enabled, When(p, "st01.flag", 0x00, enabled));
    EXPECT_LT(enabled, When(p, "st01.control", 0, enabled));

    // The download: the control byte's steps in the library's order. 0x07 and 0x06 are
    // held for 1 ms each; a runner held up longer than that sees 0x04 at once, so they
    // are looked for only as a part of the order, not required.
    const auto control = Values(p, "st01.dl_control");
    const std::vector<uint32_t> written{0x01, 0x03, 0x07, 0x06, 0x04, 0xC0};
    size_t k = 0;
    for (uint32_t v : control) {
        while (k < written.size() && written[k] != v) ++k;
        ASSERT_LT(k, written.size()) << "0x" << std::hex << v << " out of order";
    }
    for (uint32_t required : {0x01u, 0x03u, 0x04u, 0xC0u})
        EXPECT_NE(std::find(control.begin(), control.end(), required), control.end())
            << "0x" << std::hex << required;
    EXPECT_EQ(Values(p, "st01.dl_handshake"), (std::vector<uint32_t>{0xFF, 0x00, 0x01, 0xFF}));

    // The station's acknowledgement after the block-ready, its acceptance after the
    // commit's 0xFF and before the host's 0xC0.
    const uint64_t blockReady = When(p, "st01.dl_control", 0x03);
    const uint64_t acked = When(p, "st01.response_status", 0x02, blockReady);
    ASSERT_NE(acked, 0u);
    EXPECT_LE(acked, When(p, "st01.dl_control", 0x04, blockReady));
    const auto handshake = p.Of("st01.dl_handshake");
    ASSERT_EQ(handshake.size(), 4u);
    const uint64_t accepted = When(p, "st01.response_status", 0x04, handshake[3].first);
    ASSERT_NE(accepted, 0u);
    EXPECT_LE(accepted, When(p, "st01.dl_control", 0xC0));
    // The commit's byte counts: 4 output bytes, at least 16 input bytes.
    EXPECT_EQ(Values(p, "st01.output_length").back(), 4u);
    EXPECT_EQ(Values(p, "st01.input_length").back(), 16u);
}

TEST(TarsaSimTraceTest, TraceAllNamesEveryByte) {
    const ParsedVcd named = TracedRun("named", "");
    const ParsedVcd all = TracedRun("all", "--trace-all");
    ASSERT_EQ(all.error, "");
    EXPECT_EQ(named.Var("st01.unnamed.byte252"), nullptr);
    EXPECT_NE(all.Var("st01.unnamed.byte252"), nullptr);
    EXPECT_NE(all.Var("window.byte_2001"), nullptr);
    EXPECT_GT(all.vars.size(), 16000u);
}

}  // namespace
