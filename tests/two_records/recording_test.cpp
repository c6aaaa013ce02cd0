// Recording (TARSA300_RECORD) while two tarsa300::Card objects on two threads each drive
// their own card, found by discovery on a simulated tree and stepped on the real clock:
// one file, a session per card, each holding its own card's accesses and operations.
// Under ThreadSanitizer any state of the recording the two threads shared unguarded
// would show as a race.
#include "Recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "CardModel.h"
#include "CardSession.h"
#include "RealTimeRunner.h"
#include "Tarsa300.hpp"
#include "VirtualPciDevice.h"
#include "platform/linux/SysfsPci.h"

using tarsa::sim::CardModel;
using tarsa::sim::RealTimeRunner;
using tarsa::sim::VirtualPciDevice;
using tarsa300::Card;
namespace fs = std::filesystem;

namespace {

struct Plan {
    int station;
    uint16_t output;
};

void Drive(const std::string& address, const Plan& plan, std::string& error) {
    try {
        Card card = Card::open({.pci_address = address});
        card.begin_configuration();
        card.configure_station(plan.station, 8, 8, tarsa300::Baud::mbit_1);
        card.finish_configuration();
        for (int i = 0; i < 20; ++i)
            card.set_output_word(plan.station, 1, static_cast<uint16_t>(plan.output + i));
        card.input_word(plan.station, 0);
    } catch (const std::exception& e) {
        error = e.what();
    }
}

TEST(RecordingTwoCardsTest, TwoCardsOnTwoThreadsRecordIntoOneFileASessionEach) {
    const fs::path dir = fs::path(testing::TempDir()) / ("tarsa-rec-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "two.rec";
    VirtualPciDevice device(dir.string(), {{0x1535, false}, {0x1535, false}});
    ASSERT_TRUE(device.ok()) << device.error();
    CardModel cards[2] = {CardModel(device.window(0)), CardModel(device.window(1))};
    const Plan plans[2] = {{1, 0x1100}, {5, 0x5500}};
    for (int i = 0; i < 2; ++i)
        for (uint32_t s = 0; s < 16; ++s) {
            const uint8_t flag = static_cast<int>(s) == plans[i].station ? 0x00 : 0x02;
            cards[i].station(s).SetFlag(flag, flag);
        }
    RealTimeRunner runnerA(cards[0]);
    RealTimeRunner runnerB(cards[1]);
    platform::sysfs::SetRoot(device.root());
    setenv("TARSA300_RECORD", file.c_str(), 1);
    std::string errors[2];
    std::vector<std::thread> threads;
    for (int i = 0; i < 2; ++i)
        threads.emplace_back(Drive, VirtualPciDevice::FunctionName(static_cast<size_t>(i)),
                             std::cref(plans[i]), std::ref(errors[i]));
    for (auto& t : threads) t.join();
    unsetenv("TARSA300_RECORD");
    tarsa::EndProcessSessions();
    platform::sysfs::ClearRoot();
    runnerA.Stop();
    runnerB.Stop();

    tarsa::recording::Contents c;
    std::string error;
    ASSERT_TRUE(tarsa::recording::ReadFile(file.c_str(), c, error)) << error;
    ASSERT_EQ(c.sessions.size(), 2u);
    for (const tarsa::recording::Session& s : c.sessions) {
        const int i = tarsa::recording::PciName(s.card.location) == "0000:03:00.0" ? 0 : 1;
        SCOPED_TRACE(i);
        EXPECT_EQ(errors[i], "");
        EXPECT_TRUE(s.closed);
        // The output word's low bytes as this card's thread wrote them, and nothing of
        // the other's.
        const uint16_t low = static_cast<uint16_t>(plans[i].station * 512 + 256 + 2);
        std::vector<uint16_t> written;
        for (const auto& a : s.accesses)
            if (a.kind == tarsa::recording::EntryKind::DeviceWrite && a.offset == low)
                written.push_back(a.value);
        std::vector<uint16_t> expected;
        for (int k = 0; k < 20; ++k) expected.push_back((plans[i].output + k) & 0xFF);
        EXPECT_EQ(written, expected);
        std::vector<std::string> names;
        for (const auto& op : s.operations) names.push_back(c.Name(op.name));
        ASSERT_FALSE(names.empty());
        EXPECT_EQ(names.front(), "open");
        EXPECT_EQ(std::count(names.begin(), names.end(), "set_output_word"), 20);
    }
    fs::remove_all(dir);
}

}  // namespace
