// The shared library against the simulated card stepped on the real clock: the wiring
// a user's program has, and the runner that stands in for the card's firmware.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "CardModel.h"
#include "RealTimeRunner.h"
#include "RunnerTrace.h"
#include "Tarsa300.h"
#include "VcdReader.h"
#include "VcdTrace.h"
#include "VirtualPciDevice.h"

using tarsa::sim::CardModel;
using tarsa::sim::RealTimeRunner;
using tarsa::sim::VirtualPciDevice;
using Clock = std::chrono::steady_clock;

namespace {

constexpr uint32_t At(uint32_t station, uint32_t byte) {
    return station * 512 + byte;
}

void HostWrite(CardModel& card, uint32_t offset, uint8_t value) {
    tarsa::sim::StoreShared(card.window() + offset, value);
}

// Polls a card byte until it holds `value` or `bound` has passed.
bool ByteBecomes(const CardModel& card, uint32_t offset, uint8_t value,
                 std::chrono::milliseconds bound = std::chrono::milliseconds(500)) {
    const auto deadline = Clock::now() + bound;
    while (Clock::now() < deadline) {
        if (card.Byte(offset) == value) return true;
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return false;
}

}  // namespace

TEST(RealTimeRunnerTest, HostWritesReachTheModel) {
    CardModel card;
    card.station(3).SetFlag(0xFD);
    RealTimeRunner runner(card);
    HostWrite(card, At(3, 509), 0x01);  // enable
    EXPECT_TRUE(ByteBecomes(card, At(3, 255), 0xFD));
    HostWrite(card, At(3, 509), 0x00);
    EXPECT_TRUE(ByteBecomes(card, At(3, 255), 0x02));
    // Station 4 was never written to: its flag stays that of a disabled station.
    EXPECT_EQ(card.Byte(At(4, 255)), 0x02);
}

TEST(RealTimeRunnerTest, ModelTimeFollowsTheRealClock) {
    CardModel card;
    card.SetReadyAfterRequest(30);
    RealTimeRunner runner(card);
    const auto requested = Clock::now();
    HostWrite(card, 0x2002, 0x55);
    ASSERT_TRUE(ByteBecomes(card, 0x2000, 1, std::chrono::milliseconds(1000)));
    // The model counts whole milliseconds, so it may see the request up to 1 ms late
    // by its own clock, never early.
    EXPECT_GE(Clock::now() - requested, std::chrono::milliseconds(29));
    runner.Stop();
    EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55}));
}

TEST(RealTimeRunnerTest, StopDeliversTheLastWrites) {
    CardModel card;
    RealTimeRunner runner(card);
    HostWrite(card, At(5, 499), 1);
    runner.Sync();
    HostWrite(card, At(5, 499), 0);  // the end of an alarm-clear pulse
    runner.Stop();
    EXPECT_FALSE(runner.running());
    EXPECT_EQ(card.station(5).alarmPulses, 1);
    EXPECT_EQ(card.Byte(At(5, 240)), 0x04);  // the station's answer
}

// Where the runner looks: the bytes a host writes in each window (the eHMI window only
// when it is asked to), and after a pause as before it. Each case writes one byte and
// waits for two whole steps (Sync), so nothing here depends on the machine's load.
TEST(RealTimeRunnerTest, ItLooksWhereAHostWritesAndKeepsLookingWhenIdle) {
    using tarsa::sim::RunnerPace;
    using tarsa::sim::WindowId;
    struct Case {
        const char* what;
        WindowId window;
        uint32_t offset;
        bool ehmiScanned;
        bool reported;
    };
    for (const Case& c : {
             Case{"station control", WindowId::Device, At(7, 509), true, true},
             Case{"first output byte", WindowId::Device, At(15, 256), false, true},
             Case{"handshake", WindowId::Device, 0x2002, false, true},
             Case{"a byte no host writes", WindowId::Device, 0x3000, true, false},
             Case{"eHMI control", WindowId::Ehmi, At(2, 509), true, true},
             Case{"eHMI window not fitted", WindowId::Ehmi, At(2, 509), false, false},
         }) {
        CardModel card;
        RunnerPace pace;
        pace.ehmi = c.ehmiScanned;
        pace.idleAfter = std::chrono::milliseconds(5);
        RealTimeRunner runner(card, pace);
        // Idle first: the runner has gone over to its idle period.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        uint8_t* window = c.window == WindowId::Ehmi ? card.ehmi().window() : card.window();
        tarsa::sim::StoreShared(window + c.offset, 0x01);
        runner.Sync();
        std::vector<uint16_t> writes;
        runner.WithCard([&](CardModel& m) { writes = m.log().WritesTo(c.offset, c.window); });
        EXPECT_EQ(writes, c.reported ? std::vector<uint16_t>{0x01} : std::vector<uint16_t>{})
            << c.what;
    }
}

// The card's own bytes (a station's inputs) are never the host's, also once the card
// turns to the word-register bus, where the runner compares every byte: what the card
// wrote before is no host write then.
TEST(RealTimeRunnerTest, TheCardsOwnWritesAreNeverTakenForTheHosts) {
    CardModel card;
    RealTimeRunner runner(card);
    runner.WithCard([](CardModel& m) { m.SetInputWord(3, 0, 0x1234); });
    runner.Sync();
    runner.WithCard([](CardModel& m) {
        m.SetSecondGeneration({72});
        m.log().Clear();
    });
    runner.Sync();
    tarsa::sim::StoreShared(card.window() + 600, 0x01);  // a host write, to be seen
    runner.Sync();
    std::vector<tarsa::sim::LoggedAccess> entries;
    runner.WithCard([&](CardModel& m) { entries = m.log().entries(); });
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].offset, 600u);
}

// Open on the simulated window, bring the bus up, set up stations, exchange process
// I/O: all through the shared library, against the card in real time.
TEST(SharedLibraryRealTimeTest, BringUpSetupAndProcessIo) {
    CardModel card;
    // Stations 1 and 4 answer whether enabled or not, so the bring-up's 4 ms presence test
    // does not depend on the runner thread being scheduled within it on a loaded machine.
    for (uint32_t s = 0; s < 16; ++s) {
        const uint8_t flag = (s == 1 || s == 4) ? 0x00 : 0x02;
        card.station(s).SetFlag(flag, flag);
    }
    card.SetReadyAfterRequest(10);
    card.SetInputWord(4, 2, 0xBEEF);
    RealTimeRunner runner(card);

    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), TARSA_OK);
    const auto start = Clock::now();
    ASSERT_EQ(CFG_BusInitial(), TARSA_OK);
    // 16 station disables, the handshake and 16 presence tests of at least 8 ms each.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(16 + 2 + 16 * 8));
    // The runner goes on logging: the log is read between two of its steps.
    runner.Sync();
    std::vector<uint16_t> handshake;
    runner.WithCard([&](CardModel& c) { handshake = c.log().WritesTo(0x2002); });
    EXPECT_EQ(handshake, (std::vector<uint16_t>{0x55, 0xAA}));

    ASSERT_EQ(CFG_ConfigStart(), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(1, 8, 8, 2), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(4, 8, 8, 0), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(2, 8, 8, 0), TARSA_OK);  // absent: skipped
    ASSERT_EQ(CFG_AllConfigFinish(0), TARSA_OK);
    runner.Sync();
    EXPECT_EQ(card.Byte(At(1, 509)), 0x03);
    EXPECT_EQ(card.Byte(At(1, 511)), 8);
    EXPECT_EQ(card.Byte(At(4, 509)), 0x01);
    EXPECT_EQ(card.Byte(At(2, 511)), 0);

    // The set-up station reads as answering, the absent one not.
    uint16_t status = 0xFFFF;
    EXPECT_EQ(KQ_GetStsExtMdl(&status, 1), TARSA_OK);
    EXPECT_EQ(status, 0x00);
    EXPECT_EQ(KQ_GetStsExtMdl(&status, 2), TARSA_OK);
    EXPECT_EQ(status, 0x02);

    ASSERT_EQ(KQ_SetExtIoValue(1, 0x00F0, 1), TARSA_OK);
    ASSERT_EQ(KQ_SetExtIoBit(1, 0, 1, 1), TARSA_OK);
    uint16_t value = 0;
    EXPECT_EQ(KQ_GetExtDoValue(1, &value, 1), TARSA_OK);
    EXPECT_EQ(value, 0x00F1);
    EXPECT_EQ(card.Byte(At(1, 258)), 0xF1);
    EXPECT_EQ(card.Byte(At(1, 259)), 0x00);

    EXPECT_EQ(KQ_GetExtIoValue(2, &value, 4), TARSA_OK);
    EXPECT_EQ(value, 0xBEEF);
    runner.WithCard([](CardModel& c) { c.SetInputWord(4, 2, 0x1234); });
    EXPECT_EQ(KQ_GetExtIoValue(2, &value, 4), TARSA_OK);
    EXPECT_EQ(value, 0x1234);

    // The alarm clear's 50 ms pulse and 20 ms answer time, answered in real time.
    EXPECT_EQ(CFG_ClearStationAlarm(4), TARSA_OK);
    runner.Stop();
    EXPECT_EQ(card.station(4).alarmPulses, 1);
    EXPECT_EQ(card.Byte(At(4, 498)), 0x00);  // accepted

    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(KQ_GetExtIoValue(2, &value, 4), TARSA_ERR_NO_WINDOW);
}

// The runner's trace of a bring-up in real time: the host's handshake and the card's
// answers in the order they happened, at microsecond time stamps that never go back.
TEST(RealTimeRunnerTest, TraceShowsHostAndCardChangesInOrder) {
    CardModel card;
    for (uint32_t s = 0; s < 16; ++s) card.station(s).SetPresent(s == 1);
    card.SetReadyAfterRequest(10);
    std::ostringstream vcd;
    {
        tarsa::trace::VcdTrace trace(vcd, tarsa::trace::BuildTraceSignals({}), card.window(), 0,
                                     "realtime test");
        RealTimeRunner runner(card);
        runner.SetTrace(&trace);
        ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), TARSA_OK);
        ASSERT_EQ(CFG_BusInitial(), TARSA_OK);
        runner.Stop();
        trace.Finish(runner.ElapsedUs());
        EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    }
    std::istringstream in(vcd.str());
    tarsa::trace::VcdDump dump;
    std::string error;
    ASSERT_TRUE(tarsa::trace::ReadVcd(in, dump, error)) << error;
    auto changes = [&](const std::string& name) {
        for (const auto& v : dump.variables)
            if (v.fullName == name) return *dump.ChangesOf(v.id);
        return std::vector<tarsa::trace::VcdChange>{};
    };
    auto values = [](const std::vector<tarsa::trace::VcdChange>& c) {
        std::vector<std::string> out;
        for (size_t i = 1; i < c.size(); ++i) out.push_back(c[i].value);  // [0]: initial
        return out;
    };
    const auto handshake = changes("card.handshake");
    const auto ready = changes("card.ready");
    ASSERT_EQ(values(handshake), (std::vector<std::string>{"01010101", "10101010"}));
    ASSERT_EQ(values(ready), (std::vector<std::string>{"00000001"}));
    EXPECT_LE(handshake[1].time, ready[1].time);  // the request, then the card
    EXPECT_LE(ready[1].time, handshake[2].time);  // the card, then the confirmation
    // Each station is enabled for its 4 ms presence test and disabled again. A runner
    // held up for a whole test sees neither edge (the byte is 0 before and after), so a
    // station shows both edges or none; station 1's flag follows each edge the card saw,
    // in the same look or a later one, and the absent stations' flag stays 0x02.
    size_t pulses = 0;
    for (uint32_t s = 0; s < 16; ++s) {
        const std::string st = (s < 10 ? "st0" : "st") + std::to_string(s);
        const auto control = changes(st + ".control");
        const auto flag = changes(st + ".flag");
        if (values(control).empty()) {
            EXPECT_TRUE(values(flag).empty()) << st;
            continue;
        }
        ++pulses;
        ASSERT_EQ(values(control), (std::vector<std::string>{"00000001", "00000000"})) << st;
        EXPECT_GT(control[1].time, handshake[2].time) << st;
        if (s != 1) {
            EXPECT_TRUE(values(flag).empty()) << st;
            continue;
        }
        ASSERT_EQ(values(flag), (std::vector<std::string>{"00000000", "00000010"}));
        EXPECT_LE(control[1].time, flag[1].time);
        EXPECT_LE(flag[1].time, control[2].time);
        EXPECT_LE(control[2].time, flag[2].time);
    }
    EXPECT_GT(pulses, 0u);
}

TEST(RealTimeRunnerTest, RunnerTraceWritesAFileUntilStopped) {
    const std::string path =
        ::testing::TempDir() + "runner_trace_test." + std::to_string(getpid()) + ".vcd";
    CardModel card;
    card.SetReadyAfterRequest(0);
    RealTimeRunner runner(card);
    std::string error;
    EXPECT_EQ(tarsa::sim::RunnerTrace::Start("/nonexistent/dir/x.vcd", runner, {}, error), nullptr);
    EXPECT_NE(error, "");
    auto trace = tarsa::sim::RunnerTrace::Start(path, runner, {}, error);
    ASSERT_NE(trace, nullptr) << error;
    HostWrite(card, 0x2002, 0x55);
    runner.Sync();
    EXPECT_TRUE(trace->Stop());
    HostWrite(card, 0x2002, 0xAA);  // after the stop: not in the file
    runner.Stop();

    std::ifstream in(path);
    tarsa::trace::VcdDump dump;
    ASSERT_TRUE(tarsa::trace::ReadVcd(in, dump, error)) << error;
    std::vector<std::string> handshake, ready;
    for (const auto& v : dump.variables) {
        if (v.fullName == "card.handshake")
            for (const auto& c : *dump.ChangesOf(v.id)) handshake.push_back(c.value);
        if (v.fullName == "card.ready")
            for (const auto& c : *dump.ChangesOf(v.id)) ready.push_back(c.value);
    }
    EXPECT_EQ(handshake, (std::vector<std::string>{"00000000", "01010101"}));
    EXPECT_EQ(ready, (std::vector<std::string>{"00000000", "00000001"}));
    std::remove(path.c_str());
}

// ---- The card as a virtual PCI device, found by discovery ----

namespace {

// A parent directory for the devices of one test, removed at its end.
class DeviceParent : public ::testing::Test {
  protected:
    DeviceParent() {
        char pattern[] = "/tmp/tarsa-devices-XXXXXX";
        parent_ = mkdtemp(pattern);
    }
    ~DeviceParent() override {
        unsetenv("TARSA300_SYSFS_ROOT");
        std::filesystem::remove_all(parent_);
    }
    std::string parent_;
};

}  // namespace

TEST_F(DeviceParent, OpenDiscoversTheCardThroughTheEnvironment) {
    VirtualPciDevice device(parent_, 0x1536);
    ASSERT_TRUE(device.ok()) << device.error();
    EXPECT_EQ(device.resourcePath(), device.root() + "/devices/0000:03:00.0/resource2");
    CardModel card(device.window());
    for (uint32_t s = 0; s < 16; ++s) {  // answering whether enabled or not, as above
        const uint8_t flag = s == 6 ? 0x00 : 0x02;
        card.station(s).SetFlag(flag, flag);
    }
    card.SetReadyAfterRequest(5);
    card.SetInputWord(6, 0, 0x5AA5);
    RealTimeRunner runner(card);

    setenv("TARSA300_SYSFS_ROOT", device.root().c_str(), 1);
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    ASSERT_EQ(CFG_ConfigStart(), TARSA_OK);
    ASSERT_EQ(CFG_Confige_HMI(6, 8, 8, 0), TARSA_OK);
    ASSERT_EQ(CFG_AllConfigFinish(0), TARSA_OK);
    ASSERT_EQ(KQ_SetExtIoValue(3, 0xC0DE, 6), TARSA_OK);
    uint16_t value = 0;
    EXPECT_EQ(KQ_GetExtIoValue(0, &value, 6), TARSA_OK);
    EXPECT_EQ(value, 0x5AA5);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    runner.Stop();

    // The card saw the bring-up and the writes through the shared file.
    EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
    EXPECT_EQ(card.Byte(At(6, 509)), 0x01);
    EXPECT_EQ(card.OutputWord(6, 3), 0xC0DE);

    const std::string root = device.root();
    device.Remove();
    EXPECT_FALSE(std::filesystem::exists(root));
    EXPECT_TRUE(std::filesystem::is_empty(parent_));
}

TEST_F(DeviceParent, TwoDevicesInTwoDirectoriesAreTwoCards) {
    VirtualPciDevice first(parent_, 0x1535);
    VirtualPciDevice second(parent_, 0x1535);
    ASSERT_TRUE(first.ok() && second.ok());
    EXPECT_NE(first.root(), second.root());
    CardModel cardA(first.window());
    CardModel cardB(second.window());
    // Ready only after the request, so the request stays in the register until the
    // runner has seen it, however busy the machine.
    cardA.SetReadyAfterRequest(5);
    cardB.SetReadyAfterRequest(5);
    RealTimeRunner runnerA(cardA);
    RealTimeRunner runnerB(cardB);
    setenv("TARSA300_SYSFS_ROOT", second.root().c_str(), 1);
    ASSERT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    runnerA.Stop();
    runnerB.Stop();
    EXPECT_TRUE(cardA.log().WritesTo(0x2002).empty());
    EXPECT_EQ(cardB.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
}

TEST_F(DeviceParent, WithoutACardTheOpenGivesMinus6AndSaysWhy) {
    setenv("TARSA300_SYSFS_ROOT", parent_.c_str(), 1);  // no devices/ at all
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(
        ::testing::internal::GetCapturedStderr(),
        "tarsa300: no card: cannot read " + parent_ + "/devices: No such file or directory\n");
}

// A channel record and the commit step of an analog station through the shared library,
// with the station's mailbox firmware answering in real time.
TEST(SharedLibraryRealTimeTest, AnalogChannelMailbox) {
    CardModel card;
    // The flag of station 6 reads "answering" whether enabled or not, so that its
    // presence does not hang on how soon the model's thread sees the enable bit.
    for (uint32_t s = 0; s < 16; ++s)
        card.station(s).SetFlag(s == 6 ? 0x00 : 0x02, s == 6 ? 0x00 : 0x02);
    card.station(6).mailbox.fitted = true;
    card.station(6).mailbox.commitBusyReads = 3;
    RealTimeRunner runner(card);

    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), TARSA_OK);
    ASSERT_EQ(CFG_BusInitial(), TARSA_OK);
    const AnalogChannelRecord record{0x12, 0, -2, 0x3456};
    // Each exchange allows the station 20 ms; a busy machine may hold the model's
    // thread longer than that, so each step is tried a few times.
    int commits = 0;
    int16_t written = 1, committed = 1;
    for (int attempt = 0; attempt < 5 && written != TARSA_OK; ++attempt)
        written = Tarsa300AnalogChannelCfg(6, 1, 1, &record, 0);
    for (int attempt = 0; attempt < 5 && (committed != TARSA_OK || commits == 0); ++attempt) {
        committed = Tarsa300AnalogChannelCfg(6, 0, 0, &record, 1);
        runner.WithCard([&](CardModel& c) { commits = c.station(6).mailbox.commitsStarted; });
    }
    runner.Stop();
    EXPECT_EQ(written, TARSA_OK);
    EXPECT_EQ(committed, TARSA_OK);
    const auto stored = card.station(6).mailbox.ChannelRecord(1, 1);
    EXPECT_EQ(std::vector<uint8_t>(stored.begin(), stored.end()),
              (std::vector<uint8_t>{0x12, 0xFE, 0xFF, 0x56, 0x34, 0, 0, 0}));
    EXPECT_GE(commits, 1);
    EXPECT_FALSE(card.station(6).mailbox.Committing());
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
}

// The second-generation bus: scan, initialisation and module data in real time, and a
// scan on the bus the initialisation left running. Its write of 1 to the run register
// changes no byte, so the runner never sees it: the card answers the scan requests.
TEST(SharedLibraryRealTimeTest, WordRegisterBusScanInitialiseAndData) {
    CardModel card;
    card.SetSecondGeneration({72, 38, 81});
    RealTimeRunner runner(card);
    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, TARSA_BUS_TYPE_301, card.base()), TARSA_OK);

    using Words = std::vector<uint16_t>;
    uint16_t ids[64] = {}, count = 0, addresses[64] = {}, sizes[64] = {};
    for (const char* bus : {"stopped", "running"}) {
        ASSERT_EQ(CFG_BusInitial301(ids, &count, addresses, sizes), TARSA_OK) << bus;
        EXPECT_EQ(count, 3) << bus;
        EXPECT_EQ((Words{ids[0], ids[1], ids[2]}), (Words{72, 38, 81})) << bus;
        EXPECT_EQ((Words{addresses[0], addresses[1], addresses[2]}), (Words{2, 12, 16})) << bus;
    }
    runner.Sync();
    uint32_t online = 0;
    runner.WithCard([&](CardModel& c) {
        online = c.bus301().onlineCount();
        c.bus301().SetDataWord(1, 0, 0x0081);
    });
    EXPECT_EQ(online, 3u);
    uint16_t slaves = 0;
    EXPECT_EQ(CFG_ReadOnlineSlaveNum(&slaves), TARSA_OK);
    EXPECT_EQ(slaves, 3);
    uint16_t in = 0;
    EXPECT_EQ(CFG_ReadModule301(addresses[1], &in, 2), TARSA_OK);
    EXPECT_EQ(in, 0x0081);

    uint16_t scanned[64] = {};
    count = 0;
    EXPECT_EQ(CFG_BusScan301(scanned, &count), TARSA_OK);
    EXPECT_EQ(count, 3);
    EXPECT_EQ((Words{scanned[0], scanned[1], scanned[2]}), (Words{72, 38, 81}));
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
}

// The eHMI window: open, bring-up handshake and station setup in real time.
TEST(SharedLibraryRealTimeTest, EhmiOpenAndStationSetup) {
    CardModel card;
    card.ehmi().firmware().SetReadyAfterRequest(10);
    RealTimeRunner runner(card);
    ASSERT_EQ(KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, card.ehmi().base()), TARSA_OK);
    ASSERT_EQ(KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0), TARSA_OK);
    ASSERT_EQ(CFG_Confige_eHMI(2, 16, 8, 6), TARSA_OK);
    runner.Stop();
    EXPECT_EQ(card.log().WritesTo(0x2002, tarsa::sim::WindowId::Ehmi),
              (std::vector<uint16_t>{0x55, 0xAA}));
    EXPECT_EQ(card.ehmi().Byte(At(2, 511)), 16);
    EXPECT_EQ(card.ehmi().Byte(At(2, 510)), 8);
    EXPECT_EQ(card.ehmi().Byte(At(2, 509)), 7);
    EXPECT_EQ(card.Byte(At(2, 509)), 0);  // the DeviceWindow is another window
}
