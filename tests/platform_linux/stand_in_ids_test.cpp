// TARSA300_PCI_IDS: ids that discovery takes for the card (a virtual machine's
// shared-memory device, an OEM variant), after the card's own, each id's functions in
// address order; a malformed value is refused whole, and then no card is found at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

#include "FakeSystem.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"

namespace {

using tarsa::test::FakeSystem;
using tarsa300::Card;

class StandInIds : public ::testing::Test {
  protected:
    StandInIds() { setenv("TARSA300_DEBUG", "stderr", 1); }
    ~StandInIds() override { unsetenv("TARSA300_PCI_IDS"); }

    static std::vector<std::string> Addresses() {
        std::vector<std::string> found;
        for (const auto& card : tarsa300::find_cards()) found.push_back(card.pci_address);
        return found;
    }
    // The tag byte of the window the open maps (each function's differs).
    static int OpenedTag(const tarsa300::OpenOptions& options = {.bring_up = false}) {
        Card card = Card::open(options);
        std::array<uint8_t, 1> tag{};
        card.read(0, tag);
        return tag[0];
    }

    FakeSystem system;
};

TEST_F(StandInIds, AreListedAfterTheCardsOwnEachInAddressOrder) {
    system.AddFunction("0000:00:05.0", 0x1AF4, 0x1110, false, 0x15);
    system.AddFunction("0000:00:01.0", 0x1AF4, 0x1110, false, 0x11);
    system.AddFunction("0000:00:02.0", 0x1AF4, 0x1111, false, 0x21);
    system.AddFunction("0000:00:03.0", 0x8086, 0x2922);
    // Without the variable nothing changes.
    EXPECT_TRUE(Addresses().empty());
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);

    setenv("TARSA300_PCI_IDS", "1af4:1111,1AF4:1110", 1);
    EXPECT_EQ(Addresses(),
              (std::vector<std::string>{"0000:00:02.0", "0000:00:01.0", "0000:00:05.0"}));
    const auto cards = tarsa300::find_cards();
    EXPECT_EQ(cards[0].vendor_id, 0x1AF4);
    EXPECT_EQ(cards[0].device_id, 0x1111);
    EXPECT_TRUE(cards[0].usable) << cards[0].reason;
    EXPECT_EQ(cards[0].access, "sysfs");
    EXPECT_EQ(OpenedTag(), 0x21);
    EXPECT_EQ(OpenedTag({.pci_address = "0000:00:05.0", .bring_up = false}), 0x15);

    // The card itself comes first, and the C open takes it.
    system.AddFunction("0000:09:00.0", 0x11D4, 0x1536, false, 0x99);
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"0000:09:00.0", "0000:00:02.0", "0000:00:01.0",
                                                     "0000:00:05.0"}));
    EXPECT_EQ(OpenedTag(), 0x99);
    EXPECT_EQ(KQMT_Open_TS(1, TARSA_BUS_TYPE_301, 0), TARSA_OK);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);

    // An id listed twice, or one of the card's own, lists no function twice.
    setenv("TARSA300_PCI_IDS", "11d4:1536,1af4:1111,1af4:1111", 1);
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"0000:09:00.0", "0000:00:02.0"}));
    // Empty is unset.
    setenv("TARSA300_PCI_IDS", "", 1);
    EXPECT_EQ(Addresses(), (std::vector<std::string>{"0000:09:00.0"}));
}

// A value that is not wholly a list of ids is used in no part: find_cards refuses it
// with -6 saying why, and the open finds no card, not even the card itself, so that a
// mistyped list never opens a card its user did not mean.
TEST_F(StandInIds, AMalformedValueIsRefusedWhole) {
    system.AddFunction("0000:09:00.0", 0x11D4, 0x1535);
    system.AddFunction("0000:00:01.0", 0x1AF4, 0x1110);
    struct Case {
        const char* value;
        const char* item;  // the part the message names
    };
    const Case cases[] = {
        {"1af4", "1af4"},
        {"1af4:111", "1af4:111"},
        {"1af4:11100", "1af4:11100"},
        {"1af4:111g", "1af4:111g"},
        {"0x1af4:1110", "0x1af4:1110"},
        {"1af4:1110,", ""},
        {",1af4:1110", ""},
        {"1af4:1110,,1af4:1111", ""},
        {"1af4:1110 ", "1af4:1110 "},
        {"1af4:1110;1af4:1111", "1af4:1110;1af4:1111"},
        {"1af4:1110,zz", "zz"},
        {"1af4-1110", "1af4-1110"},
        {"1af4:1110\n", "1af4:1110?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        setenv("TARSA300_PCI_IDS", c.value, 1);
        std::string shown = c.value;
        for (char& ch : shown)
            if (ch == '\n') ch = '?';
        const std::string message = "TARSA300_PCI_IDS=\"" + shown +
                                    "\" is not a list of PCI ids VVVV:DDDD in hex (such as "
                                    "1af4:1110,1af4:1111): \"" +
                                    c.item + "\" is not one";
        try {
            tarsa300::find_cards();
            ADD_FAILURE() << "find_cards took it";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), TARSA_ERR_NO_WINDOW);
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
        testing::internal::CaptureStderr();
        EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "tarsa300: no card: " + message + "\n");
        EXPECT_THROW(Card::open({.pci_address = "0000:09:00.0", .bring_up = false}),
                     std::system_error);
    }
}

}  // namespace
