// The gateway's cycle against a bus of the test's own: which words it writes for the
// bits and words clients asked for, and that the card is the cycle thread's alone while
// that thread runs.
#include "Cycle.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "Config.h"
#include "ProcessImage.h"
#include "StationBus.h"

namespace gateway {
namespace {

// Every station answers, inputs zero; each range write is recorded.
class RecordingBus : public StationBus {
  public:
    struct Write {
        int station, start;
        std::vector<std::uint16_t> words;
        bool operator==(const Write&) const = default;
    };
    void ReadInputs(int, int, std::uint16_t* words, int count) override {
        std::fill(words, words + count, std::uint16_t{0});
    }
    void WriteOutputs(int station, int start, const std::uint16_t* words, int count) override {
        writes.push_back({station, start, std::vector<std::uint16_t>(words, words + count)});
    }
    std::uint8_t StationFlag(int) override { return 0; }
    CardCondition Condition() override { return {true, true}; }
    void Reopen(const std::function<void()>&) override {}
    void SetUpStation(int) override {}
    std::vector<Write> writes;
};

class CycleTest : public ::testing::Test {
  protected:
    CycleTest() {
        config.periodMs = 5;
        config.safeState[2] = {0x00F0, 0, 0, 0};
        image.ChangeStation(2, [](StationState& st) {
            st.shape = {true, 2, 4};
            st.answering = true;
        });
    }
    Config config;
    ProcessImage image;
    RecordingBus bus;
    Cycle cycle{bus, image, config};
};

// The bits asked for are applied to the word as it stands when the cycle takes them: two
// clients' bits both win, and a later whole word overtakes the bits asked for before it.
TEST_F(CycleTest, BitsAreAppliedToTheWordAsItStandsAtTheCycle) {
    struct Row {
        const char* what;
        std::function<void(StationState&)> asked;
        std::vector<RecordingBus::Write> written;
    };
    const std::vector<Row> rows = {
        {"two bits of word 1, by two clients",
         [](StationState& st) {
             st.RequestBit(1, 0, true);
             st.RequestBit(1, 15, true);
         },
         {{2, 1, {0x8001}}}},
        {"a bit set and cleared again: cleared",
         [](StationState& st) {
             st.RequestBit(1, 3, true);
             st.RequestBit(1, 3, false);
         },
         {}},  // word 1 stays 0x8001: nothing to write
        {"a bit, then the whole word",
         [](StationState& st) {
             st.RequestBit(0, 1, true);
             const std::uint16_t word = 0x1200;
             st.Request(0, &word, 1);
         },
         {{2, 0, {0x1200}}}},
        {"the whole word, then a bit",
         [](StationState& st) {
             const std::uint16_t word = 0x1200;
             st.Request(0, &word, 1);
             st.RequestBit(0, 0, true);
         },
         {{2, 0, {0x1201}}}},
        {"bits of words 0 and 2 around an unchanged word 1",
         [](StationState& st) {
             st.RequestBit(0, 0, false);
             st.RequestBit(2, 4, true);
         },
         {{2, 0, {0x1200}}, {2, 2, {0x0010}}}},
    };
    cycle.DriveSafeState();
    bus.writes.clear();
    for (const Row& row : rows) {
        image.ChangeStation(2, row.asked);
        cycle.RunOnce();
        EXPECT_EQ(bus.writes, row.written) << row.what;
        bus.writes.clear();
    }
}

TEST_F(CycleTest, TheCardIsTheCycleThreadsAloneWhileItRuns) {
    cycle.DriveSafeState();
    cycle.RunOnce();
    EXPECT_EQ(bus.writes.front(), (RecordingBus::Write{2, 0, {0x00F0, 0, 0, 0}}));
    cycle.Start();
    EXPECT_THROW(cycle.RunOnce(), std::logic_error);
    EXPECT_THROW(cycle.DriveSafeState(), std::logic_error);
    cycle.Stop();
    EXPECT_NO_THROW(cycle.DriveSafeState());
    EXPECT_NO_THROW(cycle.RunOnce());
}

}  // namespace
}  // namespace gateway
