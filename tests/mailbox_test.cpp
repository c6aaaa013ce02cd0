// The analog channel mailbox against analog stations of the simulated card, on the
// virtual clock: frames byte for byte, the order and spacing of every access, the
// toggle, the answers that must not be taken, channel records, the commit step and
// the baud rate.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "mailbox/MailboxExchange.h"
#include "mailbox/MailboxFrame.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::mailbox::MailboxRead;
using tarsa::mailbox::MailboxWrite;
using tarsa::sim::MailboxAnswer;
using tarsa::test::SimCardTest;
using Kind = tarsa::sim::MailboxAnswer::Kind;
using Lines = std::vector<std::string>;
using Bytes = std::vector<uint8_t>;

namespace {

constexpr uint16_t kStation = 2;
const uint8_t kOne = 1;

std::string Hex(uint32_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

// The worked example of a channel record: 0x12, -2, 0x3456.
constexpr AnalogChannelRecord kRecord{0x12, 0, -2, 0x3456};

}  // namespace

class MailboxTest : public SimCardTest {
  protected:
    void SetUp() override {
        card.station(kStation).mailbox.fitted = true;
        card.station(3).mailbox.fitted = true;
        OpenAndBringUp();
        platform::test::SetSleepHook([this](uint32_t ms) {
            sleeps_.push_back({log().entries().size(), ms});
            card.Advance(ms);
        });
    }

    sim::MailboxFirmware& Firmware(uint32_t s = kStation) { return card.station(s).mailbox; }

    // No answer of an earlier case left in the station's response bytes.
    void ClearResponse() {
        for (uint32_t b = 240; b < 252; ++b) card.window()[At(kStation, b)] = 0;
    }
    void ClearTimeline() {
        log().Clear();
        sleeps_.clear();
    }
    // Every access and sleep since the last clear: "W509=01" (a write of station byte
    // 509), "R240=A0" (a read and the value it saw), "Y" (a yield), "S1" (a 1 ms wait).
    // Offsets in the upper half of the window are absolute.
    Lines Timeline() const {
        Lines lines;
        const auto& e = log().entries();
        size_t next = 0;
        for (size_t i = 0; i <= e.size(); ++i) {
            for (; next < sleeps_.size() && sleeps_[next].at == i; ++next)
                lines.push_back(sleeps_[next].ms == 0 ? "Y"
                                                      : "S" + std::to_string(sleeps_[next].ms));
            if (i == e.size()) break;
            const uint32_t offset = e[i].offset < 8192 ? e[i].offset % 512 : e[i].offset;
            lines.push_back((e[i].write ? "W" : "R") + std::to_string(offset) + "=" +
                            Hex(e[i].value));
        }
        return lines;
    }
    size_t Waits() const {
        size_t n = 0;
        for (const auto& s : sleeps_) n += s.ms == 1;
        return n;
    }
    size_t Yields() const {
        size_t n = 0;
        for (const auto& s : sleeps_) n += s.ms == 0;
        return n;
    }
    // The request bytes written between the send bit's fall and rise of the last
    // exchange, as (byte, value) in order.
    Lines LastRequest() const {
        const Lines t = Timeline();
        size_t close = t.size();
        for (size_t i = 0; i < t.size(); ++i)
            if (t[i].rfind("W509=", 0) == 0 && (std::stoi(t[i].substr(5), nullptr, 16) & 1) == 0)
                close = i;
        Lines request;
        for (size_t i = close + 1; i < t.size() && t[i] != "Y"; ++i) request.push_back(t[i]);
        return request;
    }
    // Every access since the last clear went to station s's area.
    bool OnlyStation(uint32_t s) const {
        for (const auto& e : log().entries())
            if (e.offset / 512 != s) return false;
        return true;
    }
    // "W496=.." lines for bytes 496 onward.
    static Lines RequestLines(const Bytes& bytes) {
        Lines lines;
        for (size_t i = 0; i < bytes.size(); ++i)
            lines.push_back("W" + std::to_string(496 + i) + "=" + Hex(bytes[i]));
        return lines;
    }

  private:
    struct Sleep {
        size_t at;  // number of accesses logged before it
        uint32_t ms;
    };
    std::vector<Sleep> sleeps_;
};

// ---- Frames byte for byte, and the order and spacing of the accesses ----

TEST_F(MailboxTest, CommitAnsweredAtOnceIsOneWriteAndOneRead) {
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), TARSA_OK);
    // The write of 1 to 720 with toggle 0, then the read of 721 with toggle 1, each:
    // send bit low, request 496 onward, one yield, send bit high, first poll at once.
    // The station answers with the request's header and address, the data (the status
    // 0 for the read) and the checksum with bit 7.
    EXPECT_EQ(Timeline(),
              (Lines{"W509=00", "W496=A0", "W497=02", "W498=D0", "W499=01", "W500=0C", "Y",
                     "W509=01", "R240=A0", "R241=02", "R242=D0", "R243=01", "R244=8C", "W509=00",
                     "W496=68", "W497=02", "W498=D1", "W499=01", "W500=43", "Y",       "W509=01",
                     "R240=68", "R241=02", "R242=D1", "R243=00", "R244=C4"}));
    EXPECT_TRUE(OnlyStation(kStation));
    EXPECT_EQ(Waits(), 0u);
    EXPECT_EQ(Firmware().commitsStarted, 1);
    EXPECT_EQ(Firmware().statusReads, 1);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[kStation], 1);
}

TEST_F(MailboxTest, ChannelRecordsGoToTheirBankAddress) {
    // 0x12, -2, 0x3456 -> 12 FE FF 56 34 00 00 00; checksums worked out by hand.
    const Bytes data{0x12, 0xFE, 0xFF, 0x56, 0x34, 0x00, 0x00, 0x00};
    struct Case {
        int32_t channel;
        uint8_t bank;
        uint16_t address;
        Bytes request;  // bytes 496..507
    };
    const Case cases[] = {
        {0, 0, 512, {0xA7, 0x02, 0x00, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0, 0x3D}},
        {1, 1, 624, {0xAF, 0x02, 0x70, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0, 0x45}},
        {3, 0, 560, {0xA7, 0x02, 0x30, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0, 0x0D}},
        {0, 7, 608, {0xAF, 0x02, 0x60, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0, 0x55}},
        // The address is kept to 16 bits and sent as 12: -32 gives 0, -40 gives 0xFF80,
        // which goes out as 0xF80.
        {-32, 0, 0, {0xA7, 0x00, 0x00, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0, 0x3F}},
        {-40, 0, 0xF80, {0xAF, 0x0F, 0x80, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0, 0x28}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        ClearTimeline();
        EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, c.channel, c.bank, &kRecord, 0), TARSA_OK);
        // The 8-byte request puts its checksum at 507.
        EXPECT_EQ(LastRequest(), RequestLines(c.request));
        EXPECT_EQ(Waits(), 0u);
        const auto at = Firmware().memory.begin() + c.address;
        EXPECT_EQ(Bytes(at, at + 8), data);
        const auto record = Firmware().ChannelRecord(c.channel, c.bank);
        EXPECT_EQ(Bytes(record.begin(), record.end()), data);
    }
    // Nothing landed where bank 0 would put channel 1.
    for (uint32_t i = 528; i < 544; ++i) EXPECT_EQ(Firmware().memory[i], 0) << i;
}

TEST_F(MailboxTest, ReadCarriesTheBufferAndTakesTheAnswer) {
    Firmware().memory[0x123] = 0x5A;
    Firmware().memory[0x124] = 0xA5;
    uint8_t buffer[2] = {0x07, 0x09};
    EXPECT_EQ(MailboxRead(tarsa::DefaultCard(), buffer, 0x123, 2, kStation), TARSA_OK);
    EXPECT_EQ(LastRequest(), RequestLines({0x61, 0x01, 0x23, 0x07, 0x09, 0x6A}));
    EXPECT_EQ(buffer[0], 0x5A);
    EXPECT_EQ(buffer[1], 0xA5);
    // A read leaves the station's address space as it was.
    EXPECT_EQ(Firmware().memory[0x123], 0x5A);
}

TEST_F(MailboxTest, UnansweredExchangeCostsTwentyWaits) {
    Firmware().defaultAnswer.kind = Kind::Never;
    for (const bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        ClearTimeline();
        const uint64_t start = Now();
        uint8_t buffer = 1;
        const int16_t rc = write ? MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation)
                                 : MailboxRead(tarsa::DefaultCard(), &buffer, 721, 1, kStation);
        EXPECT_EQ(rc, write ? TARSA_ERR_MAILBOX_WRITE : TARSA_ERR_ACCESS);
        const Lines t = Timeline();
        ASSERT_GT(t.size(), 9u);
        EXPECT_EQ(t[6], "Y");
        EXPECT_EQ(t[7], "W509=01");
        EXPECT_EQ(t[8].substr(0, 5), "R240=");  // the first poll follows with no wait
        EXPECT_EQ(t.back(), "S1");              // the 20th poll's wait, then the result
        EXPECT_EQ(Waits(), 20u);
        EXPECT_EQ(Yields(), 1u);
        EXPECT_EQ(log().ReadsOf(At(kStation, 240)), 20u);
        EXPECT_EQ(Now() - start, 20u);
    }
}

TEST_F(MailboxTest, AnswerAtTheTwentiethPollIsTakenNotAfter) {
    struct Case {
        bool write;
        uint32_t afterPolls;
        int16_t result;
        size_t waits;
    };
    const Case cases[] = {{true, 19, TARSA_OK, 19},
                          {true, 20, TARSA_ERR_MAILBOX_WRITE, 20},
                          {false, 19, TARSA_OK, 19},
                          {false, 20, TARSA_ERR_ACCESS, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.write << " " << c.afterPolls);
        ClearResponse();
        ClearTimeline();
        Firmware().answers.push_back({Kind::Answer, c.afterPolls});
        uint8_t buffer = 1;
        const int16_t rc = c.write ? MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation)
                                   : MailboxRead(tarsa::DefaultCard(), &buffer, 721, 1, kStation);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(Waits(), c.waits);
    }
}

// ---- The commit step ----

TEST_F(MailboxTest, CommitWaitsOnceForEachBusyStatus) {
    struct Case {
        uint32_t busyReads;
        bool never;
        int16_t result;
        size_t waits;
        int statusReads;
    };
    const Case cases[] = {{1, false, TARSA_OK, 1, 2},
                          {5, false, TARSA_OK, 5, 6},
                          {499, false, TARSA_OK, 499, 500},
                          {500, false, TARSA_ERR_NOT_FOUND, 500, 500},
                          {0, true, TARSA_ERR_NOT_FOUND, 500, 500}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.busyReads);
        ClearTimeline();
        Firmware().statusReads = 0;
        Firmware().commitBusyReads = c.busyReads;
        Firmware().commitNeverFinishes = c.never;
        EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), c.result);
        EXPECT_EQ(Waits(), c.waits);
        EXPECT_EQ(Firmware().statusReads, c.statusReads);
        // Every status read follows the write, one request each, no retries.
        EXPECT_EQ(log().WritesTo(At(kStation, 496)).size(), 1u + c.statusReads);
    }
}

TEST_F(MailboxTest, CommitWithNoStatusAnswerGivesOneAfter500Reads) {
    Firmware().defaultAnswer.kind = Kind::Never;
    const uint64_t start = Now();
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(Firmware().statusReads, 500);
    // The request's 20 polls, then 20 polls per read and one wait after each read.
    EXPECT_EQ(Now() - start, 20u + 500u * 20u + 500u);
    // 501 requests from 0xFF: 0, 1, ..., 0.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[kStation], 0);
}

// Each status read asks with the status last accepted: a busy 5 travels as the data
// byte (499) of the reads that follow it; the first read carries the starting 1.
TEST_F(MailboxTest, StatusReadsCarryTheLastAcceptedStatus) {
    Firmware().busyStatus = 5;
    Firmware().commitBusyReads = 2;
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), TARSA_OK);
    // The commit request's data byte 1, then the three status reads.
    EXPECT_EQ(log().WritesTo(At(kStation, 499)), (std::vector<uint16_t>{0x01, 0x01, 0x05, 0x05}));
    // Their checksums: the second read, the third request (toggle 0), goes out as 0x60,
    // 0x02, 0xD1, 0x05 with checksum 0x47; the third (toggle 1) as 0x68 ... 0x05, 0x3F.
    EXPECT_EQ(log().WritesTo(At(kStation, 500)), (std::vector<uint16_t>{0x0C, 0x43, 0x47, 0x3F}));
}

// A garbled status answer that reads 0 must not end the commit as a success.
TEST_F(MailboxTest, CommitTakesOnlyAcceptedStatus) {
    Firmware().answers.push_back({});
    Firmware().defaultAnswer.kind = Kind::WrongChecksum;  // status 0, bad checksum
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(Firmware().statusReads, 500);
}

TEST_F(MailboxTest, UnacknowledgedCommitRequestShowsOnlyInTheStatus) {
    // The station takes the request but its answer is lost; the status still says done.
    Firmware().answers.push_back({Kind::Never});
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), TARSA_OK);
    EXPECT_EQ(Waits(), 20u);
    EXPECT_EQ(Firmware().commitsStarted, 1);
}

TEST_F(MailboxTest, ChannelConfigResults) {
    // A record write not acknowledged gives 1.
    Firmware().answers.push_back({Kind::Never});
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 0), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(Waits(), 20u);
    // The second names behave the same.
    ClearTimeline();
    EXPECT_EQ(KQ_Tarsa300AnalogChannelCfg(kStation, 1, 1, &kRecord, 0), TARSA_OK);
    EXPECT_EQ(Firmware().ChannelRecord(1, 1)[0], 0x12);
    Firmware().commitBusyReads = 2;
    EXPECT_EQ(KQ_Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 7), TARSA_OK);
    EXPECT_EQ(Firmware().commitsStarted, 1);

    ClearTimeline();
    for (uint16_t mode : {0, 1}) {
        // A null record gives 7 also when the commit would not read it.
        EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, nullptr, mode), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(KQ_Tarsa300AnalogChannelCfg(kStation, 0, 0, nullptr, mode), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(Tarsa300AnalogChannelCfg(16, 0, 0, &kRecord, mode), TARSA_ERR_ARGUMENT);
    }
    EXPECT_TRUE(Timeline().empty());
}

TEST_F(MailboxTest, AbsentStationIsNotConfigured) {
    card.station(4).SetPresent(false);
    ASSERT_EQ(CFG_BusInitial(), TARSA_OK);
    ASSERT_EQ(tarsa::DefaultCard().stationTable.present[4], 0);
    card.station(4).mailbox.fitted = true;
    ClearTimeline();
    EXPECT_EQ(Tarsa300AnalogChannelCfg(4, 0, 0, &kRecord, 0), TARSA_OK);
    EXPECT_EQ(Tarsa300AnalogChannelCfg(4, 0, 0, &kRecord, 1), TARSA_OK);
    EXPECT_TRUE(Timeline().empty());
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[4], 0xFF);
}

// ---- The toggle and the answers not taken ----

TEST_F(MailboxTest, ToggleStartsAtZeroAndFlipsAlsoAfterATimeOut) {
    Firmware().answers.push_back({Kind::Never});
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation),
              TARSA_ERR_MAILBOX_WRITE);
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation), TARSA_OK);
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation), TARSA_OK);
    EXPECT_EQ(log().WritesTo(At(kStation, 496)), (std::vector<uint16_t>{0xA0, 0xA8, 0xA0}));
    // Toggles are per station; a new bring-up starts every station at 0 again.
    ClearTimeline();
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, 3), TARSA_OK);
    ASSERT_EQ(CFG_BusInitial(), TARSA_OK);
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation), TARSA_OK);
    EXPECT_EQ(log().WritesTo(At(3, 496)), (std::vector<uint16_t>{0xA0}));
    EXPECT_EQ(log().WritesTo(At(kStation, 496)), (std::vector<uint16_t>{0xA0}));
    EXPECT_EQ(mailbox::NextMailboxToggle(tarsa::DefaultCard(), 16), TARSA_ERR_TOGGLE_STATION);
    EXPECT_EQ(mailbox::NextMailboxToggle(tarsa::DefaultCard(), 0xFFFF), 3);
}

TEST_F(MailboxTest, AnswerLeftFromTheLastRequestIsNotTaken) {
    // The answer comes just after the 20th poll and stays in the window ...
    Firmware().answers.push_back({Kind::Answer, 0, 20});
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation), TARSA_ERR_MAILBOX_WRITE);
    EXPECT_EQ(card.Byte(At(kStation, 240)), 0xA0);
    EXPECT_EQ(card.Byte(At(kStation, 244)), 0x8C);
    // ... and is not taken for the next request, which carries the other toggle.
    Firmware().answers.push_back({Kind::Never});
    ClearTimeline();
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation), TARSA_ERR_MAILBOX_WRITE);
    EXPECT_EQ(Waits(), 20u);
    EXPECT_EQ(log().ReadsOf(At(kStation, 241)), 0u);
}

// The one-bit toggle cannot tell the answer to this request from a late answer to the
// request two back, and the address bytes are not compared: that stale answer is taken.
// Pinned so that a change of this is deliberate.
TEST_F(MailboxTest, AnswerLeftFromTwoRequestsBackIsTaken) {
    // Request 1 (toggle 0, address 720): answered just after its 20th poll, left behind.
    Firmware().answers.push_back({Kind::Answer, 0, 20});
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation), TARSA_ERR_MAILBOX_WRITE);
    // Request 2 (toggle 1): the station stays silent; the left answer has toggle 0.
    Firmware().answers.push_back({Kind::Never});
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation), TARSA_ERR_MAILBOX_WRITE);
    // Request 3 (toggle 0, another address): silent again, yet request 1's answer is
    // taken at the first poll.
    Firmware().answers.push_back({Kind::Never});
    ClearTimeline();
    const uint8_t data = 0x55;
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &data, 0x100, 1, kStation), TARSA_OK);
    EXPECT_EQ(LastRequest(), RequestLines({0xA0, 0x01, 0x00, 0x55, 0x09}));
    EXPECT_EQ(Waits(), 0u);
    const Lines t = Timeline();
    EXPECT_EQ(Lines(t.end() - 5, t.end()),
              (Lines{"R240=A0", "R241=02", "R242=D0", "R243=01", "R244=8C"}));
}

// The toggle is bits 3-4 of the header, not bit 3 alone: an answer whose bits 3-4 read
// 2 or 3 is neither toggle, though bit 3 matches. Each is complete with a valid
// checksum and stands in the response bytes while the station stays silent.
TEST_F(MailboxTest, AnswerWithToggleBitsTwoOrThreeIsNotTaken) {
    struct Case {
        uint8_t requestToggle;
        Bytes answer;  // bytes 240..244, checksums worked out by hand
    };
    const Case cases[] = {{0, {0xB0, 0x02, 0xD0, 0x01, 0xFC}},   // bits 3-4 = 2
                          {1, {0xB8, 0x02, 0xD0, 0x01, 0xF4}}};  // bits 3-4 = 3
    for (const Case& c : cases) {
        SCOPED_TRACE(int{c.requestToggle});
        tarsa::DefaultCard().stationTable.mailboxToggle[kStation] = c.requestToggle == 0 ? 1 : 0;
        for (size_t i = 0; i < c.answer.size(); ++i)
            card.window()[At(kStation, 240 + static_cast<uint32_t>(i))] = c.answer[i];
        Firmware().answers.push_back({Kind::Never});
        ClearTimeline();
        EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation),
                  TARSA_ERR_MAILBOX_WRITE);
        EXPECT_EQ(LastRequest()[0], c.requestToggle == 0 ? "W496=A0" : "W496=A8");
        EXPECT_EQ(Waits(), 20u);
        EXPECT_EQ(log().ReadsOf(At(kStation, 241)), 0u);
    }
}

TEST_F(MailboxTest, FaultyAnswersAreNotTaken) {
    for (const Kind kind :
         {Kind::WrongChecksum, Kind::Incomplete, Kind::PreviousToggle, Kind::OtherCount}) {
        for (const bool write : {true, false}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(kind) << " " << write);
            ClearTimeline();
            Firmware().answers.push_back({kind});
            uint8_t buffer = 1;
            const int16_t rc = write ? MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation)
                                     : MailboxRead(tarsa::DefaultCard(), &buffer, 721, 1, kStation);
            EXPECT_EQ(rc, write ? TARSA_ERR_MAILBOX_WRITE : TARSA_ERR_ACCESS);
            EXPECT_EQ(Waits(), 20u);
            // The station's next proper answer is taken.
            EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation), TARSA_OK);
        }
    }
}

// An answer announcing 2 data bytes to a 1-byte read, built so that its bytes where
// the request's count puts them pass the checksum: 0x61 0x03 0x00 0x11, then 0x8A
// (0x0A, the checksum of the four, with bit 7).
TEST_F(MailboxTest, AnswerWithAnotherDataCountIsNotTaken) {
    Firmware().memory[0x300] = 0x11;
    Firmware().memory[0x301] = 0x8A;
    Firmware().answers.push_back({Kind::OtherCount, 0, 0, 2});
    uint8_t buffer = 0;
    EXPECT_EQ(MailboxRead(tarsa::DefaultCard(), &buffer, 0x300, 1, kStation), TARSA_ERR_ACCESS);
    EXPECT_EQ(card.Byte(At(kStation, 240)), 0x61);
    EXPECT_EQ(card.Byte(At(kStation, 244)), 0x8A);
    EXPECT_EQ(Waits(), 20u);
    EXPECT_EQ(buffer, 0);
}

// ---- The send bit ----

TEST_F(MailboxTest, SendOpenWritesOnlyForAPresentStation) {
    card.station(4).SetPresent(false);
    ASSERT_EQ(CFG_BusInitial(), TARSA_OK);
    tarsa::DefaultCard().stationTable.baudCode[4] = 3;
    ClearTimeline();
    EXPECT_EQ(TarsaSendOpen(4, 1), TARSA_OK);
    EXPECT_TRUE(Timeline().empty());
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[4], 3);
    // The send bit goes low whatever the flag says.
    EXPECT_EQ(mailbox::TarsaSendClose(tarsa::DefaultCard(), 4, 1), TARSA_OK);
    EXPECT_EQ(Timeline(), (Lines{"W509=02"}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[4], 1);
    // Without a mailbox window the window check comes first: -1, also for a station
    // whose flag is clear.
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    ClearTimeline();
    EXPECT_EQ(TarsaSendOpen(4, 2), TARSA_ERR_ACCESS);
    EXPECT_TRUE(Timeline().empty());
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[4], 1);
}

TEST_F(MailboxTest, SendBitOperationsWriteTheWholeControlByte) {
    card.window()[At(kStation, 509)] = 0xF8;
    // Baud code 6 is stored as given; bits 1-2 carry 6 & 3; bits 3-7 are 0.
    EXPECT_EQ(TarsaSendOpen(kStation, 6), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[kStation], 6);
    EXPECT_EQ(mailbox::TarsaSendClose(tarsa::DefaultCard(), kStation, 0xFF), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[kStation], 0xFF);
    EXPECT_EQ(TarsaSendOpen(kStation, 0xFF), TARSA_OK);
    EXPECT_EQ(Timeline(), (Lines{"W509=05", "W509=06", "W509=07"}));
    EXPECT_EQ(Waits() + Yields(), 0u);
    // An exchange uses the stored code.
    tarsa::DefaultCard().stationTable.baudCode[kStation] = 2;
    ClearTimeline();
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation), TARSA_OK);
    EXPECT_EQ(log().WritesTo(At(kStation, 509)), (std::vector<uint16_t>{0x04, 0x05}));
}

TEST_F(MailboxTest, AddressHighCarriesOnlyTwelveBits) {
    // 0xF2D0 goes out as 720: the station starts its commit.
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0xF2D0, 1, kStation), TARSA_OK);
    EXPECT_EQ(LastRequest(), RequestLines({0xA0, 0x02, 0xD0, 0x01, 0x0C}));
    EXPECT_EQ(Firmware().commitsStarted, 1);
}

// ---- The baud rate ----

TEST_F(MailboxTest, SetBaudRateProbesThenWritesThroughThePacedPrimitive) {
    EXPECT_EQ(Tarsa300AnalogSetBaudRate(kStation, 3), TARSA_OK);
    EXPECT_EQ(Timeline(), (Lines{"R9216=00", "W509=07", "S1"}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[kStation], 3);
    // Bits 3-7 come from the value; the table keeps 7 bits; the mailbox then sends
    // bits 1-2 = 5 & 3.
    ClearTimeline();
    EXPECT_EQ(KQ_Tarsa300AnalogSetBaudRate(kStation, 0x85), TARSA_OK);
    EXPECT_EQ(Timeline(), (Lines{"R9216=00", "W509=0B", "S1"}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[kStation], 0x05);
    ClearTimeline();
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 0x100, 1, kStation), TARSA_OK);
    EXPECT_EQ(log().WritesTo(At(kStation, 509)), (std::vector<uint16_t>{0x02, 0x03}));
    // It does not look at the presence flag.
    tarsa::DefaultCard().stationTable.present[5] = 0;
    ClearTimeline();
    EXPECT_EQ(Tarsa300AnalogSetBaudRate(5, 1), TARSA_OK);
    EXPECT_EQ(Timeline(), (Lines{"R10752=00", "W509=03", "S1"}));
}

// ---- Decisions ----

TEST_F(MailboxTest, StationsOutsideTheTableAreRejected) {
    const auto before = tarsa::DefaultCard().stationTable;
    for (const uint16_t s : {uint16_t{16}, uint16_t{0xFFFF}}) {
        EXPECT_EQ(TarsaSendOpen(s, 1), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(mailbox::TarsaSendClose(tarsa::DefaultCard(), s, 1), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, s), TARSA_ERR_ARGUMENT);
        uint8_t buffer = 0;
        EXPECT_EQ(MailboxRead(tarsa::DefaultCard(), &buffer, 721, 1, s), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(Tarsa300AnalogChannelCfg(s, 0, 0, &kRecord, 0), TARSA_ERR_ARGUMENT);
    }
    for (const int16_t s : {int16_t{-1}, int16_t{16}, int16_t{0x7FFF}}) {
        EXPECT_EQ(Tarsa300AnalogSetBaudRate(s, 1), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(KQ_Tarsa300AnalogSetBaudRate(s, 1), TARSA_ERR_ARGUMENT);
    }
    EXPECT_TRUE(Timeline().empty());
    EXPECT_EQ(std::memcmp(&before, &tarsa::DefaultCard().stationTable, sizeof before), 0);
}

TEST_F(MailboxTest, BadLengthsAndNullBuffersTouchNothing) {
    uint8_t buffer[9] = {};
    for (const uint16_t length : {0, 9, 0xFFFF}) {
        EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), buffer, 720, length, kStation),
                  TARSA_ERR_ARGUMENT);
        EXPECT_EQ(MailboxRead(tarsa::DefaultCard(), buffer, 721, length, kStation),
                  TARSA_ERR_ARGUMENT);
    }
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), nullptr, 720, 1, kStation), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(MailboxRead(tarsa::DefaultCard(), nullptr, 721, 1, kStation), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(Timeline().empty());
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[kStation], 0xFF);
    EXPECT_EQ(mailbox::MailboxChecksum(nullptr), TARSA_ERR_ACCESS);
}

TEST_F(MailboxTest, NoWindowAfterCloseTouchesNothing) {
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    ASSERT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), 0u);
    ASSERT_EQ(tarsa::DefaultCard().stationTable.present[kStation], 1);
    tarsa::DefaultCard().stationTable.baudCode[kStation] = 2;
    ClearTimeline();
    EXPECT_EQ(TarsaSendOpen(kStation, 1), TARSA_ERR_ACCESS);
    EXPECT_EQ(mailbox::TarsaSendClose(tarsa::DefaultCard(), kStation, 1), TARSA_ERR_ACCESS);
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation), TARSA_ERR_MAILBOX_WRITE);
    uint8_t buffer = 1;
    EXPECT_EQ(MailboxRead(tarsa::DefaultCard(), &buffer, 721, 1, kStation), TARSA_ERR_ACCESS);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.mailboxToggle[kStation], 0xFF);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[kStation], 2);
    // The present flag still lets the channel operations through; they report 1 at
    // once, the commit step too (no 500 status reads to wait out).
    const uint64_t start = Now();
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 0), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(Tarsa300AnalogChannelCfg(kStation, 0, 0, &kRecord, 1), TARSA_ERR_NOT_FOUND);
    EXPECT_EQ(Now(), start);
    EXPECT_EQ(Waits() + Yields(), 0u);
    EXPECT_EQ(Tarsa300AnalogSetBaudRate(kStation, 1), TARSA_ERR_ACCESS);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.baudCode[kStation], 2);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Firmware().requestsTaken, 0);
}

TEST_F(MailboxTest, NoMailboxWindowBeforeTheFirstBringUp) {
    // A caller's window but no bring-up: the mailbox has no window to write through.
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    OpenCallerWindow();
    ClearTimeline();
    EXPECT_EQ(TarsaSendOpen(kStation, 1), TARSA_ERR_ACCESS);
    EXPECT_EQ(MailboxWrite(tarsa::DefaultCard(), &kOne, 720, 1, kStation), TARSA_ERR_MAILBOX_WRITE);
    EXPECT_TRUE(log().entries().empty());
    // The paced baud-rate write has the caller's window.
    EXPECT_EQ(Tarsa300AnalogSetBaudRate(kStation, 1), TARSA_OK);
}

// ---- The station's mailbox firmware on its own ----

class MailboxFirmwareTest : public ::testing::Test {
  protected:
    sim::CardModel card;
    sim::MailboxFirmware& fw = card.station(1).mailbox;
    static constexpr uint32_t At(uint32_t b) { return 512 + b; }
    void Write(uint32_t b, uint8_t v) {
        card.window()[At(b)] = v;
        card.HostWrote(At(b), 1, v);
    }
    void WriteRequest(const Bytes& bytes) {
        for (size_t i = 0; i < bytes.size(); ++i) Write(496 + static_cast<uint32_t>(i), bytes[i]);
    }
    void SetUp() override { fw.fitted = true; }
};

TEST_F(MailboxFirmwareTest, RequestTakenOnTheRisingSendBit) {
    WriteRequest({0xA0, 0x02, 0xD0, 0x01, 0x0C});
    EXPECT_EQ(fw.requestsTaken, 0);
    Write(509, 0x01);
    EXPECT_EQ(fw.requestsTaken, 1);
    EXPECT_EQ(fw.commitsStarted, 1);
    EXPECT_EQ(card.Byte(At(240)), 0xA0);
    EXPECT_EQ(card.Byte(At(244)), 0x8C);
    // A bad checksum gets no answer.
    Write(509, 0x00);
    WriteRequest({0xA8, 0x02, 0xD0, 0x01, 0x0C});
    Write(509, 0x01);
    EXPECT_EQ(fw.requestsRejected, 1);
    EXPECT_EQ(card.Byte(At(240)), 0xA0);
}

// In real time the fall and rise of the send bit may both land between two looks at the
// window: the firmware then sees only the request bytes change and takes the request at
// its next step, once.
TEST_F(MailboxFirmwareTest, RequestChangedUnderAHighSendBitIsTakenOnce) {
    Write(509, 0x01);
    WriteRequest({0xA8, 0x02, 0x00, 0x12, 0x43});
    EXPECT_EQ(fw.requestsTaken, 0);
    card.Advance(1);
    EXPECT_EQ(fw.requestsTaken, 1);
    EXPECT_EQ(fw.memory[0x200], 0x12);
    EXPECT_EQ(card.Byte(At(240)), 0xA8);
    EXPECT_EQ(card.Byte(At(244)), 0xC3);
    Write(500, 0x43);  // the same bytes again
    card.Advance(1);
    EXPECT_EQ(fw.requestsTaken, 1);
}

TEST_F(MailboxFirmwareTest, StationWithoutTheFirmwareNeverAnswers) {
    fw.fitted = false;
    WriteRequest({0xA0, 0x02, 0xD0, 0x01, 0x0C});
    Write(509, 0x01);
    card.Advance(1);
    EXPECT_EQ(fw.requestsTaken, 0);
    EXPECT_EQ(card.Byte(At(240)), 0);
}
