// The parameter download handshake and the module configuration entry points against
// the simulated stations' download firmware, on the virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "CardState.h"
#include "DownloadProbe.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "download/DownloadSession.h"
#include "download/ModuleConfiguration.h"
#include "download/ParameterDownload.h"
#include "modules/BuildParameterBlock.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::sim::BlockAnswer;
using tarsa::sim::CommitAnswer;
using tarsa::sim::LoggedAccess;
using tarsa::test::Module;
using tarsa::test::SimCardTest;
using Bytes = std::vector<uint8_t>;
using Values = std::vector<uint16_t>;

namespace {

// A fixed-layout block as the station receives it: 24 bytes.
Bytes FixedBlock(uint8_t slot, uint8_t id0, uint8_t id1) {
    return {24, 1, slot, id0, id1,  0,    0,    0,    0,    0,    0,    0,
            0,  0, 0,    4,   0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03};
}

class DownloadTest : public SimCardTest {
  protected:
    void SetUp() override { OpenAndBringUp(); }

    sim::DownloadFirmware& Firmware(uint32_t s) { return card.station(s).download; }
    Values WritesTo(uint32_t s, uint32_t byte) const { return log().WritesTo(At(s, byte)); }
    bool Enabled(uint32_t s) const { return card.Byte(At(s, 509)) & 1; }
    bool Configured(uint32_t s) const {
        return (tarsa::DefaultCard().stationTable.configuredMask >> s) & 1;
    }
    bool BlockAreaClear(uint32_t s) const {
        for (uint32_t j = 256; j < 496; ++j)
            if (card.Byte(At(s, j)) != 0) return false;
        return true;
    }
    // Opens station s and offers one fixed block as the last, log cleared afterwards.
    void OpenAndSendLast(int32_t s) {
        ASSERT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), s), TARSA_OK);
        ModuleDescriptor d = Module(static_cast<uint16_t>(s), 0, 10008);
        modules::ParameterBlock b;
        modules::ModuleIdentity identity{};
        ASSERT_EQ(modules::BuildParameterBlock(&d, &b, identity), TARSA_OK);
        ASSERT_EQ(download::TransferBlock(tarsa::DefaultCard(), b, s, 1), TARSA_OK);
        log().Clear();
    }
};

// ---- A complete download ----

TEST_F(DownloadTest, TwoModuleDownloadAccessSequence) {
    ModuleDescriptor out4 = Module(3, 0, 10008), in4 = Module(3, 1, 10002);
    ASSERT_EQ(CFG_WriteModuleConfig(&out4, 0), TARSA_OK);
    ASSERT_EQ(CFG_WriteModuleConfig(&in4, 255), TARSA_OK);

    // Control byte: mailbox reset, open's own reset, alarm clear; then the open's 0x00,
    // 0x01; first block 0x03, 0x01; last block 0x03, 0x07, 0x06, 0x04; commit 0x04, 0xC0.
    EXPECT_EQ(WritesTo(3, 496),
              (Values{0, 0, 0, 0x00, 0x01, 0x03, 0x01, 0x03, 0x07, 0x06, 0x04, 0x04, 0xC0}));
    EXPECT_EQ(WritesTo(3, 497), (Values{0, 0, 0, 0, 1, 2}));
    // Reset, open, alarm clear (accepted: 0), open 1, commit 0xFF.
    EXPECT_EQ(WritesTo(3, 498), (Values{0xFF, 0xFF, 0xFF, 0x00, 0x01, 0xFF}));
    EXPECT_EQ(WritesTo(3, 499), (Values{0, 2, 0, 1, 0}));
    // 4 input bytes are raised to 16; 4 output bytes.
    EXPECT_EQ(WritesTo(3, 511), (Values{238, 16}));
    EXPECT_EQ(WritesTo(3, 510), (Values{238, 4}));

    const auto& blocks = Firmware(3).blocks;
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].sequence, 0);
    EXPECT_EQ(blocks[0].bytes, FixedBlock(0, 0xD8, 0xAF));
    EXPECT_EQ(blocks[1].sequence, 1);
    EXPECT_EQ(blocks[1].bytes, FixedBlock(1, 0xC3, 0x9F));
    EXPECT_EQ(Firmware(3).downloadsEnded, 1);

    EXPECT_TRUE(BlockAreaClear(3));
    EXPECT_TRUE(Configured(3));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[3], 4);
    EXPECT_TRUE(Enabled(3));
    // The first download after the finish reset every station and left them disabled.
    for (uint32_t s = 0; s < 16; ++s) {
        if (s == 3) continue;
        EXPECT_EQ(WritesTo(s, 498), (Values{0xFF})) << s;
        EXPECT_EQ(WritesTo(s, 509), (Values{1, 0})) << s;
        EXPECT_FALSE(Enabled(s));
    }
}

TEST_F(DownloadTest, CommitTakesItsPacedWrites) {
    OpenAndSendLast(2);
    const uint64_t start = Now();
    EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 2, 0), TARSA_OK);
    // 245 single-byte writes and three 100 ms pauses; accepted at the first poll.
    EXPECT_EQ(log().Writes().size(), 245u);
    EXPECT_EQ(Now() - start, 545u);
    const auto w = log().Writes();
    for (uint32_t j = 0; j < 240; ++j) EXPECT_EQ(w[3 + j].offset, At(2, 256 + j));
}

TEST_F(DownloadTest, ModeSingleOpensSendsLastAndCommits) {
    ModuleDescriptor d = Module(5, 31, 10012);
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_OK);
    ASSERT_EQ(Firmware(5).blocks.size(), 1u);
    EXPECT_EQ(Firmware(5).blocks[0].bytes, FixedBlock(31, 0xC9, 0xBF));
    EXPECT_EQ(Firmware(5).downloadsEnded, 1);
    EXPECT_TRUE(Configured(5));
    EXPECT_EQ(card.Byte(At(5, 511)), 16);
    EXPECT_EQ(card.Byte(At(5, 510)), 1);
}

// Any mode but 0, 127 and 255 continues the download: no open, not the last block.
TEST_F(DownloadTest, ModesOpenContinueLast) {
    struct Case {
        int16_t middleMode;
        uint16_t station;
    };
    for (const Case c : {Case{1, 1}, Case{-1, 2}, Case{128, 3}, Case{254, 4}}) {
        SCOPED_TRACE(c.middleMode);
        const uint16_t s = c.station;
        ModuleDescriptor a = Module(s, 0, 10007), b = Module(s, 1, 10009), d = Module(s, 2, 10011);
        log().Clear();
        EXPECT_EQ(CFG_WriteModuleConfig(&a, 0), TARSA_OK);
        EXPECT_EQ(CFG_WriteModuleConfig(&b, c.middleMode), TARSA_OK);
        EXPECT_FALSE(Configured(s));
        EXPECT_EQ(CFG_WriteModuleConfig(&d, 255), TARSA_OK);
        const auto& blocks = Firmware(s).blocks;
        ASSERT_EQ(blocks.size(), 3u);
        for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(blocks[i].sequence, i);
        EXPECT_EQ(Firmware(s).downloadStarts, 1);
        EXPECT_EQ(Firmware(s).downloadsEnded, 1);
        // Only the third block is marked last.
        const Values control = WritesTo(s, 496);
        EXPECT_EQ(std::count(control.begin(), control.end(), 0x07), 1);
        EXPECT_EQ(control.back(), 0xC0);
        EXPECT_EQ(card.Byte(At(s, 510)), 5);  // 2 + 1 + 2
        EXPECT_EQ(card.Byte(At(s, 511)), 16);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[s], 5);
    }
}

TEST_F(DownloadTest, ModeOpenAloneLeavesTheDownloadOpen) {
    ModuleDescriptor d = Module(4, 0, 10008);
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 0), TARSA_OK);
    EXPECT_EQ(Firmware(4).downloadsEnded, 0);
    EXPECT_EQ(card.Byte(At(4, 498)), 1);
    EXPECT_EQ(card.Byte(At(4, 510)), 238);
    EXPECT_EQ(card.Byte(At(4, 511)), 238);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[4], 0);
    EXPECT_FALSE(Configured(4));
}

TEST_F(DownloadTest, DescriptorValidation) {
    struct Case {
        uint16_t station, slot, paramCount;
        int16_t result;
    };
    const Case cases[] = {{15, 31, 128, TARSA_OK},           {16, 0, 0, TARSA_ERR_ARGUMENT},
                          {0, 32, 0, TARSA_ERR_ARGUMENT},    {0, 0x0105, 0, TARSA_ERR_ARGUMENT},
                          {0, 0, 129, TARSA_ERR_ARGUMENT},   {0xFFFF, 0, 0, TARSA_ERR_ARGUMENT},
                          {0, 0, 0xFFFF, TARSA_ERR_ARGUMENT}};
    for (const auto& c : cases) {
        ModuleDescriptor d = Module(c.station, c.slot, 10008);
        d.paramCount = c.paramCount;
        EXPECT_EQ(download::ValidateDescriptor(d), c.result) << c.station << "/" << c.slot;
        if (c.result == TARSA_OK) continue;
        tarsa::DefaultCard().download.controlShadow = 0x5A;
        log().Clear();
        EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_ERR_ARGUMENT);
        EXPECT_TRUE(log().entries().empty());
        EXPECT_EQ(tarsa::DefaultCard().download.controlShadow, 0x5A);
    }
    ModuleDescriptor ok = Module(15, 31, 10008);
    ok.paramCount = 128;
    EXPECT_EQ(CFG_WriteModuleConfig(&ok, 127), TARSA_OK);
}

TEST_F(DownloadTest, NullDescriptorTouchesNothing) {
    EXPECT_EQ(CFG_WriteModuleConfig(nullptr, 127), TARSA_ERR_NULL_BLOCK);
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(DownloadTest, BlockWithoutBuilderIsSentEmptyAndEndsTheDownload) {
    ModuleDescriptor d = Module(6, 2, 10003);
    card.window()[At(6, 256)] = 0x77;  // left over in the block area
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 0), TARSA_ERR_NOT_FOUND);
    ASSERT_EQ(Firmware(6).blocks.size(), 1u);
    // Nothing of the zero block is written; the station sees what the area held.
    for (uint32_t j = 256; j < 496; ++j) EXPECT_TRUE(WritesTo(6, j).empty()) << j;
    const Values control = WritesTo(6, 496);
    EXPECT_EQ(Values(control.end() - 5, control.end()), (Values{0x03, 0x07, 0x06, 0x04, 0x04}));
    EXPECT_EQ(WritesTo(6, 498).back(), 0xFF);
    EXPECT_FALSE(Configured(6));
    EXPECT_EQ(card.Byte(At(6, 510)), 238);
    EXPECT_EQ(tarsa::DefaultCard().download.outputBytes, 0);
}

TEST_F(DownloadTest, WithoutWindowTheTransferFails) {
    ModuleDescriptor d = Module(2, 0, 10008);
    tarsa::DefaultCard().windowBases.device = 0;
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 255), TARSA_ERR_ACCESS);
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_ERR_ACCESS);
    EXPECT_TRUE(log().entries().empty());
}

// ---- Opening ----

TEST_F(DownloadTest, FlagMustClearWithinTwentyEightReads) {
    struct Case {
        uint32_t busyReads;
        int16_t result;
    };
    for (const Case c : {Case{27, TARSA_OK}, Case{28, TARSA_ERR_FLAG_NOT_CLEAR}}) {
        Firmware(7).flagBusyReads = c.busyReads;
        card.station(7).alarmPulses = 0;
        log().Clear();
        EXPECT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), 7), c.result) << c.busyReads;
        EXPECT_EQ(log().ReadsOf(At(7, 255)), 28u);
        // Read back to back, without a wait.
        std::vector<uint64_t> times;
        for (const auto& e : log().entries())
            if (!e.write && e.offset == At(7, 255)) times.push_back(e.timeMs);
        EXPECT_EQ(times.front(), times.back());
        EXPECT_EQ(card.station(7).alarmPulses, c.result == TARSA_OK ? 1 : 0);
    }
}

TEST_F(DownloadTest, FlagThatNeverClearsLeavesTheStationOpenedHalfway) {
    Firmware(7).flagNeverClears = true;
    ModuleDescriptor d = Module(7, 0, 10008);
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_ERR_FLAG_NOT_CLEAR);
    EXPECT_TRUE(Firmware(7).blocks.empty());
    EXPECT_EQ(card.Byte(At(7, 498)), 0xFF);
    EXPECT_EQ(card.Byte(At(7, 510)), 238);
    EXPECT_EQ(card.Byte(At(7, 511)), 238);
    EXPECT_TRUE(Enabled(7));
    // A flag held for longer than the open's back-to-back reads take also fails.
    Firmware(7).flagNeverClears = false;
    Firmware(7).flagBusyMs = 30;
    EXPECT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), 7), TARSA_ERR_FLAG_NOT_CLEAR);
    Firmware(7).flagBusyMs = 19;  // cleared during the 20 ms settle
    EXPECT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), 7), TARSA_OK);
}

TEST_F(DownloadTest, RefusedDownload) {
    Firmware(8).refuse = true;
    ModuleDescriptor d = Module(8, 0, 10008);
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_ERR_STATION_REFUSED);
    // The station's download status, byte 244 of its area, holds 2 and was read once.
    EXPECT_EQ(card.Byte(8 * 512 + 244), 2);
    EXPECT_EQ(log().ReadsOf(8 * 512 + 244), 1u);
    EXPECT_EQ(card.station(8).alarmPulses, 0);
    EXPECT_TRUE(Firmware(8).blocks.empty());
    EXPECT_EQ(card.Byte(At(8, 498)), 0xFF);
}

TEST_F(DownloadTest, ResetAllStationMailboxesPulsesEveryEnable) {
    for (uint32_t s = 0; s < 16; ++s) card.window()[At(s, 509)] = 0x07;
    EXPECT_EQ(download::ResetAllStationMailboxes(tarsa::DefaultCard()), TARSA_OK);
    const auto w = log().Writes();
    ASSERT_EQ(w.size(), 16u * 6u);
    const uint32_t bytes[6] = {496, 497, 498, 499, 509, 509};
    const uint16_t values[6] = {0, 0, 0xFF, 0, 0x07, 0x06};
    for (uint32_t i = 0; i < 6; ++i) {
        EXPECT_EQ(w[i].offset, At(0, bytes[i]));
        EXPECT_EQ(w[i].value, values[i]);
    }
    EXPECT_EQ(w[5].timeMs - w[4].timeMs, 4u);  // 1 ms after the write, then 3 ms
    for (uint32_t s = 0; s < 16; ++s) EXPECT_EQ(card.Byte(At(s, 509)), 0x06) << s;
    tarsa::DefaultCard().windowBases.device = 0;
    EXPECT_EQ(download::ResetAllStationMailboxes(tarsa::DefaultCard()), TARSA_ERR_ACCESS);
    EXPECT_EQ(download::ResetStationMailbox(tarsa::DefaultCard(), 0), TARSA_ERR_ACCESS);
}

TEST_F(DownloadTest, OnlyTheFirstDownloadAfterAFinishResetsAllStations) {
    ModuleDescriptor a = Module(1, 0, 10008), b = Module(2, 0, 10008);
    EXPECT_EQ(CFG_WriteModuleConfig(&a, 127), TARSA_OK);
    EXPECT_EQ(WritesTo(9, 498), (Values{0xFF}));
    log().Clear();
    EXPECT_EQ(CFG_WriteModuleConfig(&b, 127), TARSA_OK);
    EXPECT_TRUE(WritesTo(9, 498).empty());
    EXPECT_TRUE(WritesTo(1, 496).empty());
    EXPECT_TRUE(Enabled(1));  // not disabled again by a reset
    EXPECT_EQ(CFG_AllConfigFinish(0), TARSA_OK);
    log().Clear();
    EXPECT_EQ(CFG_WriteModuleConfig(&b, 127), TARSA_OK);
    EXPECT_EQ(WritesTo(9, 498), (Values{0xFF}));
}

// ---- Blocks ----

TEST_F(DownloadTest, BlockAcknowledgementBound) {
    // The block-ready write at t; poll k reads at t + k; the 2001st poll is the last.
    struct Case {
        BlockAnswer answer;
        int16_t result;
    };
    const Case cases[] = {
        {{BlockAnswer::Kind::Ack, 2001, 0}, TARSA_OK},
        {{BlockAnswer::Kind::Ack, 2002, 0}, TARSA_ERR_TIMEOUT},
        {{BlockAnswer::Kind::StaleSequence, 0, 0}, TARSA_ERR_TIMEOUT},
        {{BlockAnswer::Kind::Never, 0, 0}, TARSA_ERR_TIMEOUT},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), 10), TARSA_OK);
        Firmware(10).blockAnswers = {c.answer};
        ModuleDescriptor d = Module(10, 0, 10008);
        modules::ParameterBlock b;
        modules::ModuleIdentity identity{};
        ASSERT_EQ(modules::BuildParameterBlock(&d, &b, identity), TARSA_OK);
        log().Clear();
        EXPECT_EQ(download::TransferBlock(tarsa::DefaultCard(), b, 10, 0), c.result)
            << c.answer.delayMs;
        EXPECT_EQ(log().ReadsOf(At(10, 241)), 2001u);
        if (c.result == TARSA_OK) {
            EXPECT_EQ(tarsa::DefaultCard().download.sequence, 1);
        }
    }
}

TEST_F(DownloadTest, UnacknowledgedBlockEndsTheDownloadWithoutWaiting) {
    Firmware(11).defaultBlock = {BlockAnswer::Kind::Never, 0, 0};
    ModuleDescriptor d = Module(11, 0, 10008);
    EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), TARSA_ERR_TIMEOUT);
    // No acceptance poll: the commit only closes the download.
    EXPECT_EQ(WritesTo(11, 496).back(), 0x02);
    EXPECT_EQ(WritesTo(11, 498).back(), 0xFF);
    EXPECT_FALSE(Configured(11));
}

// A failure on a later call of a multi-module download, the middle one (mode 1) or the
// last (mode 255), ends the download at once: a block that could not be built goes out
// as the last one, then 496 and 498 = 0xFF are written and nothing else, no acceptance
// poll. The station keeps 238 in its count bytes and is not configured, and a later
// mode-255 call finds no download open: its block is never acknowledged.
TEST_F(DownloadTest, FailureOnALaterCallEndsTheDownloadWithoutAcceptance) {
    enum class Failure { Build, TimeOut, StationError };
    struct Case {
        const char* what;
        Failure failure;
        bool onLast;
        int16_t result;
    };
    const Case cases[] = {
        {"build, middle", Failure::Build, false, TARSA_ERR_NOT_FOUND},
        {"build, last", Failure::Build, true, TARSA_ERR_NOT_FOUND},
        {"time-out, middle", Failure::TimeOut, false, TARSA_ERR_TIMEOUT},
        {"time-out, last", Failure::TimeOut, true, TARSA_ERR_TIMEOUT},
        {"station error, middle", Failure::StationError, false, 13},
    };
    uint16_t s = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++s;
        const BlockAnswer ack{};
        BlockAnswer failing = ack;  // a build failure is acknowledged like any block
        if (c.failure == Failure::TimeOut) failing = {BlockAnswer::Kind::Never, 0, 0};
        if (c.failure == Failure::StationError) failing = {BlockAnswer::Kind::Error, 3, 0x02};
        Firmware(s).blockAnswers.assign(c.onLast ? 2 : 1, ack);
        Firmware(s).blockAnswers.push_back(failing);

        ModuleDescriptor first = Module(s, 0, 10008);
        ASSERT_EQ(CFG_WriteModuleConfig(&first, 0), TARSA_OK);
        if (c.onLast) {
            ModuleDescriptor middle = Module(s, 1, 10008);
            ASSERT_EQ(CFG_WriteModuleConfig(&middle, 1), TARSA_OK);
        }
        ModuleDescriptor failingModule = Module(s, 2, c.failure == Failure::Build ? 10003 : 10008);
        log().Clear();
        EXPECT_EQ(CFG_WriteModuleConfig(&failingModule, c.onLast ? 255 : 1), c.result);

        const auto& e = log().entries();
        ASSERT_GE(e.size(), 2u);
        const uint8_t sequence = c.onLast ? 2 : 1;
        ASSERT_EQ(Firmware(s).blocks.size(), sequence + 1u);
        EXPECT_EQ(Firmware(s).blocks.back().sequence, sequence);
        if (c.failure == Failure::Build) {
            // Nothing of the zero block is written; it is offered as the last block.
            for (uint32_t j = 256; j < 496; ++j) EXPECT_TRUE(WritesTo(s, j).empty()) << j;
            EXPECT_EQ(WritesTo(s, 496), (Values{0x03, 0x07, 0x06, 0x04, 0x04}));
        } else {
            // Ended where the transfer stopped: block-ready still up, open bit down.
            EXPECT_EQ(WritesTo(s, 496).back(), 0x02);
        }
        if (c.failure == Failure::TimeOut) {
            EXPECT_EQ(log().ReadsOf(At(s, 241)), 2001u);
        }
        if (c.failure == Failure::StationError) {
            // The error code is read at the first poll that sees the flag; the very
            // next accesses end the download.
            size_t codeRead = 0;
            for (size_t i = 0; i < e.size(); ++i)
                if (!e[i].write && e[i].offset == At(s, 242)) codeRead = i;
            EXPECT_EQ(log().ReadsOf(At(s, 242)), 1u);
            EXPECT_EQ(e.size(), codeRead + 3);
        }
        // The last two accesses: 496, then 498 = 0xFF 100 ms later; 100 ms more and the
        // call returns, without a single read of the response status.
        EXPECT_EQ(e[e.size() - 2].offset, At(s, 496));
        EXPECT_EQ(e.back(),
                  (LoggedAccess{e[e.size() - 2].timeMs + 101, true, At(s, 498), 1, 0xFF}));
        EXPECT_EQ(Now(), e.back().timeMs + 101);
        EXPECT_EQ(card.Byte(At(s, 510)), 238);
        EXPECT_EQ(card.Byte(At(s, 511)), 238);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[s], 0);
        EXPECT_FALSE(Configured(s));

        if (c.failure == Failure::StationError) continue;
        ModuleDescriptor later = Module(s, 3, 10008);
        log().Clear();
        EXPECT_EQ(CFG_WriteModuleConfig(&later, 255), TARSA_ERR_TIMEOUT);
        EXPECT_EQ(log().ReadsOf(At(s, 241)), 2001u);
        EXPECT_EQ(card.Byte(At(s, 511)), 238);
        EXPECT_FALSE(Configured(s));
    }
}

TEST_F(DownloadTest, StationErrorTable) {
    struct Case {
        uint8_t code;
        int16_t result;
    };
    const Case cases[] = {{0x01, 12}, {0x02, 13}, {0x04, 15}, {0x08, 17}, {0x10, 26},
                          {0x20, 19}, {0x40, 20}, {0x80, 21}, {0x81, 22}, {0x82, 24},
                          {0x83, 25}, {0x84, 27}, {0x05, 11}, {0x00, 11}, {0xFF, 11}};
    for (const auto& c : cases) {
        Firmware(12).blockAnswers = {{BlockAnswer::Kind::Error, 3, c.code}};
        ModuleDescriptor d = Module(12, 0, 10008);
        const uint64_t start = Now();
        EXPECT_EQ(CFG_WriteModuleConfig(&d, 127), c.result) << int{c.code};
        EXPECT_LT(Now() - start, 500u);  // given at once, no time-out
        EXPECT_FALSE(Configured(12));
    }
    // The error code is read only with the flag's bit 0 set.
    card.window()[At(12, 243)] = 0xFE;
    card.window()[At(12, 242)] = 0x81;
    EXPECT_EQ(download::MapStationError(tarsa::DefaultCard(), 12), TARSA_OK);
    card.window()[At(12, 243)] = 0x01;
    EXPECT_EQ(download::MapStationError(tarsa::DefaultCard(), 12), 22);
}

// The 256th block of a download carries sequence number 255; once the station has
// echoed 255 the next number, 0, goes to 497 and the block after it is offered as 0.
TEST_F(DownloadTest, BlockSequenceWrapsFrom255To0) {
    ASSERT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), 2), TARSA_OK);
    ModuleDescriptor d = Module(2, 0, 10008);
    modules::ParameterBlock b;
    modules::ModuleIdentity identity{};
    ASSERT_EQ(modules::BuildParameterBlock(&d, &b, identity), TARSA_OK);
    for (int i = 0; i < 255; ++i)
        ASSERT_EQ(download::TransferBlock(tarsa::DefaultCard(), b, 2, 0), TARSA_OK) << i;
    ASSERT_EQ(tarsa::DefaultCard().download.sequence, 255);
    log().Clear();
    EXPECT_EQ(download::TransferBlock(tarsa::DefaultCard(), b, 2, 0), TARSA_OK);
    EXPECT_EQ(Firmware(2).blocks.back().sequence, 255);
    // The acknowledging poll read the echo 255; the only sequence write is the 0.
    const auto& e = log().entries();
    const auto echo = std::find_if(
        e.rbegin(), e.rend(), [](const auto& a) { return !a.write && a.offset == At(2, 241); });
    ASSERT_NE(echo, e.rend());
    EXPECT_EQ(echo->value, 255);
    EXPECT_EQ(WritesTo(2, 497), (Values{0}));
    EXPECT_EQ(e.back(), (LoggedAccess{e.back().timeMs, true, At(2, 497), 1, 0}));
    EXPECT_EQ(tarsa::DefaultCard().download.sequence, 0);

    EXPECT_EQ(download::TransferBlock(tarsa::DefaultCard(), b, 2, 0), TARSA_OK);
    EXPECT_EQ(Firmware(2).blocks.back().sequence, 0);
    EXPECT_EQ(Firmware(2).blocks.size(), 257u);
    EXPECT_EQ(tarsa::DefaultCard().download.sequence, 1);
}

TEST_F(DownloadTest, OversizedBlockLengthStaysInsideTheBlockArea) {
    ASSERT_EQ(download::OpenParameterSession(tarsa::DefaultCard(), 2), TARSA_OK);
    modules::ParameterBlock b{};
    b.bytes[0] = 0xFF;
    for (uint32_t j = 1; j < 240; ++j) b.bytes[j] = 0x11;
    log().Clear();
    EXPECT_EQ(download::TransferBlock(tarsa::DefaultCard(), b, 2, 0), TARSA_OK);
    for (const auto& w : log().Writes())
        EXPECT_TRUE(w.offset < At(2, 496) || w.offset == At(2, 496) || w.offset == At(2, 497))
            << w.offset;
    EXPECT_EQ(WritesTo(2, 496), (Values{0x03, 0x01}));
}

// ---- Commit ----

TEST_F(DownloadTest, AcceptanceBound) {
    // The 0xFF write at t; poll k reads at t + 100 + k; the 60001st poll is the last.
    struct Case {
        CommitAnswer answer;
        int16_t result;
    };
    const Case cases[] = {
        {{CommitAnswer::Kind::Accept, 60101, 0}, TARSA_OK},
        {{CommitAnswer::Kind::Accept, 60102, 0}, TARSA_ERR_TIMEOUT},
        {{CommitAnswer::Kind::Never, 0, 0}, TARSA_ERR_TIMEOUT},
    };
    for (const auto& c : cases) {
        Firmware(13).commitAnswers = {c.answer};
        tarsa::DefaultCard().stationTable.configuredMask = 0;
        OpenAndSendLast(13);
        EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 13, 0), c.result)
            << c.answer.delayMs;
        EXPECT_EQ(log().ReadsOf(At(13, 240)), 60001u);
        EXPECT_EQ(Configured(13), c.result == TARSA_OK);
        log().Clear();
    }
}

TEST_F(DownloadTest, CommitErrors) {
    Firmware(14).commitAnswers = {{CommitAnswer::Kind::Error, 50, 0x84}};
    OpenAndSendLast(14);
    EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 14, 0), 27);
    EXPECT_FALSE(Configured(14));
    EXPECT_TRUE(WritesTo(14, 510).empty());

    Firmware(14).commitAnswers = {{CommitAnswer::Kind::Error, 0, 0x05}};
    OpenAndSendLast(14);
    EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 14, 0), 11);

    // A non-zero code ends the download at once and is returned.
    OpenAndSendLast(14);
    const uint64_t start = Now();
    EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 14, 10), 10);
    EXPECT_EQ(Now() - start, 202u);
    EXPECT_EQ(log().Writes().size(), 2u);
    EXPECT_EQ(log().ReadsOf(At(14, 240)), 0u);
}

// Real builds, one module per call: 60 output modules of 4 bytes or 15 input modules
// of 16 bytes fill the area exactly; one more is too many, and sums past 255 must not
// wrap into a small count.
TEST_F(DownloadTest, ByteSumsAboveTheDataAreaAreRefused) {
    struct Case {
        uint16_t typeCode;
        int modulesCount;
        int16_t result;
        uint16_t inputSum, outputSum;
    };
    const Case cases[] = {
        {10008, 60, TARSA_OK, 0, 240},           {10008, 61, TARSA_ERR_BYTE_SUM, 0, 244},
        {10008, 64, TARSA_ERR_BYTE_SUM, 0, 256}, {10013, 15, TARSA_OK, 240, 0},
        {10013, 16, TARSA_ERR_BYTE_SUM, 256, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.modulesCount << " x " << c.typeCode);
        tarsa::DefaultCard().stationTable.configuredMask = 0;
        int16_t rc = TARSA_OK;
        for (int i = 0; i < c.modulesCount; ++i) {
            ModuleDescriptor d = Module(0, static_cast<uint16_t>(i % 32), c.typeCode);
            const int16_t mode = i == 0 ? 0 : i == c.modulesCount - 1 ? 255 : 1;
            rc = CFG_WriteModuleConfig(&d, mode);
            if (i < c.modulesCount - 1) {
                ASSERT_EQ(rc, TARSA_OK) << i;
            }
        }
        EXPECT_EQ(rc, c.result);
        EXPECT_TRUE(BlockAreaClear(0));
        if (c.result == TARSA_OK) {
            EXPECT_EQ(card.Byte(At(0, 511)), c.inputSum < 16 ? 16 : c.inputSum);
            EXPECT_EQ(card.Byte(At(0, 510)), c.outputSum);
            EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[0], c.outputSum);
            EXPECT_TRUE(Configured(0));
        } else {
            // Nothing committed: the counts of the open download stay.
            EXPECT_EQ(tarsa::DefaultCard().download.inputBytes, c.inputSum);
            EXPECT_EQ(tarsa::DefaultCard().download.outputBytes, c.outputSum);
            EXPECT_EQ(card.Byte(At(0, 510)), 238);
            EXPECT_EQ(card.Byte(At(0, 511)), 238);
            EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[0], 0);
            EXPECT_FALSE(Configured(0));
        }
    }
}

TEST_F(DownloadTest, WideSumsDoNotWrapIntoASmallStation) {
    // 256 output bytes would wrap an 8-bit sum to 0.
    OpenAndSendLast(3);
    tarsa::DefaultCard().download.outputBytes = 256;
    EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 3, 0), TARSA_ERR_BYTE_SUM);
    EXPECT_FALSE(Configured(3));
    OpenAndSendLast(3);
    tarsa::DefaultCard().download.inputBytes = 241;
    EXPECT_EQ(download::CommitParameters(tarsa::DefaultCard(), 3, 0), TARSA_ERR_BYTE_SUM);
}

// ---- Module list ----

TEST_F(DownloadTest, ScanStationConfigReplies) {
    struct Case {
        uint8_t length;
        int16_t result;
        uint8_t count;
    };
    const Case cases[] = {{8, TARSA_OK, 3},           {9, TARSA_OK, 3},
                          {2, TARSA_OK, 0},           {32, TARSA_OK, 15},
                          {34, TARSA_ERR_ACCESS, 16}, {1, TARSA_ERR_ACCESS, 127},
                          {0, TARSA_ERR_ACCESS, 127}};
    for (const auto& c : cases) {
        Firmware(4).moduleListLength = c.length;
        Firmware(4).moduleCodes.clear();
        for (uint16_t i = 0; i < 16; ++i)
            Firmware(4).moduleCodes.push_back(static_cast<uint16_t>(0x2712 + 0x0101 * i));
        uint8_t count = 0xEE;
        uint16_t codes[16];
        for (auto& code : codes) code = 0xBEEF;
        EXPECT_EQ(ScanStationConfig(4, &count, codes), c.result) << int{c.length};
        EXPECT_EQ(count, c.count) << int{c.length};
        if (c.result != TARSA_OK) {
            EXPECT_EQ(codes[0], 0xBEEF);
            continue;
        }
        for (uint32_t i = 0; i < 16; ++i)
            EXPECT_EQ(codes[i], i < c.count ? 0x2712 + 0x0101 * i : 0xBEEF) << i;
    }
    // Codes travel high byte first: 0x27 0x12 is 10002.
    Firmware(4).moduleListLength = 6;
    Firmware(4).moduleCodes = {10002, 10008};
    uint8_t count = 0;
    uint16_t codes[15] = {};
    EXPECT_EQ(ScanStationConfig(4, &count, codes), TARSA_OK);
    EXPECT_EQ(card.Byte(At(4, 2)), 0x27);
    EXPECT_EQ(card.Byte(At(4, 3)), 0x12);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(codes[0], 10002);
    EXPECT_EQ(codes[1], 10008);
}

TEST_F(DownloadTest, ScanStationConfigHandshake) {
    Firmware(5).moduleListLength = 4;
    Firmware(5).moduleCodes = {10011};
    uint8_t count = 0;
    uint16_t codes[15] = {};
    EXPECT_EQ(ScanStationConfig(5, &count, codes), TARSA_OK);
    EXPECT_EQ(Firmware(5).listRequests, 1);
    EXPECT_TRUE(Firmware(5).blocks.empty());
    EXPECT_EQ(WritesTo(5, 257), (Values{3}));
    const Values control = WritesTo(5, 496);
    EXPECT_EQ(Values(control.end() - 3, control.end()), (Values{0x01, 0x03, 0x00}));
    EXPECT_EQ(WritesTo(5, 497).back(), 1);
    EXPECT_EQ(WritesTo(5, 498).back(), 0xFF);
    // The scan opens a download and never commits it.
    EXPECT_EQ(card.Byte(At(5, 510)), 238);
    EXPECT_EQ(card.Byte(At(5, 511)), 238);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.outputLength[5], 0);
    EXPECT_FALSE(Configured(5));
}

TEST_F(DownloadTest, ScanStationConfigBoundAndErrors) {
    // Request written at t; poll k at t + k; the 15001st poll is the last.
    struct Case {
        BlockAnswer answer;
        int16_t result;
    };
    const Case cases[] = {
        {{BlockAnswer::Kind::Ack, 15001, 0}, TARSA_OK},
        {{BlockAnswer::Kind::Ack, 15002, 0}, TARSA_ERR_TIMEOUT},
        {{BlockAnswer::Kind::StaleSequence, 0, 0}, TARSA_ERR_TIMEOUT},
        {{BlockAnswer::Kind::Error, 10, 0x02}, 13},
        {{BlockAnswer::Kind::Error, 10, 0x77}, 11},
    };
    for (const auto& c : cases) {
        Firmware(6).blockAnswers = {c.answer};
        uint8_t count = 0;
        uint16_t codes[15] = {};
        log().Clear();
        EXPECT_EQ(ScanStationConfig(6, &count, codes), c.result) << c.answer.delayMs;
        const bool polledOut = c.answer.kind != BlockAnswer::Kind::Error;
        EXPECT_EQ(log().ReadsOf(At(6, 241)) == 15001u, polledOut);
    }
    Firmware(6).refuse = true;
    uint8_t count = 0;
    uint16_t codes[15] = {};
    EXPECT_EQ(ScanStationConfig(6, &count, codes), TARSA_ERR_STATION_REFUSED);
}

TEST_F(DownloadTest, ScanStationConfigArguments) {
    uint8_t count = 0;
    uint16_t codes[15] = {};
    EXPECT_EQ(ScanStationConfig(16, &count, codes), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ScanStationConfig(-1, &count, codes), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ScanStationConfig(0, nullptr, codes), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ScanStationConfig(0, &count, nullptr), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_FALSE(tarsa::DefaultCard().download.stationsReset);
}

TEST_F(DownloadTest, SetStationConfigDoesNothing) {
    EXPECT_EQ(CFG_SetStaionConfig(), TARSA_OK);
    EXPECT_EQ(KQ_SetModuleType(), TARSA_OK);
    EXPECT_TRUE(log().entries().empty());
}

// ---- Around the extended bring-up and finish ----

TEST_F(DownloadTest, ExtendedBringUpDownloadAndFinish) {
    ASSERT_EQ(CFG_BusInitialEx(), TARSA_OK);
    ASSERT_EQ(CFG_ConfigStart(), TARSA_OK);
    ModuleDescriptor a = Module(2, 0, 10011), b = Module(2, 1, 10002);
    ASSERT_EQ(CFG_WriteModuleConfig(&a, 0), TARSA_OK);
    ASSERT_EQ(CFG_WriteModuleConfig(&b, 255), TARSA_OK);
    log().Clear();
    ASSERT_EQ(CFG_AllConfigFinishEx(0), TARSA_OK);
    EXPECT_EQ(log().Writes().size(), 2u);  // station 2 only: enable, handshake 0
    EXPECT_TRUE(Enabled(2));
    EXPECT_EQ(card.Byte(At(2, 498)), 0);
    EXPECT_EQ(card.Byte(At(2, 511)), 16);
    EXPECT_EQ(card.Byte(At(2, 510)), 2);
    for (uint32_t s = 0; s < 16; ++s)
        if (s != 2) {
            EXPECT_FALSE(Enabled(s)) << s;
        }
    EXPECT_FALSE(tarsa::DefaultCard().download.stationsReset);
    // Process output reaches the station with the downloaded length.
    EXPECT_EQ(KQ_SetExtIoValue(0, 0x1234, 2), TARSA_OK);
    EXPECT_EQ(card.OutputWord(2, 0), 0x1234);
}

}  // namespace

namespace {

// Field by field: the records' padding bytes are not part of the state.
bool SameState(const CardState& a, const CardState& b) {
    const auto& sa = a.stationTable;
    const auto& sb = b.stationTable;
    return a.windowBases.device == b.windowBases.device &&
           a.windowBases.ehmi == b.windowBases.ehmi &&
           a.windowBases.observer == b.windowBases.observer &&
           a.windowBases.mailboxWindowRecorded == b.windowBases.mailboxWindowRecorded &&
           a.mapping.address == b.mapping.address && a.mapping.token == b.mapping.token &&
           sa.configuredMask == sb.configuredMask &&
           !std::memcmp(sa.outputLength, sb.outputLength, sizeof sa.outputLength) &&
           !std::memcmp(sa.baudCode, sb.baudCode, sizeof sa.baudCode) &&
           !std::memcmp(sa.present, sb.present, sizeof sa.present) &&
           !std::memcmp(sa.mailboxToggle, sb.mailboxToggle, sizeof sa.mailboxToggle) &&
           a.download.stationsReset == b.download.stationsReset &&
           !std::memcmp(&a.outputShadow, &b.outputShadow, sizeof a.outputShadow) &&
           a.download.controlShadow == b.download.controlShadow &&
           a.download.sequence == b.download.sequence &&
           a.download.inputBytes == b.download.inputBytes &&
           a.download.outputBytes == b.download.outputBytes &&
           !std::memcmp(&a.iniReader.line, &b.iniReader.line, sizeof a.iniReader.line) &&
           a.iniReader.file == b.iniReader.file;
}

// The probe runs a whole download on a card of its own; the test around it finds its
// card record (the same default instance, unchanged), clock, card and observer as it
// left them.
TEST_F(DownloadTest, TheProbeInsideATestPutsBackWhatItReplaced) {
    OpenAndSendLast(3);
    CardState* const record = &DefaultCard();
    const CardState before = DefaultCard();
    const uint64_t now = Now();
    const uint32_t loads = platform::test::Calls().load;
    const auto outcome = test::DownloadOneModule(Module(0, 1, 10008));
    EXPECT_EQ(outcome.result, TARSA_OK);
    EXPECT_EQ(outcome.block, FixedBlock(1, 0xD8, 0xAF));
    EXPECT_EQ(&DefaultCard(), record);
    EXPECT_TRUE(SameState(before, DefaultCard()));
    EXPECT_EQ(Now(), now);
    EXPECT_EQ(platform::test::Calls().load, loads);
    EXPECT_TRUE(log().entries().empty());
    // The library still talks to this test's card.
    EXPECT_EQ(CFG_EnableStation(3, 1), TARSA_OK);
    EXPECT_EQ(WritesTo(3, 509).size(), 1u);
}

}  // namespace
