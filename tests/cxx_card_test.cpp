// tarsa300::Card on simulated cards, on the virtual clock: two cards on the test
// platform's bus (0000:03:00.0 and 0000:04:00.0), each Card with a record of its own
// whose window accesses reach the card they were made on. Open and close, each group
// of operations, errors as std::system_error of result_category(), the claim, the
// read-only open, moves, and two Cards at once beside the untouched C default card.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "CardModel.h"
#include "CardState.h"
#include "DownloadProbe.h"
#include "SimSession.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"
#include "cpp/CardOpen.h"
#include "platform/test/TestPlatform.h"

using tarsa::test::Module;
using tarsa300::Baud;
using tarsa300::Card;
using tarsa300::errc;
namespace sim = tarsa::sim;
namespace fs = std::filesystem;

namespace {

// Each station owns 512 bytes of the window, so At(2, 257) is 2 * 512 + 257 = 1281. Sixteen
// stations fill 0 to 0x1FFF, which puts the handshake offset 0x2002 used below outside every
// station's area.
constexpr uint32_t At(uint32_t station, uint32_t byte) {
    return station * 512 + byte;
}

// Routes each window access to the one of the two cards whose window it falls in.
class TwoCardBridge : public tarsa::board::AccessObserver {
  public:
    TwoCardBridge(sim::CardModel& a, sim::CardModel& b) : a_(a), b_(b) {}
    void BeforeRead(uintptr_t address, uint8_t width) override {
        a_.BeforeRead(address, width);
        b_.BeforeRead(address, width);
    }
    void Accessed(const tarsa::board::WindowAccess& access) override {
        a_.Accessed(access);
        b_.Accessed(access);
    }

  private:
    tarsa::test::SimCardBridge a_, b_;
};

// The code of what `call` throws; fails the test when it throws nothing or something
// other than a system_error of the library's category.
int ThrownCode(const std::function<void()>& call, std::string* what = nullptr) {
    // Both failure paths use ADD_FAILURE, which does not stop the test, so a value still has to be
    // returned for the caller's comparison. `*what` is written only when a system_error was
    // caught; otherwise it keeps the text of an earlier call.
    try {
        call();
    } catch (const std::system_error& e) {
        // Compared by address because a std::error_category has its identity in its address: two
        // categories with the same name are still different ones.
        EXPECT_EQ(&e.code().category(), &tarsa300::result_category()) << e.what();
        if (what != nullptr) *what = e.what();
        return e.code().value();
    } catch (...) {
        ADD_FAILURE() << "not a std::system_error";
        return -999;
    }
    ADD_FAILURE() << "nothing thrown";
    return 0;
}

class CardInterfaceTest : public ::testing::Test {
  protected:
    CardInterfaceTest() {
        savedDefault_ = tarsa::InstallDefaultCard(&defaultRecord_);
        platform::test::Reset();
        platform::test::PlugCard(0x1535, a.base());
        platform::test::AddCard(0x1535, b.base());
        platform::test::SetSleepHook([this](uint32_t ms) {
            a.Advance(ms);
            b.Advance(ms);
        });
        tarsa300::SetRecordObserver(&bridge_);
        // The C functions' accesses reach the simulated cards too, and their log.
        defaultRecord_.windowBases.observer = &bridge_;
    }
    ~CardInterfaceTest() override {
        tarsa300::SetRecordObserver(nullptr);
        platform::test::Restore(std::move(saved_));
        tarsa::InstallDefaultCard(savedDefault_);
        for (const sim::CardModel* card : {&a, &b})
            for (const auto& f : card->log().failures())
                ADD_FAILURE() << f.what << " at " << f.access.offset;
    }

    static const platform::test::BusCard& Slot(size_t slot) {
        return platform::test::Cards().at(slot);
    }
    // The card answers the presence test on these stations only.
    static void Present(sim::CardModel& card, std::initializer_list<uint32_t> stations) {
        for (uint32_t s = 0; s < 16; ++s) card.station(s).SetPresent(false);
        for (uint32_t s : stations) card.station(s).SetPresent(true);
    }

    sim::CardModel a, b;

  private:
    // Built from `a` and `b`, so it has to stay declared below them: members are initialised in
    // the order of declaration.
    TwoCardBridge bridge_{a, b};
    // Installed by address as the default card, so it has to live until the destructor has put the
    // old record back.
    tarsa::CardState defaultRecord_{};
    tarsa::CardState* savedDefault_ = nullptr;
    // This initialiser runs before the constructor's body, so it captures the platform as it was
    // before Reset().
    platform::test::Saved saved_ = platform::test::Save();
};

// ---- Open and close ----

TEST_F(CardInterfaceTest, OpenChoosesTheCardTheCOpenWouldAndBringsItUp) {
    const uint64_t start = platform::test::NowMs();
    {
        Card card = Card::open();
        EXPECT_TRUE(card.is_open());
        EXPECT_FALSE(card.read_only());
        EXPECT_EQ(card.pci_address(), "0000:03:00.0");
        // The bring-up's handshake on the first card, nothing on the second; the
        // settling wait after it.
        EXPECT_EQ(a.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
        // Checks all entries, not only writes: the second card must not even be read while the
        // first is chosen.
        EXPECT_TRUE(b.log().entries().empty());
        // Virtual milliseconds, counted through the sleep hook; the test itself does not wait.
        EXPECT_GE(platform::test::NowMs() - start, 100u);
        EXPECT_EQ(Slot(0).mappings, 1);
        EXPECT_EQ(Slot(0).claims, 1);
    }
    // The destructor closed it: mapping and claim given back.
    EXPECT_EQ(Slot(0).mappings, 0);
    EXPECT_EQ(Slot(0).claims, 0);
}

TEST_F(CardInterfaceTest, OpenByAddressTakesThatCard) {
    // The short form leaves out the PCI domain, which is then taken as 0000; pci_address() gives
    // the full form for both.
    for (const char* address : {"0000:04:00.0", "04:00.0"}) {
        // Without this the second round would still find the first round's handshake and compare
        // four values with two. The Card closes at the end of each round, so the claim count is 1
        // again rather than 2.
        b.log().Clear();
        Card card = Card::open({.pci_address = address});
        EXPECT_EQ(card.pci_address(), "0000:04:00.0") << address;
        EXPECT_EQ(b.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA})) << address;
        EXPECT_EQ(Slot(1).claims, 1);
        EXPECT_EQ(Slot(0).mappings, 0);
    }
    EXPECT_TRUE(a.log().entries().empty());
}

TEST_F(CardInterfaceTest, OpenFailuresAreSystemErrorsWithTheResultCode) {
    std::string what;
    // An address that is well formed but has no card behind it gives "no window"; text that is no
    // address at all gives "argument" below. The message has to name the address asked for.
    EXPECT_EQ(ThrownCode([] { Card::open({.pci_address = "0000:09:00.0"}); }, &what),
              TARSA_ERR_NO_WINDOW);
    EXPECT_NE(what.find("0000:09:00.0"), std::string::npos) << what;
    EXPECT_EQ(ThrownCode([] { Card::open({.pci_address = "card one"}); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([] { Card::open({.pci_address = "0000:03:20.0"}); }),
              TARSA_ERR_ARGUMENT);  // device 0x20 does not exist
    // A bring-up that fails gives 32 and leaves nothing mapped behind.
    a.SetNeverReady();
    // SetNeverReady stays in force, so the second open further down fails in the same way.
    EXPECT_EQ(ThrownCode([] { Card::open(); }), TARSA_ERR_BRINGUP);
    EXPECT_EQ(Slot(0).mappings, 0);
    EXPECT_EQ(Slot(0).claims, 0);
    // The code compares by name too.
    try {
        // Opened without ThrownCode because that returns a plain int, while this check needs the
        // std::error_code itself to compare with the errc enumerator.
        Card::open();
        ADD_FAILURE();
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), errc::bringup);
    }
}

TEST_F(CardInterfaceTest, WithoutBringUpTheOpenOnlyMaps) {
    Card card = Card::open({.bring_up = false});
    EXPECT_TRUE(card.is_open());
    // Only writes are ruled out here; the open may read the window.
    EXPECT_TRUE(a.log().Writes().empty());
}

TEST_F(CardInterfaceTest, AttachTakesTheCallersWindowWithoutDiscoveryOrClaim) {
    // Taken as a baseline, so the check is that attach adds no query, whatever the count was
    // before.
    const int queries = platform::test::Calls().getCardInfo;
    Card card = Card::attach(a.window());
    EXPECT_EQ(platform::test::Calls().getCardInfo, queries);
    EXPECT_EQ(Slot(0).mappings, 0);
    EXPECT_EQ(card.pci_address(), "");
    // The handshake shows up exactly once afterwards, which also proves that attach did not run a
    // bring-up of its own.
    card.bring_up();
    EXPECT_EQ(a.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
    EXPECT_EQ(ThrownCode([] { Card::attach(nullptr); }), TARSA_ERR_NO_WINDOW);
}

TEST_F(CardInterfaceTest, AClosedCardGivesMinusSixAndClosingTwiceDoesNothing) {
    Card card = Card::open();
    card.close();
    card.close();
    EXPECT_FALSE(card.is_open());
    EXPECT_EQ(Slot(0).mappings, 0);
    // A read and a write are both tried, since each has to notice the missing window by itself.
    EXPECT_EQ(ThrownCode([&] { card.input_word(1, 0); }), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(ThrownCode([&] { card.set_output_word(1, 0, 1); }), TARSA_ERR_NO_WINDOW);
}

TEST_F(CardInterfaceTest, HealthReadsTheReadyRegisterAndWhetherTheCardIsStillThere) {
    Card card = Card::open();
    const uint64_t before = platform::test::NowMs();
    a.log().Clear();
    EXPECT_TRUE(card.health().ready);
    EXPECT_TRUE(card.health().present);
    EXPECT_TRUE(card.health().alive());
    // One unpaced read of the ready register, nothing written, no time.
    EXPECT_EQ(a.log().entries().size(), 3u);
    for (const auto& access : a.log().entries()) {
        EXPECT_FALSE(access.write);
        EXPECT_EQ(access.offset, 0x2000u);
    }
    EXPECT_EQ(platform::test::NowMs(), before);

    // The firmware stopped serving the window: the ready register reads 0.
    a.SetNeverReady();
    EXPECT_FALSE(card.health().ready);
    EXPECT_TRUE(card.health().present);
    EXPECT_FALSE(card.health().alive());
    a.SetReadyBeforeRequest();
    // Taken out of its slot: the window still holds its last bytes (ready 1), but the
    // system no longer finds the card behind the mapping.
    platform::test::PullCard(0);
    EXPECT_TRUE(card.health().ready);
    EXPECT_FALSE(card.health().present);
    EXPECT_FALSE(card.health().alive());
    // A card put in again is another card: this Card's mapping still leads nowhere.
    platform::test::PlugCard(0x1535, b.base());
    EXPECT_FALSE(card.health().present);

    card.close();
    EXPECT_FALSE(card.health().ready);
    EXPECT_FALSE(card.health().present);
    // A window the caller mapped: the system knows nothing of it, the register tells.
    Card attached = Card::attach(a.window());
    EXPECT_TRUE(attached.health().alive());
}

// ---- Moves ----

TEST_F(CardInterfaceTest, MovingHandsTheCardOverAndMoveAssignmentClosesTheOldOne) {
    Card first = Card::open();
    first.set_output_word(1, 0, 0x1234);
    // The value 0x1234 written through `first` is followed through every move below: first to
    // second, to other, and back to first. It can only arrive if the whole record travels along.
    Card second = std::move(first);
    EXPECT_FALSE(first.is_open());  // NOLINT(bugprone-use-after-move): the moved-from state
    EXPECT_EQ(ThrownCode([&] { first.input_word(1, 0); }), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(first.pci_address(), "");
    EXPECT_TRUE(second.is_open());
    // The record went with it: the output shadow too.
    EXPECT_EQ(second.output_word(1, 0), 0x1234);
    // Still one mapping: the move neither maps the card again nor releases it when the source is
    // emptied.
    EXPECT_EQ(Slot(0).mappings, 1);

    Card other = Card::open({.pci_address = "0000:04:00.0"});
    // `other` holds a mapping and a claim of its own. Both must be given back before it takes over
    // the new ones, or slot 1 would stay claimed with no Card left to release it.
    other = std::move(second);  // closes 0000:04:00.0
    EXPECT_EQ(Slot(1).mappings, 0);
    EXPECT_EQ(Slot(1).claims, 0);
    EXPECT_EQ(Slot(0).mappings, 1);
    EXPECT_EQ(other.pci_address(), "0000:03:00.0");
    // The target is empty, so there is nothing to close, and slot 0 keeps its one mapping.
    first = std::move(other);  // into a moved-from Card
    EXPECT_EQ(first.output_word(1, 0), 0x1234);
    EXPECT_EQ(Slot(0).mappings, 1);
}

// ---- A Card that holds no card ----

// Every operation of a Card, with arguments an open card would take. The table's names
// are the header's: the test operations_on_a_hollow_card (python/tests/CMakeLists.txt)
// reads the header and fails for an operation that has no row here.
struct CardOperation {
    const char* name;
    std::function<void(Card&)> run;
};

std::vector<CardOperation> EveryOperation() {
    static uint8_t bytes[4] = {1, 2, 3, 4};
    static uint16_t words[2] = {1, 2};
    static uint8_t ehmiWindow[16384];
    return {
        {"read", [](Card& c) { c.read(0, bytes); }},
        {"write", [](Card& c) { c.write(0, bytes); }},
        // A path no recording can be written to: a check of it before the card's gives 7.
        {"record", [](Card& c) { c.record("/nonexistent/hollow.rec"); }},
        {"read_station_area", [](Card& c) { c.read_station_area(1, 0, bytes); }},
        {"write_station_outputs", [](Card& c) { c.write_station_outputs(1, 0, bytes); }},
        {"bring_up", [](Card& c) { c.bring_up(); }},
        {"bring_up_extended", [](Card& c) { c.bring_up_extended(); }},
        {"station_present", [](Card& c) { (void)c.station_present(1); }},
        {"bring_up_presence", [](Card& c) { (void)c.bring_up_presence(1); }},
        {"test_presence", [](Card& c) { (void)c.test_presence(2); }},
        {"begin_configuration", [](Card& c) { c.begin_configuration(); }},
        {"configure_station", [](Card& c) { c.configure_station(1, 8, 8, Baud::mbit_1); }},
        {"configure_baud", [](Card& c) { c.configure_baud(1, Baud::mbit_1); }},
        {"enable_station", [](Card& c) { c.enable_station(1, true); }},
        {"station_flag", [](Card& c) { (void)c.station_flag(1); }},
        {"reset_all_outputs", [](Card& c) { c.reset_all_outputs(); }},
        {"finish_configuration", [](Card& c) { c.finish_configuration(); }},
        {"finish_configuration_extended", [](Card& c) { c.finish_configuration_extended(); }},
        {"abort_configuration", [](Card& c) { c.abort_configuration(); }},
        {"station_status", [](Card& c) { (void)c.station_status(1); }},
        {"stop_station_cpu", [](Card& c) { c.stop_station_cpu(1); }},
        {"clear_station_alarm", [](Card& c) { c.clear_station_alarm(1); }},
        {"set_output_word", [](Card& c) { c.set_output_word(1, 0, 0x1234); }},
        {"set_output_words", [](Card& c) { c.set_output_words(1, 0, words); }},
        {"set_output_bit", [](Card& c) { c.set_output_bit(1, 0, 3, true); }},
        {"input_word", [](Card& c) { (void)c.input_word(1, 0); }},
        {"input_words", [](Card& c) { c.input_words(1, 0, words); }},
        {"input_bit", [](Card& c) { (void)c.input_bit(1, 0, 3); }},
        {"output_word", [](Card& c) { (void)c.output_word(1, 0); }},
        {"output_bit", [](Card& c) { (void)c.output_bit(1, 0, 3); }},
        {"set_analog_output", [](Card& c) { c.set_analog_output(1, 2, 0x0100); }},
        {"analog_input", [](Card& c) { (void)c.analog_input(1, 2); }},
        // No such file: a check of the file before the card's would give 7.
        {"load_station_list", [](Card& c) { (void)c.load_station_list("/nonexistent/x.ini"); }},
        {"download_module",
         [](Card& c) {
             ModuleDescriptor d{};
             d.station = 1;
             d.typeCode = 10000;
             c.download_module(d, tarsa300::DownloadStep::only);
         }},
        {"station_modules", [](Card& c) { (void)c.station_modules(1); }},
        {"send_open", [](Card& c) { c.send_open(1, Baud::mbit_1); }},
        {"write_analog_channel",
         [](Card& c) { c.write_analog_channel(1, 0, 0, AnalogChannelRecord{}); }},
        {"commit_analog_channels", [](Card& c) { c.commit_analog_channels(1); }},
        {"set_analog_baud", [](Card& c) { c.set_analog_baud(1, Baud::mbit_1); }},
        {"bus301_reset", [](Card& c) { c.bus301_reset(); }},
        {"bus301_scan", [](Card& c) { (void)c.bus301_scan(); }},
        {"bus301_bring_up", [](Card& c) { (void)c.bus301_bring_up(); }},
        {"bus301_online_count", [](Card& c) { (void)c.bus301_online_count(); }},
        {"bus301_write", [](Card& c) { c.bus301_write(2, words); }},
        {"bus301_read", [](Card& c) { c.bus301_read(2, words); }},
        {"bus301_read_registers", [](Card& c) { (void)c.bus301_read_registers(); }},
        {"bus301_configure_encoder",
         [](Card& c) { c.bus301_configure_encoder(2, EncoderChannelConfig{}); }},
        {"bus301_read_encoder", [](Card& c) { (void)c.bus301_read_encoder(2); }},
        {"attach_ehmi", [](Card& c) { c.attach_ehmi(ehmiWindow); }},
        {"map_ehmi", [](Card& c) { c.map_ehmi(); }},
        {"open_ehmi", [](Card& c) { c.open_ehmi(); }},
        {"read_ehmi", [](Card& c) { c.read_ehmi(0, bytes); }},
        {"write_ehmi", [](Card& c) { c.write_ehmi(0, bytes); }},
        {"ehmi_bring_up", [](Card& c) { c.ehmi_bring_up(); }},
        {"ehmi_configure_station",
         [](Card& c) { c.ehmi_configure_station(1, 8, 8, Baud::mbit_1); }},
    };
}

// How a Card comes to hold no card.
enum class Hollow { closed, moved_from, never_opened };

class HollowCardTest : public CardInterfaceTest,
                       public ::testing::WithParamInterface<std::tuple<Hollow, CardOperation>> {};

// Whatever the operation, the answer is -6 before anything else: nothing reaches the
// card's window, nor the eHMI window the Card was given before it closed.
TEST_P(HollowCardTest, EveryOperationGivesMinusSixAndTouchesNothing) {
    const Hollow how = std::get<0>(GetParam());
    const CardOperation& operation = std::get<1>(GetParam());
    std::vector<uint8_t> ehmi(16384, 0x5A);
    Card card;
    Card taker;
    if (how == Hollow::closed) {
        card = Card::open();
        card.attach_ehmi(ehmi.data());
        card.close();
    } else if (how == Hollow::moved_from) {
        card = Card::open();
        taker = std::move(card);
    }
    a.log().Clear();
    const std::vector<uint8_t> before(a.window(), a.window() + 16384);
    std::string what;
    EXPECT_EQ(ThrownCode([&] { operation.run(card); }, &what), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(what.rfind(std::string(operation.name) + ": the Card ", 0), 0u) << what;
    EXPECT_TRUE(a.log().entries().empty());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), a.window()));
    EXPECT_TRUE(std::all_of(ehmi.begin(), ehmi.end(), [](uint8_t b) { return b == 0x5A; }));
    EXPECT_FALSE(card.is_open());
}

std::string HollowCaseName(const ::testing::TestParamInfo<HollowCardTest::ParamType>& info) {
    static const char* const kHow[] = {"closed", "moved_from", "never_opened"};
    return std::string(kHow[static_cast<int>(std::get<0>(info.param))]) + "_" +
           std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, HollowCardTest,
                         ::testing::Combine(::testing::Values(Hollow::closed, Hollow::moved_from,
                                                              Hollow::never_opened),
                                            ::testing::ValuesIn(EveryOperation())),
                         HollowCaseName);

// ---- Each group of operations ----

TEST_F(CardInterfaceTest, WindowAccess) {
    Card card = Card::open();
    const uint8_t bytes[] = {0x11, 0x22, 0x33};
    // The span carries the length. 0x100 is 256, the first output byte of station 0.
    card.write(0x100, bytes);
    EXPECT_EQ(a.Byte(0x100), 0x11);
    EXPECT_EQ(a.Byte(0x102), 0x33);
    std::vector<uint8_t> back(3);
    card.read(0x100, back);
    EXPECT_EQ(back, (std::vector<uint8_t>{0x11, 0x22, 0x33}));
    // Station 2's outputs start at 2 * 512 + 256.
    const uint8_t out[] = {0xA5};
    // The two calls count from different places. Here byte 1 is counted from the start of the
    // outputs, so it lands at 256 + 1 = 257; read_station_area counts from the start of the
    // station's area, so reading from 256 puts that byte in area[1].
    card.write_station_outputs(2, 1, out);
    EXPECT_EQ(a.Byte(At(2, 257)), 0xA5);
    uint8_t area[2] = {};
    card.read_station_area(2, 256, area);
    EXPECT_EQ(area[1], 0xA5);
    // Lengths 0 and ranges outside the window as the C functions give them.
    EXPECT_EQ(ThrownCode([&] { card.read(0, std::span<uint8_t>{}); }), TARSA_ERR_READ_LENGTH);
    // The start is 0x3FFF, but three bytes would run on to 0x4001 and leave the window.
    EXPECT_EQ(ThrownCode([&] { card.write(0x3FFF, bytes); }), TARSA_ERR_ARGUMENT);
    // An offset the C parameter cannot hold is refused before any access.
    a.log().Clear();
    // Cut down to 16 bits, 0x10000 would become 0, a valid offset, and the read would succeed in
    // the wrong place. The check therefore has to come before the conversion.
    EXPECT_EQ(ThrownCode([&] { card.read(0x10000, back); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { card.write(-1, bytes); }), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(a.log().entries().empty());
}

TEST_F(CardInterfaceTest, BusAndStations) {
    Present(a, {1, 4});
    Card card = Card::open({.bring_up = false});
    EXPECT_FALSE(card.station_present(1));  // no bring-up yet
    card.bring_up();
    EXPECT_TRUE(card.station_present(1));
    EXPECT_FALSE(card.station_present(2));
    EXPECT_TRUE(card.station_present(4));
    EXPECT_EQ(ThrownCode([&] { card.station_present(16); }), TARSA_ERR_ARGUMENT);

    card.begin_configuration();
    card.configure_station(1, 8, 4, Baud::mbit_1);
    card.configure_station(4, 2, 2, Baud::mbit_2);
    card.configure_station(2, 6, 6, Baud::mbit_1);  // absent: skipped, as the C setup does
    card.finish_configuration();
    EXPECT_EQ(a.Byte(At(1, 509)), 0x03);  // enabled, baud code 1 in bits 1-2
    EXPECT_EQ(a.Byte(At(1, 511)), 8);
    EXPECT_EQ(a.Byte(At(1, 510)), 4);
    EXPECT_EQ(a.Byte(At(4, 509)), 0x07);  // enabled, baud code 3
    EXPECT_EQ(a.Byte(At(2, 511)), 0);
    card.configure_baud(1, Baud::mbit_1_5);
    EXPECT_EQ(a.Byte(At(1, 509)), 0x05);
    card.enable_station(1, false);
    EXPECT_EQ(a.Byte(At(1, 509)) & 1, 0);
    a.station(1).SetFlag(0x40, 0x40);
    EXPECT_EQ(card.station_flag(1), 0x40);
    // CFG_ReadStationFlag's 0 would read as an answering station: 7, as the header says.
    EXPECT_EQ(ThrownCode([&] { (void)card.station_flag(99); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { (void)card.station_flag(16); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { (void)card.station_flag(-1); }), TARSA_ERR_ARGUMENT);
    (void)card.station_status(1);
    card.stop_station_cpu(1);
    card.clear_station_alarm(1);
    card.reset_all_outputs();
    card.bring_up_extended();
    card.finish_configuration_extended();
    card.abort_configuration();
    EXPECT_EQ(a.Byte(At(4, 511)), 0);  // the abort reset every station
    EXPECT_EQ(ThrownCode([&] { card.configure_station(16, 1, 1, Baud::mbit_1); }),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { card.stop_station_cpu(-1); }), TARSA_ERR_ARGUMENT);
    a.SetNeverReady();
    EXPECT_EQ(ThrownCode([&] { card.bring_up(); }), TARSA_ERR_TIMEOUT);
}

// The presence the bring-up found, and the same test run on one station later. Flag
// bytes while enabled: 0xFD (bit 1 clear: present), 0x42 (bit 1 set: not present).
TEST_F(CardInterfaceTest, PresenceOfTheBringUpAndOfOneStationNow) {
    a.station(2).SetFlag(0xFD, 0x02);
    a.station(5).SetFlag(0x42, 0x02);
    Card card = Card::open({.bring_up = false});
    EXPECT_FALSE(card.bring_up_presence(2).has_value());  // no bring-up yet
    card.bring_up();
    const struct {
        int station;
        bool present;
        uint8_t flag;
    } found[] = {{2, true, 0xFD}, {5, false, 0x42}};
    for (const auto& f : found) {
        const auto p = card.bring_up_presence(f.station);
        ASSERT_TRUE(p.has_value()) << f.station;
        EXPECT_EQ(p->present, f.present) << f.station;
        EXPECT_EQ(p->flag, f.flag) << f.station;
        EXPECT_EQ(card.station_present(f.station), f.present) << f.station;
    }

    // Now: enabled, 4 ms, the flag byte read, disabled; the bring-up's record stays.
    a.station(2).SetFlag(0x02, 0x02);
    a.log().Clear();
    const uint64_t start = platform::test::NowMs();
    const tarsa300::PresenceTest now = card.test_presence(2);
    EXPECT_FALSE(now.present);
    EXPECT_EQ(now.flag, 0x02);
    EXPECT_TRUE(card.station_present(2));
    EXPECT_EQ(card.bring_up_presence(2)->flag, 0xFD);
    EXPECT_EQ(a.log().WritesTo(At(2, 509)), (std::vector<uint16_t>{0x01, 0x00}));
    const auto& log = a.log().entries();
    const auto flagRead = std::find_if(
        log.begin(), log.end(), [](const auto& e) { return !e.write && e.offset == At(2, 255); });
    ASSERT_NE(flagRead, log.end());
    EXPECT_EQ(flagRead->timeMs - start, 1u + 4u);  // the enable byte's 1 ms, then 4 ms
    EXPECT_EQ(a.Byte(At(2, 509)), 0x00);

    // A station that is enabled or has lengths is refused before anything is written.
    const uint8_t four[] = {4};
    card.write(At(6, 511), four);  // disabled, 4 input bytes
    card.enable_station(7, true);  // enabled, no lengths
    for (const int station : {6, 7}) {
        a.log().Clear();
        EXPECT_EQ(ThrownCode([&] { card.test_presence(station); }), TARSA_ERR_ARGUMENT) << station;
        EXPECT_TRUE(a.log().Writes().empty()) << station;
    }
    EXPECT_EQ(ThrownCode([&] { card.test_presence(16); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { card.bring_up_presence(-1); }), TARSA_ERR_ARGUMENT);

    // The extended bring-up tests none.
    card.bring_up_extended();
    EXPECT_FALSE(card.bring_up_presence(2).has_value());
    EXPECT_FALSE(card.station_present(2));
}

TEST_F(CardInterfaceTest, ProcessIo) {
    Card card = Card::open();
    a.SetInputWord(1, 2, 0xBEEF);
    EXPECT_EQ(card.input_word(1, 2), 0xBEEF);
    // 0xBEEF is 1011 1110 1110 1111 in binary, so bit 15 is set and bit 4 is the only clear bit of
    // the low byte.
    EXPECT_TRUE(card.input_bit(1, 2, 15));
    EXPECT_FALSE(card.input_bit(1, 2, 4));
    std::vector<uint16_t> inputs(2);
    // Reads two words starting at word 1, so word 2 arrives in inputs[1].
    card.input_words(1, 1, inputs);
    EXPECT_EQ(inputs[1], 0xBEEF);

    card.set_output_word(3, 0, 0x0102);
    const uint16_t words[] = {0x0304, 0x0506};
    // Fills words 1 and 2 and must leave word 0 alone. The bit call after it then sets bit 15 of
    // word 3, which was 0 and becomes 0x8000.
    card.set_output_words(3, 1, words);
    card.set_output_bit(3, 3, 15, true);
    EXPECT_EQ(a.OutputWord(3, 0), 0x0102);
    EXPECT_EQ(a.OutputWord(3, 2), 0x0506);
    EXPECT_EQ(a.OutputWord(3, 3), 0x8000);
    EXPECT_EQ(card.output_word(3, 1), 0x0304);
    EXPECT_TRUE(card.output_bit(3, 3, 15));
    EXPECT_FALSE(card.output_bit(3, 3, 14));

    card.set_analog_output(5, 7, 0x0ABC);
    // Analog values take two bytes each from the start of the outputs, so channel 7 sits at 256 +
    // 2 * 7 = 270.
    EXPECT_EQ(a.Word(At(5, 256 + 14)), 0x0ABC);
    a.SetInputWord(5, 3, 0x0155);
    EXPECT_EQ(card.analog_input(5, 3), 0x0155);
    // Three readings that all differ: 1.
    a.QueueWordReads(At(5, 6), {1, 2, 3});
    EXPECT_EQ(ThrownCode([&] { card.analog_input(5, 3); }), TARSA_ERR_NOT_FOUND);

    // Out of range as the C functions refuse it; numbers the C parameters cannot hold
    // the same way, before any access.
    EXPECT_EQ(ThrownCode([&] { card.set_output_word(1, 4, 0); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { card.input_bit(1, 0, 16); }), TARSA_ERR_ARGUMENT);
    const std::vector<uint16_t> five(5);
    EXPECT_EQ(ThrownCode([&] { card.set_output_words(1, 0, five); }), TARSA_ERR_ARGUMENT);
    a.log().Clear();
    // Cut to 16 bits, 65537 would be station 1 and 65536 would be word 0. Both are valid, so a
    // late check would touch the wrong output or input instead of failing.
    EXPECT_EQ(ThrownCode([&] { card.set_output_word(65536 + 1, 0, 0); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { card.input_word(1, 65536); }), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(a.log().entries().empty());
}

// Every error says which operation failed and about which argument, before the code's
// text, the code unchanged; an argument refused is refused before any access.
TEST_F(CardInterfaceTest, AnErrorNamesTheOperationAndTheArgument) {
    Card card = Card::open();
    Present(a, {1, 2});
    card.bring_up();
    const std::vector<uint16_t> three(3), none;
    std::vector<uint16_t> read(2);
    uint8_t bytes[8] = {};
    const struct {
        std::function<void()> call;
        int code;
        const char* what;  // what() starts with it
    } cases[] = {
        {[&] { card.set_output_word(16, 0, 1); }, TARSA_ERR_ARGUMENT,
         "set_output_word: station 16 is outside 0..15: "},
        {[&] { card.set_output_word(-1, 0, 1); }, TARSA_ERR_ARGUMENT,
         "set_output_word: station -1 is outside 0..15: "},
        {[&] { card.set_output_word(1, 4, 1); }, TARSA_ERR_ARGUMENT,
         "set_output_word: index 4 is outside 0..3: "},
        {[&] { (void)card.input_bit(1, 0, 16); }, TARSA_ERR_ARGUMENT,
         "input_bit: bit 16 is outside 0..15: "},
        {[&] { card.set_output_words(1, 2, three); }, TARSA_ERR_ARGUMENT,
         "set_output_words: words 2..4 run past word 3: "},
        {[&] { card.set_output_words(1, 0, none); }, TARSA_ERR_ARGUMENT,
         "set_output_words: no words: "},
        {[&] { card.set_analog_output(1, 120, 0); }, TARSA_ERR_ARGUMENT,
         "set_analog_output: channel 120 is outside 0..119: "},
        {[&] { (void)card.station_status(70000); }, TARSA_ERR_ARGUMENT,
         "station_status: station 70000 is outside 0..15: "},
        {[&] { card.read(70000, bytes); }, TARSA_ERR_ARGUMENT,
         "read: offset 70000 is outside 0..65535: "},
        {[&] { card.read(16380, bytes); }, TARSA_ERR_ARGUMENT, "read: offset 16380, bytes 8: "},
        {[&] { card.write_analog_channel(1, 0, 256, AnalogChannelRecord{}); }, TARSA_ERR_ARGUMENT,
         "write_analog_channel: bank 256 is outside 0..255: "},
        {[&] { card.bus301_read(16382, read); }, TARSA_ERR_ARGUMENT,
         "bus301_read: address 16382, bytes 4: "},
        {[&] { card.load_station_list("/nonexistent/stations.ini"); }, TARSA_ERR_ARGUMENT,
         "load_station_list: /nonexistent/stations.ini: No such file or directory: "},
        {[&] { (void)card.test_presence(1); }, TARSA_ERR_ARGUMENT,
         "test_presence: station 1 is enabled or has lengths: "},
    };
    card.configure_station(1, 8, 8, Baud::mbit_1);
    for (const auto& c : cases) {
        a.log().Clear();
        std::string what;
        EXPECT_EQ(ThrownCode(c.call, &what), c.code) << c.what;
        EXPECT_EQ(what.substr(0, std::strlen(c.what)), c.what);
        // The code's own text follows, as std::system_error words it.
        EXPECT_NE(what.find(tarsa300::result_category().message(c.code)), std::string::npos)
            << what;
    }
    // A failure of the card names what the operation worked on.
    a.station(2).download.refuse = true;
    std::string what;
    EXPECT_EQ(ThrownCode([&] { (void)card.station_modules(2); }, &what), TARSA_ERR_STATION_REFUSED);
    EXPECT_EQ(what.rfind("station_modules: station 2: ", 0), 0u) << what;
}

// A Baud that is none of the four codes (a cast from a number) is refused before any
// access: the control byte's two bits would have made it another rate.
TEST_F(CardInterfaceTest, ABaudOutsideTheFourCodesIsRefusedBeforeAnyAccess) {
    Card card = Card::open();
    Present(a, {1});
    card.bring_up();
    const auto bad = static_cast<Baud>(99);
    const std::function<void()> calls[] = {
        [&] { card.configure_station(1, 8, 8, bad); },
        [&] { card.configure_baud(1, bad); },
        [&] { card.send_open(1, bad); },
        [&] { card.set_analog_baud(1, bad); },
        [&] { card.ehmi_configure_station(1, 8, 8, static_cast<Baud>(4)); },
    };
    for (const auto& call : calls) {
        a.log().Clear();
        std::string what;
        EXPECT_EQ(ThrownCode(call, &what), TARSA_ERR_ARGUMENT);
        EXPECT_NE(what.find(" is not one of the codes 0..3"), std::string::npos) << what;
        EXPECT_TRUE(a.log().entries().empty()) << what;
    }
    EXPECT_EQ(a.Byte(At(1, 509)), 0x00);
}

TEST_F(CardInterfaceTest, StationListLoadReportsWhatItConfigured) {
    const fs::path list = fs::temp_directory_path() / "tarsa300-card-list.ini";
    // The stream is a temporary, destroyed at the end of this statement, so the file is written
    // out and closed before the load reads it.
    std::ofstream(list) << "[TotalStations]\nTotalNumbers = 2\n"
                           "[station0]\nstationNum = 2\nstationType = generalIO\nbaudrate = 2M\n"
                           "inputLength = 4\noutputLength = 2\n"
                           "[station1]\nstationNum = 3\nstationType = HMI\nbaudrate = 1M\n";
    Card card = Card::open();
    // A value other than 0 is put in the shadow first, so that the clearing checked below can be
    // seen.
    card.set_output_word(2, 0, 0x7777);
    const tarsa300::StationListReport report = card.load_station_list(list);
    // Has to be an ASSERT: the lines below index stations[1], which must not happen on a shorter
    // list.
    ASSERT_EQ(report.stations.size(), 2u);
    EXPECT_EQ(report.stations[1].station, 3);
    EXPECT_EQ(report.stations[1].input_length, 4);  // carried from [station0]
    EXPECT_EQ(a.Byte(At(2, 509)), 0x07);
    EXPECT_EQ(a.Byte(At(3, 509)), 0x03);
    EXPECT_EQ(a.Byte(At(3, 511)), 4);
    EXPECT_EQ(card.output_word(2, 0), 0);  // the load clears the output shadow
    EXPECT_EQ(ThrownCode([&] { card.load_station_list(list.string() + ".none.x"); }),
              TARSA_ERR_ARGUMENT);
    fs::remove(list);
}

TEST_F(CardInterfaceTest, ModulesDownloadAndList) {
    Card card = Card::open();
    ModuleDescriptor d = Module(5, 31, 10012);
    // With the step `only`, one call both starts and ends the download, hence one block and one
    // ended download.
    card.download_module(d, tarsa300::DownloadStep::only);
    EXPECT_EQ(a.station(5).download.blocks.size(), 1u);
    EXPECT_EQ(a.station(5).download.downloadsEnded, 1);
    EXPECT_EQ(a.Byte(At(5, 511)), 16);

    a.station(4).download.moduleListLength = 6;
    a.station(4).download.moduleCodes = {10002, 10008};
    EXPECT_EQ(card.station_modules(4), (std::vector<uint16_t>{10002, 10008}));

    ModuleDescriptor none = Module(5, 0, 10003);  // a type code without a builder
    // Two different refusals are told apart here: this one comes from the library, which cannot
    // build the module, while the later one comes from the station turning the download down.
    EXPECT_EQ(ThrownCode([&] { card.download_module(none, tarsa300::DownloadStep::only); }),
              TARSA_ERR_NOT_FOUND);
    a.station(6).download.refuse = true;
    ModuleDescriptor refused = Module(6, 0, 10012);
    EXPECT_EQ(ThrownCode([&] { card.download_module(refused, tarsa300::DownloadStep::only); }),
              TARSA_ERR_STATION_REFUSED);
}

TEST_F(CardInterfaceTest, AnalogMailbox) {
    // The station needs its mailbox before the first mailbox call below.
    a.station(2).mailbox.fitted = true;
    Card card = Card::open();
    card.send_open(2, Baud::mbit_1);
    const AnalogChannelRecord record{0x12, 0, -2, 0x3456};
    card.write_analog_channel(2, 0, 0, record);
    card.commit_analog_channels(2);
    card.set_analog_baud(2, Baud::mbit_2);
    EXPECT_EQ(a.Byte(At(2, 509)), 0x07);  // baud code 3 * 2 + 1
    EXPECT_EQ(ThrownCode([&] { card.write_analog_channel(16, 0, 0, record); }), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(ThrownCode([&] { card.write_analog_channel(2, 0, 256, record); }),
              TARSA_ERR_ARGUMENT);
}

TEST_F(CardInterfaceTest, SecondGenerationBus) {
    b.SetSecondGeneration({72, 38, 81});
    // The open's own bring-up is left out, because the bus301 calls bring this card up.
    Card card = Card::open({.pci_address = "0000:04:00.0", .bring_up = false});
    card.bus301_reset();
    EXPECT_EQ(card.bus301_scan(), (std::vector<uint16_t>{72, 38, 81}));
    const tarsa300::Bus301Layout layout = card.bus301_bring_up();
    EXPECT_EQ(layout.module_ids, (std::vector<uint16_t>{72, 38, 81}));
    EXPECT_EQ(layout.data_addresses, (std::vector<uint16_t>{2, 12, 16}));
    EXPECT_EQ(layout.data_sizes.size(), 3u);
    EXPECT_EQ(card.bus301_online_count(), 3);
    const uint16_t words[] = {0x1111, 0x2222};
    card.bus301_write(0x200, words);
    std::vector<uint16_t> back(2);
    card.bus301_read(0x200, back);
    EXPECT_EQ(back, (std::vector<uint16_t>{0x1111, 0x2222}));
    // The first register is compared with the card's own word 0, so it is checked against the
    // window and not against another Card call.
    EXPECT_EQ(card.bus301_read_registers()[0], b.Word(0));
    EncoderChannelConfig config{};
    config.words[0] = 5;
    card.bus301_configure_encoder(0x400, config);
    EXPECT_EQ(card.bus301_read_encoder(0x400).words[0], 5);
    // A block that would leave the window: 7, nothing written.
    EXPECT_EQ(ThrownCode([&] { card.bus301_write(0x3FFE, words); }), TARSA_ERR_ARGUMENT);
}

// The card counts 2 where the scan found 3: the -5 of CFG_BusInitial301 with the ids it
// hands back, as a Bus301CountMismatch that is a system_error of the same code; the bus
// is left unconfigured (no layout written, not running).
TEST_F(CardInterfaceTest, ABus301CountMismatchCarriesTheIdsFound) {
    b.SetSecondGeneration({72, 38, 81});
    b.bus301().SetReportedCount(2);
    Card card = Card::open({.pci_address = "0000:04:00.0", .bring_up = false});
    try {
        (void)card.bus301_bring_up();
        ADD_FAILURE() << "nothing thrown";
    } catch (const tarsa300::Bus301CountMismatch& e) {
        EXPECT_EQ(e.code(), errc::read_length);
        EXPECT_EQ(e.module_ids(), (std::vector<uint16_t>{72, 38, 81}));
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("bus301_bring_up: the scan found 3 modules, and the card counts "
                             "another number; the bus is left as it was: ",
                             0),
                  0u)
            << what;
        const tarsa300::Bus301CountMismatch copy = e;  // copies share the ids
        EXPECT_EQ(&copy.module_ids(), &e.module_ids());
    }
    EXPECT_EQ(card.bus301_online_count(), 2);
    // Caught as what every failure is, too.
    EXPECT_EQ(ThrownCode([&] { (void)card.bus301_bring_up(); }), TARSA_ERR_READ_LENGTH);
}

TEST_F(CardInterfaceTest, Ehmi) {
    Card card = Card::open({.bring_up = false});
    // Without an eHMI window the bring-up fails, as KQMT_Open_EHMI's does.
    EXPECT_EQ(ThrownCode([&] { card.open_ehmi(); }), TARSA_ERR_BRINGUP);
    // The order counts: the window has to be attached before open_ehmi, which fails without one,
    // as the line above shows.
    card.attach_ehmi(a.ehmi().window());
    card.open_ehmi();
    card.ehmi_bring_up();
    card.ehmi_configure_station(15, 4, 4, Baud::mbit_1);
    // The eHMI window uses the same station layout: byte 15 * 512 + 509 = 8189 holds baud code 1 *
    // 2 + 1 = 3.
    EXPECT_EQ(a.ehmi().Byte(15 * 512 + 509), 3);
}

// The eHMI window of a card found by discovery: its second 16 KB memory BAR (BAR 3 on
// the test bus), mapped beside the window, released with the card.
TEST_F(CardInterfaceTest, TheEhmiWindowOfACardFoundByDiscovery) {
    platform::test::PlugCard(0, 0);
    platform::test::AddCard(0x1535, a.base(), a.ehmi().base());
    platform::test::AddCard(0x1535, b.base());
    {
        Card card = Card::open({.bring_up = false});
        card.map_ehmi();
        EXPECT_EQ(Slot(0).ehmiMappings, 1);
        EXPECT_EQ(Slot(0).claims, 1);  // the window's claim covers the card
        card.ehmi_configure_station(2, 16, 8, Baud::mbit_2);
        EXPECT_EQ(a.ehmi().Byte(1533), 7);
        EXPECT_EQ(a.ehmi().Byte(1534), 8);
        EXPECT_EQ(a.ehmi().Byte(1535), 16);
        EXPECT_EQ(a.Byte(1533), 0);  // the DeviceWindow is not the eHMI window
        std::vector<uint8_t> back(3);
        card.read_ehmi(1533, back);
        EXPECT_EQ(back, (std::vector<uint8_t>{7, 8, 16}));
        const uint8_t bytes[] = {0x5A, 0xA5};
        const uint64_t start = platform::test::NowMs();
        card.write_ehmi(0x100, bytes);
        EXPECT_EQ(platform::test::NowMs() - start, 2u);  // 1 ms after each byte
        EXPECT_EQ(a.ehmi().Byte(0x101), 0xA5);
        EXPECT_EQ(a.Byte(0x101), 0);
    }
    EXPECT_EQ(Slot(0).ehmiMappings, 0);  // released with the card
    EXPECT_EQ(Slot(0).mappings, 0);

    // open_ehmi maps it when the card has none yet, then the eHMI bring-up.
    {
        Card card = Card::open({.bring_up = false});
        card.open_ehmi();
        EXPECT_EQ(a.log().WritesTo(0x2002, sim::WindowId::Ehmi),
                  (std::vector<uint16_t>{0x55, 0xAA}));
        EXPECT_EQ(a.log().WritesTo(0x2002), (std::vector<uint16_t>{}));
        // A window the caller gives replaces the mapped one, which is released.
        card.attach_ehmi(a.ehmi().window());
        EXPECT_EQ(Slot(0).ehmiMappings, 0);
        card.ehmi_bring_up();
    }
    // A read-only card maps it read-only: it reads, and refuses writes.
    {
        Card card = Card::open({.read_only = true});
        card.map_ehmi();
        std::vector<uint8_t> back(1);
        card.read_ehmi(1533, back);
        EXPECT_EQ(back[0], 0x06);  // the eHMI bring-up cleared station 2's enable bit
        EXPECT_EQ(ThrownCode([&] { card.write_ehmi(0, back); }), TARSA_ERR_READ_ONLY);
    }

    // A card without a second BAR, and an attached window, have none.
    Card other = Card::open({.pci_address = "0000:04:00.0", .bring_up = false});
    std::string what;
    EXPECT_EQ(ThrownCode([&] { other.map_ehmi(); }, &what), TARSA_ERR_NO_WINDOW);
    EXPECT_NE(what.find("0000:04:00.0 has no second window"), std::string::npos) << what;
    EXPECT_EQ(ThrownCode([&] { other.open_ehmi(); }), TARSA_ERR_BRINGUP);
    std::vector<uint8_t> one(1);
    EXPECT_EQ(ThrownCode([&] { other.read_ehmi(0, one); }), TARSA_ERR_NO_WINDOW);
    Card attached = Card::attach(b.window());
    EXPECT_EQ(ThrownCode([&] { attached.map_ehmi(); }), TARSA_ERR_NO_WINDOW);
}

// ---- The claim and the read-only open ----

TEST_F(CardInterfaceTest, AHeldCardGives40NamingTheHolder) {
    platform::test::HoldCard(0, 4711);
    std::string what;
    EXPECT_EQ(ThrownCode([] { Card::open(); }, &what), TARSA_ERR_CARD_HELD);
    EXPECT_EQ(what.rfind("open: 0000:03:00.0 is held by process 4711 (sim): ", 0), 0u) << what;
    EXPECT_EQ(Slot(0).mappings, 0);
    EXPECT_TRUE(a.log().entries().empty());
    platform::test::HoldCard(0, -1);
    EXPECT_EQ(ThrownCode([] { Card::open(); }, &what), TARSA_ERR_CARD_HELD);
    EXPECT_EQ(what.rfind("open: 0000:03:00.0 is held by another program: ", 0), 0u) << what;
    // The other card is free.
    Card other = Card::open({.pci_address = "0000:04:00.0"});
    EXPECT_TRUE(other.is_open());
    // force opens it unclaimed.
    Card forced = Card::open({.force = true});
    EXPECT_TRUE(forced.is_open());
    EXPECT_EQ(Slot(0).claims, 0);
}

TEST_F(CardInterfaceTest, ASecondWritingCardOnOneCardGives40AndAReadOnlyOneOpens) {
    Card writer = Card::open();
    EXPECT_EQ(ThrownCode([] { Card::open(); }), TARSA_ERR_CARD_HELD);
    // A read-only Card neither needs the claim nor takes it: the count stays at 1, the writer's,
    // and its mapping is counted separately.
    Card reader = Card::open({.read_only = true});
    EXPECT_TRUE(reader.read_only());
    EXPECT_EQ(Slot(0).readOnlyMappings, 1);
    EXPECT_EQ(Slot(0).claims, 1);
    writer.close();
    // The claim went with the writer's mapping.
    Card next = Card::open();
    EXPECT_EQ(Slot(0).claims, 1);
}

// The C opens honour the claim: a card another program holds is not mapped (-6, and 32
// from the eHMI open, whose discovery finds no window), nothing on the card is touched,
// and the one channel a C caller has, the debug line, names the holder as a warning.
TEST_F(CardInterfaceTest, TheCOpensOfAHeldCardFailAndNameTheHolder) {
    const struct {
        const char* open;
        int16_t (*call)();
        int16_t result;
    } opens[] = {
        {"KQ_OpenExtMdl", [] { return KQ_OpenExtMdl(); }, TARSA_ERR_NO_WINDOW},
        {"KQMT_Open_TS(1, 0, 0)", [] { return KQMT_Open_TS(TARSA_OPEN_DISCOVER, 0, 0); },
         TARSA_ERR_NO_WINDOW},
        {"KQMT_Open_TS(1, 301, 0)",
         [] { return KQMT_Open_TS(TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0); },
         TARSA_ERR_NO_WINDOW},
        {"KQMT_Open_EHMI(1, 0)", [] { return KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0); },
         TARSA_ERR_BRINGUP},
    };
    for (const auto& o : opens) {
        platform::test::Reset();
        platform::test::PlugCard(0x1535, a.base());
        platform::test::HoldCard(0, 4711);
        a.log().Clear();
        EXPECT_EQ(o.call(), o.result) << o.open;
        EXPECT_EQ(Slot(0).mappings, 0) << o.open;
        EXPECT_EQ(tarsa::DefaultCard().windowBases.device, 0u) << o.open;
        EXPECT_TRUE(a.log().entries().empty()) << o.open;
        EXPECT_EQ(platform::test::WarningLines(),
                  std::vector<std::string>{
                      "tarsa300: 0000:03:00.0 is held by process 4711 (sim): not opened "
                      "(TARSA300_FORCE=1 opens it all the same, and both programs then write "
                      "the card)\n"})
            << o.open;
        EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    }
}

// TARSA300_FORCE=1 gives the C opens back their old way, with a warning at every open;
// without it a free card is claimed, silently, and a Card then finds it held.
TEST_F(CardInterfaceTest, TheCOpenForcedOpensAHeldCardAndWarnsAtEveryOpen) {
    platform::test::SetSetting("TARSA300_FORCE", "1");
    platform::test::HoldCard(0, 4711);
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(a.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
    EXPECT_EQ(Slot(0).claims, 0);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    platform::test::HoldCard(0, 0);
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(Slot(0).claims, 1);  // free: claimed, as ever
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(platform::test::WarningLines(),
              (std::vector<std::string>{
                  "tarsa300: 0000:03:00.0 opened with TARSA300_FORCE=1 although process 4711 "
                  "(sim) holds it: both programs write the card\n",
                  "tarsa300: 0000:03:00.0 opened with TARSA300_FORCE=1 (no other program holds "
                  "it)\n"}));

    platform::test::ClearSetting("TARSA300_FORCE");
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(Slot(0).claims, 1);
    EXPECT_EQ(ThrownCode([] { Card::open(); }), TARSA_ERR_CARD_HELD);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(Slot(0).claims, 0);
    EXPECT_EQ(platform::test::WarningLines().size(), 2u);  // nothing more to say
}

// A C++ open refused as held says it in its exception only, so that a program shows the
// refusal once; forced, it warns as the C open does.
TEST_F(CardInterfaceTest, ACppOpenOfAHeldCardWarnsOnlyWhenForced) {
    platform::test::HoldCard(0, 4711);
    EXPECT_EQ(ThrownCode([] { Card::open(); }), TARSA_ERR_CARD_HELD);
    EXPECT_TRUE(platform::test::DebugLines().empty());
    Card forced = Card::open({.force = true});
    EXPECT_EQ(platform::test::WarningLines(),
              std::vector<std::string>{
                  "tarsa300: 0000:03:00.0 is held by process 4711 (sim); opened without the "
                  "claim\n"});
}

TEST_F(CardInterfaceTest, AReadOnlyCardReadsAndRefusesEveryWriteBeforeAnyAccess) {
    a.SetInputWord(1, 0, 0x4242);
    Card card = Card::open({.read_only = true});  // bring_up stays true: ignored
    EXPECT_TRUE(a.log().Writes().empty());
    EXPECT_EQ(card.input_word(1, 0), 0x4242);
    EXPECT_EQ(card.station_flag(1), a.Byte(At(1, 255)));
    std::vector<uint16_t> registers(2);
    card.bus301_read(0, registers);
    (void)card.bus301_read_registers();

    a.log().Clear();
    const uint8_t byte[] = {1};
    const uint16_t word[] = {1};
    ModuleDescriptor d = Module(1, 0, 10012);
    const AnalogChannelRecord record{};
    const EncoderChannelConfig encoder{};
    const fs::path list = fs::temp_directory_path() / "tarsa300-read-only.ini";
    std::ofstream(list) << "[TotalStations]\nTotalNumbers = 0\n";
    const std::vector<std::pair<const char*, std::function<void()>>> writes = {
        {"write", [&] { card.write(0, byte); }},
        {"write_station_outputs", [&] { card.write_station_outputs(1, 0, byte); }},
        {"bring_up", [&] { card.bring_up(); }},
        {"bring_up_extended", [&] { card.bring_up_extended(); }},
        {"test_presence", [&] { card.test_presence(1); }},
        {"begin_configuration", [&] { card.begin_configuration(); }},
        {"configure_station", [&] { card.configure_station(1, 2, 2, Baud::mbit_1); }},
        {"configure_baud", [&] { card.configure_baud(1, Baud::mbit_1); }},
        {"enable_station", [&] { card.enable_station(1, true); }},
        {"reset_all_outputs", [&] { card.reset_all_outputs(); }},
        {"finish_configuration", [&] { card.finish_configuration(); }},
        {"finish_configuration_extended", [&] { card.finish_configuration_extended(); }},
        {"abort_configuration", [&] { card.abort_configuration(); }},
        {"stop_station_cpu", [&] { card.stop_station_cpu(1); }},
        {"clear_station_alarm", [&] { card.clear_station_alarm(1); }},
        {"set_output_word", [&] { card.set_output_word(1, 0, 1); }},
        {"set_output_words", [&] { card.set_output_words(1, 0, word); }},
        {"set_output_bit", [&] { card.set_output_bit(1, 0, 0, true); }},
        {"set_analog_output", [&] { card.set_analog_output(1, 0, 1); }},
        {"load_station_list", [&] { card.load_station_list(list); }},
        {"download_module", [&] { card.download_module(d, tarsa300::DownloadStep::only); }},
        {"station_modules", [&] { card.station_modules(1); }},
        {"send_open", [&] { card.send_open(1, Baud::mbit_1); }},
        {"write_analog_channel", [&] { card.write_analog_channel(1, 0, 0, record); }},
        {"commit_analog_channels", [&] { card.commit_analog_channels(1); }},
        {"set_analog_baud", [&] { card.set_analog_baud(1, Baud::mbit_1); }},
        {"bus301_reset", [&] { card.bus301_reset(); }},
        {"bus301_scan", [&] { card.bus301_scan(); }},
        {"bus301_bring_up", [&] { card.bus301_bring_up(); }},
        {"bus301_write", [&] { card.bus301_write(0, word); }},
        {"bus301_configure_encoder", [&] { card.bus301_configure_encoder(0, encoder); }},
        {"open_ehmi", [&] { card.open_ehmi(); }},
        {"write_ehmi", [&] { card.write_ehmi(0, byte); }},
        {"ehmi_bring_up", [&] { card.ehmi_bring_up(); }},
        {"ehmi_configure_station", [&] { card.ehmi_configure_station(1, 2, 2, Baud::mbit_1); }},
    };
    for (const auto& [name, call] : writes) {
        std::string what;
        EXPECT_EQ(ThrownCode(call, &what), TARSA_ERR_READ_ONLY) << name;
        EXPECT_EQ(what.rfind(std::string(name) + ": ", 0), 0u) << name << ": " << what;
        EXPECT_TRUE(a.log().entries().empty()) << name;
        a.log().Clear();
    }
    EXPECT_EQ(platform::test::NowMs(), 0u);  // and no wait
    fs::remove(list);
}

// ---- Two Cards at once ----

TEST_F(CardInterfaceTest, TwoCardsOnTwoCardsAreIndependentAndLeaveTheCCardAlone) {
    // Each card answers on a different station, so a call that reached the wrong card would show
    // up in the presence checks.
    Present(a, {1});
    Present(b, {5});
    a.SetInputWord(1, 2, 0xBEEF);
    b.SetInputWord(5, 2, 0x1234);
    // A copy, taken before the Cards open; `after` below is a reference to the live record, so the
    // two can be compared.
    const tarsa::CardState before = tarsa::DefaultCard();

    Card first = Card::open({.pci_address = "0000:03:00.0"});
    Card second = Card::open({.pci_address = "0000:04:00.0"});
    // Pointers are used so that the loop works on the two Cards themselves. Both go through the
    // same configuration sequence, each with the station its card answers on.
    for (auto [card, station] : {std::pair{&first, 1}, std::pair{&second, 5}}) {
        card->begin_configuration();
        card->configure_station(station, 8, 8, Baud::mbit_1);
        card->finish_configuration();
    }
    first.set_output_word(1, 1, 0x00F0);
    second.set_output_word(5, 1, 0x0A0B);

    EXPECT_TRUE(first.station_present(1));
    EXPECT_FALSE(first.station_present(5));
    EXPECT_TRUE(second.station_present(5));
    EXPECT_FALSE(second.station_present(1));
    EXPECT_EQ(first.input_word(1, 2), 0xBEEF);
    EXPECT_EQ(second.input_word(5, 2), 0x1234);
    // The same station and word are asked of the other Card, which never wrote them. A shared
    // shadow would give 0x0A0B here instead of 0.
    EXPECT_EQ(first.output_word(5, 1), 0);  // each its own shadow
    EXPECT_EQ(second.output_word(1, 1), 0);
    EXPECT_EQ(a.OutputWord(1, 1), 0x00F0);
    EXPECT_EQ(b.OutputWord(5, 1), 0x0A0B);
    // The same crossing is checked on the cards themselves, so a value sent to both windows would
    // be found too.
    EXPECT_EQ(a.OutputWord(5, 1), 0);
    EXPECT_EQ(b.OutputWord(1, 1), 0);
    EXPECT_EQ(a.Byte(At(1, 509)), 0x03);
    EXPECT_EQ(b.Byte(At(1, 509)), 0x00);
    EXPECT_EQ(b.Byte(At(5, 509)), 0x03);

    // The default card of the C functions saw nothing of it.
    const tarsa::CardState& after = tarsa::DefaultCard();
    EXPECT_EQ(after.windowBases.device, before.windowBases.device);
    EXPECT_EQ(after.stationTable.configuredMask, before.stationTable.configuredMask);
    EXPECT_EQ(after.outputShadow.word[1][1], 0);
    // The null pointer is refused before the window is looked at. With a valid pointer the answer
    // is "no window", which proves that the default card is still closed.
    EXPECT_EQ(KQ_GetExtIoValue(2, nullptr, 1), TARSA_ERR_ARGUMENT);
    uint16_t value = 0;
    EXPECT_EQ(KQ_GetExtIoValue(2, &value, 1), TARSA_ERR_NO_WINDOW);
}

// ---- Baud rates ----

// The names and rates by code, and each name read back by the station list's reader as
// its code.
TEST(BaudRates, NamesAndRatesByCodeAsTheStationListReadsThem) {
    struct Row {
        int code;
        const char* name;
        int rate;
    };
    const Row rows[] = {{0, "0.5M", 500000}, {1, "1M", 1000000}, {2, "1.5M", 1500000},
                        {3, "2M", 2000000},  {4, "", 0},         {-1, "", 0}};
    const fs::path list = fs::temp_directory_path() / "tarsa300-baud-names.ini";
    for (const Row& row : rows) {
        EXPECT_EQ(tarsa300::baud_name(row.code), row.name) << row.code;
        EXPECT_EQ(tarsa300::baud_rate(row.code), row.rate) << row.code;
        if (row.rate == 0) continue;
        std::ofstream(list) << "[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 1\n"
                               "stationType = HMI\nbaudrate = "
                            << tarsa300::baud_name(row.code) << "\n";
        const auto report = tarsa300::check_station_list(list);
        ASSERT_EQ(report.stations.size(), 1u) << row.code;
        EXPECT_EQ(report.stations[0].baud_code, row.code);
    }
    fs::remove(list);
}

// ---- PCI addresses ----

// What lspci and sysfs write is read, each field in hexadecimal; anything else is no
// address, whitespace, signs and "0x" included (sscanf's %x took all three).
TEST(PciAddresses, AsLspciAndSysfsWriteThemAndNothingElse) {
    struct Row {
        const char* text;
        int domain, bus, device, function;  // -1: no address
    };
    const Row rows[] = {
        {"0000:03:00.0", 0, 3, 0, 0},
        {"03:00.0", 0, 3, 0, 0},
        {"abcd:ef:1f.7", 0xABCD, 0xEF, 0x1F, 7},
        {"ABCD:EF:1F.7", 0xABCD, 0xEF, 0x1F, 7},
        {"1:2:3.4", 1, 2, 3, 4},
        {"", -1, 0, 0, 0},
        {"card one", -1, 0, 0, 0},
        {"0000:03:20.0", -1, 0, 0, 0},  // device 0x20: a bus has 32 devices
        {"0000:03:00.8", -1, 0, 0, 0},  // function 8: a device has 8 functions
        {"10000:03:00.0", -1, 0, 0, 0},
        {"0000:003:00.0", -1, 0, 0, 0},
        {"0000:03:000.0", -1, 0, 0, 0},
        {"0000:03:00.00", -1, 0, 0, 0},
        {" 03:00.0", -1, 0, 0, 0},
        {"03:00.0 ", -1, 0, 0, 0},
        {"+3:00.0", -1, 0, 0, 0},
        {"0x3:00.0", -1, 0, 0, 0},
        {"0000:03:00", -1, 0, 0, 0},
        {"0000:03.00.0", -1, 0, 0, 0},
        {"0000:03:00:0", -1, 0, 0, 0},
        {":03:00.0", -1, 0, 0, 0},
        {"0000::00.0", -1, 0, 0, 0},
    };
    for (const Row& row : rows) {
        const std::optional<tarsa300::PciAddress> address = tarsa300::parse_pci_address(row.text);
        if (row.domain < 0) {
            EXPECT_FALSE(address.has_value()) << '"' << row.text << '"';
            continue;
        }
        ASSERT_TRUE(address.has_value()) << row.text;
        EXPECT_EQ(address->domain, row.domain) << row.text;
        EXPECT_EQ(address->bus, row.bus) << row.text;
        EXPECT_EQ(address->device, row.device) << row.text;
        EXPECT_EQ(address->function, row.function) << row.text;
    }
}

}  // namespace
