// Open and close, discovery through the simulated PCI bus, the window primitives and
// the raw exports.
#include <gtest/gtest.h>

#include <vector>

#include "CardState.h"
#include "OpenClose.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "board/PacedAccess.h"
#include "board/WindowBases.h"
#include "mailbox/MailboxExchange.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using tarsa::test::SimCardTest;

namespace {
using Calls = platform::test::LoaderCalls;
// Returns a reference to the counters, not a snapshot, so they run on through a test: an open
// after an earlier open shows load at 2, not 1.
const Calls& LoaderCalls() {
    return platform::test::Calls();
}
}  // namespace

// Adds nothing to the base fixture. Tests here start with the simulated card plugged in as 0x1535,
// no window open and the clock at 0, so each one opens the card in the mode it needs.
class OpenCloseTest : public SimCardTest {};

TEST_F(OpenCloseTest, OpenFindsCardMapsBringsUpAndSettles) {
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(LoaderCalls().load, 1);
    EXPECT_EQ(LoaderCalls().map, 1);
    // A single entry shows that discovery stops at the first device ID that answers; 0x1536 is
    // asked for only after 0x1535 finds nothing.
    EXPECT_EQ(LoaderCalls().queriedDevices, (std::vector<uint32_t>{0x1535}));
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, card.base());
    EXPECT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), card.base());
    // The order matters as well as the values: bring-up writes 0x55 to this register first and
    // 0xAA after it.
    EXPECT_EQ(card.log().WritesTo(0x2002), (std::vector<uint16_t>{0x55, 0xAA}));
    // The last access is the last station's disable write (1 ms), then 100 ms settle.
    EXPECT_EQ(Now() - log().entries().back().timeMs, 1u + 100u);
}

TEST_F(OpenCloseTest, OnlyAlternativeDeviceIsFoundBySecondQuery) {
    // Replaces the fixture's card, so the bus holds the same window under the other ID and the
    // query for 0x1535 has to miss.
    platform::test::PlugCard(0x1536, card.base());
    EXPECT_EQ(KQMT_Open_TS(1, 0, 0), TARSA_OK);
    EXPECT_EQ(LoaderCalls().queriedDevices, (std::vector<uint32_t>{0x1535, 0x1536}));
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, card.base());
}

TEST_F(OpenCloseTest, NoCardGivesMinusSixAndNoWindow) {
    // With ID 0 on the bus neither queried ID matches, so discovery ends before any mapping is
    // tried.
    platform::test::PlugCard(0, 0);
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, 0u);
    EXPECT_EQ(LoaderCalls().map, 0);
    EXPECT_TRUE(log().entries().empty());
    // The driver loader stays loaded: closing without a window calls nothing.
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(LoaderCalls().unload, 0);
}

TEST_F(OpenCloseTest, RefusedMappingGivesMinusSix) {
    // The ID matches but the base is 0, which makes the mapping fail. The return code is the same
    // as with no card; the map count of 1 here, against 0 there, tells the two cases apart.
    platform::test::PlugCard(0x1535, 0);
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(LoaderCalls().map, 1);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, 0u);
}

TEST_F(OpenCloseTest, Bus301SkipsBringUpButStillWaits) {
    // The arguments are the mode, the bus type and the caller's window address, which discovery
    // leaves unused.
    EXPECT_EQ(KQMT_Open_TS(1, 301, 0), TARSA_OK);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_TRUE(card.log().WritesTo(0x2002).empty());
    EXPECT_EQ(Now(), 100u);
    // The mailbox keeps its own copy of the base. Mapping alone does not fill it, so it stays 0
    // when the bring-up is skipped.
    EXPECT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), 0u);
}

TEST_F(OpenCloseTest, FailedBringUpGives32WithoutTheSettleWait) {
    card.SetNeverReady();
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_ERR_BRINGUP);
    // 1 ready read, 16 disable writes, the request, 100 polls 1 ms apart: no 100 ms.
    EXPECT_EQ(Now(), 16u + 1u + 100u);
    // The window stays mapped; the caller may close.
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, card.base());
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    // A failed bring-up leaves the base set, and a set base is what makes close unload. An error
    // from open therefore does not mean there is nothing to close.
    EXPECT_EQ(LoaderCalls().unload, 1);
}

TEST_F(OpenCloseTest, CallerWindowModeTakesTheAddressOnly) {
    // Mode 0 takes the third argument as the base and returns at once: no loader call, no register
    // access and no 100 ms wait.
    EXPECT_EQ(KQMT_Open_TS(0, 0, card.base()), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, card.base());
    EXPECT_EQ(LoaderCalls().load, 0);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Now(), 0u);
}

TEST_F(OpenCloseTest, CallerWindowZeroLeavesNoWindow) {
    // A zero address is not an error at open. The missing window shows up at the next access, as
    // the read below gets the no-window code.
    EXPECT_EQ(KQMT_Open_TS(0, 0, 0), TARSA_OK);
    uint8_t b = 0;
    EXPECT_EQ(KQ_ReadData(0, &b, 1), TARSA_ERR_NO_WINDOW);
}

TEST_F(OpenCloseTest, OtherModesDoNothing) {
    // Modes other than 0 and 1 return OK although they ignore even a usable address, so a caller
    // cannot tell from the code that no window was set.
    for (int16_t mode : {2, -1, 300}) {
        EXPECT_EQ(KQMT_Open_TS(mode, 0, card.base()), TARSA_OK);
        EXPECT_EQ(tarsa::DefaultCard().windowBases.device, 0u);
    }
    EXPECT_EQ(LoaderCalls().load, 0);
}

TEST_F(OpenCloseTest, CloseAfterCallerWindowUnloadsOnceThenNothing) {
    OpenCallerWindow();
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    // Close decides by the base, not by an earlier load: a window handed in by the caller is
    // unloaded too. The first close clears the base, which is why the second leaves the count at
    // 1.
    EXPECT_EQ(LoaderCalls().unload, 1);
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(LoaderCalls().unload, 1);
    uint8_t b = 0;
    EXPECT_EQ(KQ_ReadData(0, &b, 1), TARSA_ERR_NO_WINDOW);
}

TEST_F(OpenCloseTest, CloseForgetsTheMailboxCopy) {
    OpenAndBringUp();
    ASSERT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), card.base());
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    // Both records of the base have to go. If the mailbox copy outlived the device base, mailbox
    // traffic would still use the address of a closed window.
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, 0u);
    EXPECT_EQ(tarsa::mailbox::MailboxWindowBase(tarsa::DefaultCard()), 0u);
}

TEST_F(OpenCloseTest, SecondOpenReplacesTheBase) {
    OpenAndBringUp();
    sim::CardModel other;
    // The first card is not closed before this open. Opening again is accepted, runs the loader a
    // second time and overwrites the stored base.
    platform::test::PlugCard(0x1535, other.base());
    EXPECT_EQ(KQ_OpenExtMdl(), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().windowBases.device, other.base());
    EXPECT_EQ(LoaderCalls().load, 2);
}

// A record of its own opens the second card of the bus beside the default instance's
// (bus type 301: no bring-up on a window no simulated card answers here). Each record
// holds its own mapping, and closing one releases only that one.
TEST_F(OpenCloseTest, ARecordOfItsOwnMapsASecondCardBesideTheDefaultOne) {
    sim::CardModel other;
    // AddCard puts a second card beside the first, where PlugCard would replace it. Both now
    // answer to 0x1535.
    platform::test::AddCard(0x1535, other.base());
    OpenAndBringUp();
    CardState second{};
    // The last argument chooses among cards with the same ID, counting from 0, so 1 selects the
    // added card and leaves the default instance on card 0.
    EXPECT_EQ(OpenCard(second, TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0, 1), TARSA_OK);
    EXPECT_EQ(second.windowBases.device, other.base());
    EXPECT_EQ(DefaultCard().windowBases.device, card.base());
    // The mapping count goes down again on release, so 1 means exactly one mapping is held now,
    // not that one was ever made.
    EXPECT_EQ(platform::test::Cards()[0].mappings, 1);
    EXPECT_EQ(platform::test::Cards()[1].mappings, 1);
    // Opening the record again releases the mapping it held before it maps anew.
    EXPECT_EQ(OpenCard(second, TARSA_OPEN_DISCOVER, TARSA_BUS_TYPE_301, 0, 1), TARSA_OK);
    EXPECT_EQ(platform::test::Cards()[1].mappings, 1);

    EXPECT_EQ(CloseCard(second), TARSA_OK);
    EXPECT_EQ(platform::test::Cards()[1].mappings, 0);
    EXPECT_EQ(platform::test::Cards()[0].mappings, 1);
    uint8_t ready = 0;
    // A real read through the default window shows it still works after the other record was
    // closed; the ready register at 0x2000 answers 1.
    EXPECT_EQ(KQ_ReadData(0x2000, &ready, 1), TARSA_OK);
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    EXPECT_EQ(platform::test::Cards()[0].mappings, 0);
}

// ---- Primitives ----

class PrimitivesTest : public SimCardTest {};

TEST_F(PrimitivesTest, NoWindowGivesMinusSixBeforeTheLengthTest) {
    uint8_t b[4] = {};
    uint16_t w[2] = {};
    // Length 0 is the telling case: with a window it gives a length error, so the no-window code
    // proves the window is checked first. Four bytes is the most that both buffers hold.
    for (int32_t length : {0, 1, 4}) {
        EXPECT_EQ(board::WindowReadBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, b, length),
                  TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(board::WindowWriteBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, b, length),
                  TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(board::WindowReadWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, w, length),
                  TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(board::WindowWriteWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, w, length),
                  TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(board::WindowReadBytes(tarsa::EhmiWindow(tarsa::DefaultCard()), 0, b, length),
                  TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(board::WindowWriteBytes(tarsa::EhmiWindow(tarsa::DefaultCard()), 0, b, length),
                  TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(KQ_ReadData(0, b, static_cast<uint16_t>(length)), TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(KQ_WriteData(0, b, static_cast<uint16_t>(length)), TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(CFG_GetAny(0, b, 0, length), TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(CFG_SetAny(0, b, 0, length), TARSA_ERR_NO_WINDOW);
    }
    // Byte writes wait 1 ms each, so a clock still at 0 shows that no refused write got as far as
    // its wait.
    EXPECT_EQ(Now(), 0u);
}

TEST_F(PrimitivesTest, ZeroLengthCodes) {
    OpenCallerWindow();
    // The second window has a base of its own. Without one its calls would stop at the no-window
    // check and never reach the length check tested here.
    tarsa::DefaultCard().windowBases.ehmi = card.base();
    uint8_t b = 0;
    uint16_t w = 0;
    EXPECT_EQ(board::WindowReadBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, &b, 0),
              TARSA_ERR_READ_LENGTH);
    EXPECT_EQ(board::WindowWriteBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, &b, 0),
              TARSA_ERR_WRITE_LENGTH);
    EXPECT_EQ(board::WindowReadWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, &w, 0),
              TARSA_ERR_READ_LENGTH);
    EXPECT_EQ(board::WindowWriteWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 0, &w, 0),
              TARSA_ERR_WRITE_LENGTH);
    EXPECT_EQ(board::WindowReadBytes(tarsa::EhmiWindow(tarsa::DefaultCard()), 0, &b, 0),
              TARSA_ERR_READ_LENGTH);
    EXPECT_EQ(board::WindowWriteBytes(tarsa::EhmiWindow(tarsa::DefaultCard()), 0, &b, 0),
              TARSA_ERR_WRITE_LENGTH);
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(PrimitivesTest, WordPrimitivesDropTheOddByte) {
    OpenCallerWindow();
    const uint16_t words[2] = {0x1234, 0x5678};
    // The length counts bytes even for word access: 3 bytes make one whole word, and the second
    // element of the array is not sent.
    EXPECT_EQ(board::WindowWriteWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 100, words, 3),
              TARSA_OK);
    ASSERT_EQ(log().entries().size(), 1u);
    // The fields are time in ms, write flag, window offset, width in bytes and value.
    EXPECT_EQ(log().entries()[0], (sim::LoggedAccess{0, true, 100, 2, 0x1234}));
    EXPECT_EQ(platform::test::YieldCalls(), 1u);
    EXPECT_EQ(card.Byte(100), 0x34);  // little-endian
    EXPECT_EQ(card.Byte(101), 0x12);
    EXPECT_EQ(card.Byte(102), 0x00);

    uint16_t read[2] = {0xAAAA, 0xAAAA};
    log().Clear();
    // One byte holds no whole word, so nothing is read and the result is still OK. The length
    // error is kept for a length of 0.
    EXPECT_EQ(board::WindowReadWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 100, read, 1),
              TARSA_OK);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(read[0], 0xAAAA);
}

TEST_F(PrimitivesTest, ByteWritesArePacedOneMillisecondEach) {
    OpenCallerWindow();
    const uint8_t data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    // The wait comes after each byte: byte i is logged at time i, the first at 0, and the clock
    // stands at 10 once the tenth wait is over.
    EXPECT_EQ(KQ_WriteData(0x300, data, 10), TARSA_OK);
    EXPECT_EQ(Now(), 10u);
    const auto& e = log().entries();
    ASSERT_EQ(e.size(), 10u);
    for (uint32_t i = 0; i < 10; ++i)
        EXPECT_EQ(e[i], (sim::LoggedAccess{i, true, 0x300 + i, 1, static_cast<uint16_t>(i + 1)}));
    uint8_t back[10] = {};
    EXPECT_EQ(KQ_ReadData(0x300, back, 10), TARSA_OK);
    EXPECT_EQ(Now(), 10u);  // reads do not wait
    EXPECT_EQ(std::vector<uint8_t>(back, back + 10), std::vector<uint8_t>(data, data + 10));
}

TEST_F(PrimitivesTest, StationRelativeRawAccess) {
    OpenCallerWindow();
    const uint8_t out[2] = {0xAB, 0xCD};
    // Stations lie 512 bytes apart and writes go 256 bytes further in: 2 * 512 + 256 + 4 = 1284.
    // The read below has no such shift, so the same arguments reach 2 * 512 + 4 = 1028.
    EXPECT_EQ(CFG_SetAny(2, out, 4, 2), TARSA_OK);
    EXPECT_EQ(log().entries()[0], (sim::LoggedAccess{0, true, 1284, 1, 0xAB}));
    EXPECT_EQ(log().entries()[1], (sim::LoggedAccess{1, true, 1285, 1, 0xCD}));
    log().Clear();
    card.window()[1028] = 0x11;
    card.window()[1029] = 0x22;
    uint8_t in[2] = {};
    EXPECT_EQ(CFG_GetAny(2, in, 4, 2), TARSA_OK);
    EXPECT_EQ(log().entries()[0].offset, 1028u);
    EXPECT_EQ(log().entries()[1].offset, 1029u);
    EXPECT_EQ(in[0], 0x11);
    EXPECT_EQ(in[1], 0x22);
}

// Ranges that leave the 16 KB window are refused with 7 and nothing moves; without
// the check these would fault on the guard pages around the simulated window.
TEST_F(PrimitivesTest, RangesOutsideTheWindowAreRefused) {
    OpenCallerWindow();
    uint8_t b[8] = {};
    struct Case {
        int32_t offset, length;
    };
    // Each case defeats a simpler check. 100 + INT32_MAX does not fit in 32 bits, and 16380 with
    // length -8 ends at 16372, inside the window, so testing the end alone would accept it. A
    // negative length counts as a bad range, not as a length error.
    for (const Case c : {Case{16384, 1}, Case{16383, 2}, Case{-1, 1}, Case{0, 16385},
                         Case{INT32_MIN, 4}, Case{100, INT32_MAX}, Case{0, -1}, Case{16380, -8}}) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(board::WindowReadBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), c.offset, b,
                                         c.length),
                  TARSA_ERR_ARGUMENT);
        EXPECT_EQ(board::WindowWriteBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), c.offset, b,
                                          c.length),
                  TARSA_ERR_ARGUMENT);
    }
    uint16_t w[2] = {};
    // The start is inside but the block is not: 16382 + 4 = 16386. The word read below ends at
    // 16385, also past the 16384 limit.
    EXPECT_EQ(board::WindowWriteWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 16382, w, 4),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(board::WindowReadWords(tarsa::DeviceWindow(tarsa::DefaultCard()), 16383, w, 2),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_ReadData(16380, b, 5), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_GetAny(15, b, 17 * 512, 1), TARSA_ERR_ARGUMENT);  // ends at 16384
    EXPECT_EQ(CFG_GetAny(1, b, INT32_MAX, 1), TARSA_ERR_ARGUMENT);
    // The large negative offset outweighs the station part: 15 * 512 + 256 + INT32_MIN is far
    // below 0.
    EXPECT_EQ(CFG_SetAny(15, b, INT32_MIN, 2), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_SetAny(0, b, 0, INT32_MAX), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(log().entries().empty());
    EXPECT_EQ(Now(), 0u);

    // The last byte of the window is still reachable.
    EXPECT_EQ(board::WindowWriteBytes(tarsa::DeviceWindow(tarsa::DefaultCard()), 16383, b, 1),
              TARSA_OK);
    // The station part cancels out: 15 * 512 + 16383 - 15 * 512 = 16383.
    EXPECT_EQ(CFG_GetAny(15, b, 16383 - 15 * 512, 1), TARSA_OK);
}

// The station-relative exports work on window offsets: any station number whose bytes
// lie in the window is taken; only ranges that leave it are refused.
TEST_F(PrimitivesTest, StationRelativeExportsTakeAnyStationInsideTheWindow) {
    OpenCallerWindow();
    uint8_t b[2] = {0xEE, 0xEE};
    EXPECT_EQ(CFG_GetAny(16, b, 0, 1), TARSA_OK);  // station 16's byte 0: the card ready register
    EXPECT_EQ(b[0], 1);
    EXPECT_EQ(log().entries()[0], (sim::LoggedAccess{0, false, 8192, 1, 1}));
    log().Clear();
    EXPECT_EQ(CFG_GetAny(-1, b, 512 + 7, 1), TARSA_OK);  // -512 + 519 = 7
    EXPECT_EQ(log().entries()[0].offset, 7u);
    const uint8_t out[1] = {0x5A};
    log().Clear();
    EXPECT_EQ(CFG_SetAny(-1, out, 260, 1), TARSA_OK);  // -512 + 256 + 260
    EXPECT_EQ(log().entries()[0], (sim::LoggedAccess{0, true, 4, 1, 0x5A}));
    log().Clear();
    // The -256 cancels the shift that writes add, which leaves 28 * 512 + 11 = 14347.
    EXPECT_EQ(CFG_SetAny(31, out, -256 - 3 * 512 + 11, 1), TARSA_OK);  // 31 * 512 - 3 * 512 + 11
    EXPECT_EQ(log().entries()[0].offset, 28u * 512 + 11);
    log().Clear();

    // Offset 0 puts each of these outside in both directions of transfer. Station -1 starts at
    // -512 for a read and -256 for a write; station 32 starts at 16384 for a read and 16640 for a
    // write.
    for (const int16_t station : {-1, 32, 300, int{INT16_MIN}, int{INT16_MAX}}) {
        SCOPED_TRACE(station);
        EXPECT_EQ(CFG_GetAny(station, b, 0, 1), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(CFG_SetAny(station, b, 0, 1), TARSA_ERR_ARGUMENT);
    }
    EXPECT_EQ(CFG_GetAny(16, b, 16384 - 8192, 1), TARSA_ERR_ARGUMENT);  // 16384: just outside
    // 31 * 512 + 256 + 255 = 16383.
    EXPECT_EQ(CFG_SetAny(31, b, 255, 1), TARSA_OK);                     // 16383: the last byte
    EXPECT_EQ(CFG_SetAny(31, b, 255, 2), TARSA_ERR_ARGUMENT);           // runs past it
    EXPECT_EQ(CFG_SetAny(31, b, 256, 1), TARSA_ERR_ARGUMENT);           // 16384
    // Sums beyond 32 bits.
    EXPECT_EQ(CFG_GetAny(INT16_MAX, b, INT32_MAX, 1), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_GetAny(INT16_MIN, b, INT32_MIN, 1), TARSA_ERR_ARGUMENT);
    // 512 + 256 + INT32_MAX - 511 is 257 above INT32_MAX, so the sum must be formed in a wider
    // type before it is compared.
    EXPECT_EQ(CFG_SetAny(1, b, INT32_MAX - 511, 1), TARSA_ERR_ARGUMENT);
    ASSERT_EQ(log().entries().size(), 1u);  // the one write to 16383
    EXPECT_EQ(log().entries()[0].offset, 16383u);
}

// No window first, then the length, then the buffer and the range.
TEST_F(PrimitivesTest, StationRelativeExportsCheckInOrder) {
    uint8_t b[2] = {};
    // These arguments break every rule at once: no window, zero length, null buffer and a range
    // far outside. The code returned therefore names the check that runs first.
    EXPECT_EQ(CFG_GetAny(300, nullptr, INT32_MAX, 0), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(CFG_SetAny(300, nullptr, INT32_MAX, 0), TARSA_ERR_NO_WINDOW);
    OpenCallerWindow();
    // With a window open the same bad arguments now fail on the length, ahead of the null buffer
    // and the range.
    EXPECT_EQ(CFG_GetAny(300, nullptr, INT32_MAX, 0), TARSA_ERR_READ_LENGTH);
    EXPECT_EQ(CFG_SetAny(300, nullptr, INT32_MAX, 0), TARSA_ERR_WRITE_LENGTH);
    EXPECT_EQ(CFG_GetAny(0, nullptr, 0, 1), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(CFG_SetAny(0, nullptr, 0, 1), TARSA_ERR_ARGUMENT);
    // Here the range is the sole fault: 300 * 512 = 153600.
    EXPECT_EQ(CFG_GetAny(300, b, 0, 1), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(log().entries().empty());
}

TEST_F(PrimitivesTest, NullBuffersAreRefused) {
    OpenCallerWindow();
    EXPECT_EQ(KQ_ReadData(0, nullptr, 1), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(KQ_WriteData(0, nullptr, 1), TARSA_ERR_ARGUMENT);
    EXPECT_TRUE(log().entries().empty());
}

// A window with no observer, as every program has it, is read inline: the same codes as
// the observed path for the same ranges (a range that leaves the window would fault on
// the guard pages around it), the window's bytes, and a process word low byte first.
TEST_F(PrimitivesTest, ReadsWithoutAnObserverCheckAsObservedOnesDo) {
    OpenCallerWindow();
    // Byte i of station 2 holds 0x10 + i, so any value read back shows which bytes it came from.
    for (uint32_t i = 0; i < 8; ++i) card.window()[At(2, i)] = static_cast<uint8_t>(0x10 + i);
    card.window()[16383] = 0x5A;
    // With no observer nothing reaches the log, so this test judges by return codes and data
    // alone. The window below is taken after this line so that it carries no observer.
    tarsa::DefaultCard().windowBases.observer = nullptr;
    const board::Window window = tarsa::DeviceWindow(tarsa::DefaultCard());
    uint8_t b[4] = {};
    struct Case {
        int32_t offset, length;
        int16_t result;
    };
    for (const Case c :
         {Case{16384, 1, TARSA_ERR_ARGUMENT}, Case{16383, 2, TARSA_ERR_ARGUMENT},
          Case{-1, 1, TARSA_ERR_ARGUMENT}, Case{0, -1, TARSA_ERR_ARGUMENT},
          Case{INT32_MIN, 4, TARSA_ERR_ARGUMENT}, Case{100, INT32_MAX, TARSA_ERR_ARGUMENT},
          Case{0, 0, TARSA_ERR_READ_LENGTH}, Case{16383, 1, TARSA_OK}}) {
        SCOPED_TRACE(testing::Message() << c.offset << "+" << c.length);
        EXPECT_EQ(board::WindowReadBytes(window, c.offset, b, c.length), c.result);
    }
    // The last case is the one that succeeds, so this is the byte stored at 16383.
    EXPECT_EQ(b[0], 0x5A);
    EXPECT_EQ(board::WindowReadBytes(window, 0, nullptr, 1), TARSA_ERR_ARGUMENT);
    uint16_t word = 0xAAAA;
    // A word needs two bytes and only one is left at 16383. The refusal leaves the caller's
    // variable as it was.
    EXPECT_EQ(board::WindowReadWordAsBytes(window, 16383, word), TARSA_ERR_ARGUMENT);
    EXPECT_EQ(word, 0xAAAA);

    uint16_t value = 0;
    // Word 1 of station 2 is bytes 2 and 3, 0x12 and 0x13; low byte first gives 0x1312.
    EXPECT_EQ(KQ_GetExtIoValue(1, &value, 2), TARSA_OK);
    EXPECT_EQ(value, 0x1312);
    uint16_t words[3] = {};
    // Three words starting at word 1 cover bytes 2 to 7 of the station.
    EXPECT_EQ(KQ_GetExtIoValueEx(1, words, 3, 2), TARSA_OK);
    EXPECT_EQ(std::vector<uint16_t>(words, words + 3),
              (std::vector<uint16_t>{0x1312, 0x1514, 0x1716}));
    EXPECT_EQ(KQ_GetExtIoBit(3, 9, &value, 2), TARSA_OK);  // 0x1716: bit 9 is 1
    EXPECT_EQ(value, 1);
    EXPECT_EQ(CFG_GetAny(2, b, 6, 2), TARSA_OK);
    EXPECT_EQ(b[0], 0x16);
    EXPECT_EQ(b[1], 0x17);

    // Opening with a caller address of 0 drops the current window, so the inline path now has to
    // give the no-window code, even for the zero-length read.
    KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, 0);
    value = 0xAAAA;
    EXPECT_EQ(KQ_GetExtIoValue(1, &value, 2), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_GetExtIoValueEx(1, words, 3, 2), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(KQ_ReadData(0, b, 0), TARSA_ERR_NO_WINDOW);
    EXPECT_EQ(value, 0xAAAA);
}
