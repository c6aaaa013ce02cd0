// tarsa-sim's profiles: the shipped ones load, a bad one is refused with a message that
// names the key and the reason, and a profile drives the card as it says.
#include "Profile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <variant>

#include "BoundedCall.h"
#include "CardModel.h"
#include "ProfileCard.h"

using namespace tarsa::simtool;
using tarsa::sim::CardModel;

namespace {

Profile MustParse(const std::string& text) {
    auto result = ParseProfile(text);
    if (auto* error = std::get_if<ProfileError>(&result)) ADD_FAILURE() << error->message;
    return std::holds_alternative<Profile>(result) ? std::get<Profile>(result) : Profile{};
}

std::string ErrorOf(const std::string& text) {
    auto result = ParseProfile(text);
    if (auto* error = std::get_if<ProfileError>(&result)) return error->message;
    return "(accepted)";
}

constexpr uint32_t At(uint32_t station, uint32_t byte) {
    return station * 512 + byte;
}

// The host writes a byte: into the window, then the card reacts.
void HostWrite(CardModel& card, uint32_t offset, uint8_t value) {
    card.window()[offset] = value;
    card.HostWrote(offset, 1, value);
}

}  // namespace

TEST(ShippedProfiles, EachLoads) {
    for (const char* name : {"demo", "full-bus", "analog-rack", "bus301", "faulty"}) {
        const std::string path = std::string(TARSA_PROFILE_DIR) + "/" + name + ".json";
        auto result = LoadProfile(path);
        ASSERT_TRUE(std::holds_alternative<Profile>(result))
            << std::get<ProfileError>(result).message;
    }
    const Profile demo =
        std::get<Profile>(LoadProfile(std::string(TARSA_PROFILE_DIR) + "/demo.json"));
    ASSERT_EQ(demo.stations.size(), 2u);
    EXPECT_EQ(demo.stations[0].number, 1u);
    EXPECT_EQ(demo.stations[0].inputs[1].value, 0x8001);
    EXPECT_EQ(demo.stations[1].number, 4u);
    EXPECT_EQ(demo.readyDelayMs, 20u);
    const Profile bus =
        std::get<Profile>(LoadProfile(std::string(TARSA_PROFILE_DIR) + "/bus301.json"));
    EXPECT_EQ(bus.deviceId, 0x1536u);
    ASSERT_TRUE(bus.bus301.has_value());
    EXPECT_EQ(bus.bus301->modules, (std::vector<uint16_t>{72, 38, 81}));
}

TEST(ProfileText, CommentsNumbersAndHexStrings) {
    const Profile p = MustParse(R"(
        // a line comment
        { /* a block comment */ "device": 5430, "ready_delay_ms": "0x10",
          "stations": [ { "station": "15", "inputs": [ "0xFFFF", 7, { "kind": "fixed", "value": "0x12" } ] },
                        { "station": 3 } ] })");
    EXPECT_EQ(p.deviceId, 0x1536u);
    EXPECT_EQ(p.readyDelayMs, 16u);
    ASSERT_EQ(p.stations.size(), 2u);
    EXPECT_EQ(p.stations[0].number, 3u);  // in station order
    EXPECT_EQ(p.stations[1].inputs[0].value, 0xFFFF);
    EXPECT_EQ(p.stations[1].inputs[1].value, 7);
    EXPECT_EQ(p.stations[1].inputs[2].value, 0x12);
}

TEST(ProfileText, BusAndMailboxKeys) {
    const Profile p = MustParse(R"({ "ehmi": { "ready_delay_ms": 3 },
        "stations": [ { "station": 2, "kind": "analog",
                        "mailbox": { "never_answers": true, "answer_delay_ms": 7 } } ] })");
    ASSERT_TRUE(p.stations[0].mailbox.has_value());
    EXPECT_TRUE(p.stations[0].mailbox->neverAnswers);
    EXPECT_EQ(p.stations[0].mailbox->answerDelayMs, 7u);
    EXPECT_EQ(p.ehmi->readyDelayMs, 3u);
    const Profile bus = MustParse(R"({ "bus301": { "modules": [38], "reported_count": 2 } })");
    EXPECT_EQ(bus.bus301->reportedCount, 2);
}

struct BadProfile {
    const char* text;
    const char* message;
};

void PrintTo(const BadProfile& profile, std::ostream* os) {
    *os << profile.text;
}

class BadProfiles : public ::testing::TestWithParam<BadProfile> {};

TEST_P(BadProfiles, AreRefusedNamingTheKeyAndTheReason) {
    EXPECT_EQ(ErrorOf(GetParam().text), GetParam().message);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfiles,
    ::testing::Values(
        BadProfile{"[]", ": must be an object"},
        BadProfile{R"({"station": []})",
                   "station: unknown key (known here: description, device, ready_delay_ms, "
                   "never_ready, stations, bus301, ehmi)"},
        BadProfile{R"({"device": "0x1537"})",
                   R"(device: must be "0x1535" or "0x1536", not "0x1537")"},
        BadProfile{R"({"ready_delay_ms": -5})",
                   "ready_delay_ms: must be an integer from 0 to 86400000, not -5"},
        BadProfile{
            R"({"ready_delay_ms": "soon"})",
            R"(ready_delay_ms: must be an integer from 0 to 86400000 (or a "0x..." string), not "soon")"},
        BadProfile{R"({"never_ready": 1})", "never_ready: must be true or false"},
        BadProfile{R"({"never_ready": true, "ready_delay_ms": 5})",
                   R"(never_ready: a never-ready card has no "ready_delay_ms")"},
        BadProfile{R"({"stations": {}})", "stations: must be an array"},
        BadProfile{R"({"stations": [{}]})", R"(stations[0]: needs "station" (0 to 15))"},
        BadProfile{R"({"stations": [{"station": 16}]})",
                   "stations[0].station: must be an integer from 0 to 15, not 16"},
        BadProfile{R"({"stations": [{"station": 2}, {"station": "0x2"}]})",
                   "stations[1].station: station 2 is listed twice"},
        BadProfile{R"({"stations": [{"station": 1, "kind": "relay"}]})",
                   R"(stations[0].kind: must be one of digital, analog, not "relay")"},
        BadProfile{R"({"stations": [{"station": 1, "inputs": [65536]}]})",
                   "stations[0].inputs[0]: must be an integer from 0 to 65535, not 65536"},
        BadProfile{
            R"({"stations": [{"station": 1, "inputs": [{"kind": "sine"}]}]})",
            R"(stations[0].inputs[0].kind: must be one of fixed, counter, ramp, echo, not "sine")"},
        BadProfile{R"({"stations": [{"station": 1, "inputs": [{"value": 1}]}]})",
                   R"(stations[0].inputs[0]: an input word object needs "kind")"},
        BadProfile{
            R"({"stations": [{"station": 1, "inputs": [0, {"kind": "counter", "every_ms": 0}]}]})",
            "stations[0].inputs[1].every_ms: must be an integer from 1 to 86400000, not 0"},
        BadProfile{R"({"stations": [{"station": 1, "inputs": [{"kind": "echo", "output": 120}]}]})",
                   "stations[0].inputs[0].output: must be an integer from 0 to 119, not 120"},
        BadProfile{
            R"({"stations": [{"station": 1, "inputs": [{"kind": "ramp", "period": 5}]}]})",
            "stations[0].inputs[0].period: unknown key (known here: kind, from, to, period_ms)"},
        BadProfile{
            R"({"stations": [{"station": 1, "answers_again_after_ms": 900}]})",
            R"(stations[0].answers_again_after_ms: needs "stops_answering_after_ms" before it)"},
        BadProfile{
            R"({"stations": [{"station": 1, "stops_answering_after_ms": 900, "answers_again_after_ms": 900}]})",
            "stations[0].answers_again_after_ms: must be an integer from 901 to 86400000, not 900"},
        BadProfile{R"({"stations": [{"station": 1, "download": {"block": "nak"}}]})",
                   R"(stations[0].download.block: must be one of ack, stale, never, not "nak")"},
        BadProfile{R"({"stations": [{"station": 1, "download": {"commit": {"error": 0}}}]})",
                   "stations[0].download.commit.error: must be an integer from 1 to 255, not 0"},
        BadProfile{
            R"({"stations": [{"station": 1, "download": {"modules": [1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16]}}]})",
            "stations[0].download.modules: has 16 entries, at most 15 allowed"},
        BadProfile{
            R"({"stations": [{"station": 1, "mailbox": {}}]})",
            R"(stations[0].mailbox: only an analog station ("kind": "analog") has a mailbox)"},
        BadProfile{
            R"({"stations": [{"station": 1}], "bus301": {"modules": [38]}})",
            R"(bus301: a card that runs the second-generation bus has no first-generation "stations")"},
        BadProfile{R"({"ehmi": {"never_ready": true, "ready_delay_ms": 1}})",
                   R"(ehmi.never_ready: a never-ready window has no "ready_delay_ms")"},
        BadProfile{R"({"bus301": {"modules": [38], "count": 1}})",
                   "bus301.count: unknown key (known here: modules, reported_count)"},
        // The parser would keep the last of two keys silently.
        BadProfile{R"({"device": "0x1535", "device": "0x1536"})",
                   "device: given twice in one object"},
        BadProfile{
            R"({"stations": [{"station": 1}, {"station": 2, "inputs": [1, {"kind": "fixed", "kind": "echo"}]}]})",
            "stations[1].inputs[1].kind: given twice in one object"},
        // A bad value is quoted cut to 40 characters.
        BadProfile{
            R"({"ready_delay_ms": "soon, soon, very soon, sooner than anyone thinks"})",
            R"(ready_delay_ms: must be an integer from 0 to 86400000 (or a "0x..." string), not "soon, soon, very soon, sooner than anyo...)"},
        BadProfile{
            R"({"stations": [{"station": [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20]}]})",
            "stations[0].station: must be an integer from 0 to 15, not "
            "[1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,..."},
        // Nesting deeper than a profile has, refused where it goes too deep.
        BadProfile{R"({"device": {"a": {"a": {"a": {"a": {"a": {"a": {"a": {"a": 1}}}}}}}}})",
                   "device.a.a.a.a.a.a.a: nested deeper than 8 levels, deeper than any profile"},
        BadProfile{
            R"({"stations": [{"station": 1, "inputs": [[[[[[[1]]]]]]]}]})",
            "stations[0].inputs[0][0][0][0][0]: nested deeper than 8 levels, deeper than any "
            "profile"}));

// ---- Hostile profiles: refused within bounds, in one line ----

// `depth` objects {"a": ...} around a 1, as the value of `where` (a key of the root, or
// a station's first input word): such a value crashed the message that quoted it.
std::string Nested(const std::string& where, size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"a\": ";
    text += "1";
    text.append(depth, '}');
    if (where == "inputs[0]") return R"({"stations": [{"station": 1, "inputs": [)" + text + "]}]}";
    return "{\"" + where + "\": " + text + "}";
}

struct HostileProfile {
    const char* name;
    std::string (*text)();
    const char* message;
};

void PrintTo(const HostileProfile& profile, std::ostream* os) {
    *os << profile.name;
}

class HostileProfiles : public ::testing::TestWithParam<HostileProfile> {};

TEST_P(HostileProfiles, AreRefusedWithinBoundsInOneLine) {
    const std::string text = GetParam().text();  // made before the child's limit
    const std::string expected = GetParam().message;
    EXPECT_EXIT(tarsa::test::WithinBounds([&] {
                    const std::string message = ErrorOf(text);
                    std::fprintf(stderr, "%s\n", message.c_str());
                    return message == expected;
                }),
                ::testing::ExitedWithCode(0), "^" + tarsa::test::Literal(expected) + "\n$");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostileProfiles,
    ::testing::Values(
        HostileProfile{
            "HundredThousandDeepAtTheRoot", [] { return Nested("device", 100000); },
            "device.a.a.a.a.a.a.a: nested deeper than 8 levels, deeper than any profile"},
        HostileProfile{
            "HundredThousandDeepInAValue", [] { return Nested("ready_delay_ms", 100000); },
            "ready_delay_ms.a.a.a.a.a.a.a: nested deeper than 8 levels, deeper than any profile"},
        HostileProfile{"HundredThousandDeepInAnInputWord",
                       [] { return Nested("inputs[0]", 100000); },
                       "stations[0].inputs[0].a.a.a.a: nested deeper than 8 levels, deeper "
                       "than any profile"},
        HostileProfile{"HundredThousandArrays",
                       [] { return std::string(100000, '[') + std::string(100000, ']'); },
                       "[0][0][0][0][0][0][0][0]: nested deeper than 8 levels, deeper than any "
                       "profile"},
        HostileProfile{"AMegabyteAndAByte",
                       [] {
                           std::string text = R"({"description": ")";
                           text.append((1u << 20) - text.size() - 1, 'x');
                           return text + "\"}";
                       },
                       "has more than 1048576 bytes, more than any profile can need"}),
    [](const auto& info) { return std::string(info.param.name); });

// A 100 MB array where a number belongs, from a file: refused before it is read whole.
TEST(ProfileFile, AHugeFileIsRefusedBeforeItIsRead) {
    char pattern[] = "/tmp/tarsa-profile-XXXXXX";
    const int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    const std::string path = pattern;
    {
        std::FILE* out = fdopen(fd, "w");
        std::fputs(R"({"ready_delay_ms": [1)", out);
        std::string ones;
        for (int i = 0; i < 500 * 1000; ++i) ones += ",1";
        for (int i = 0; i < 100; ++i) std::fwrite(ones.data(), 1, ones.size(), out);
        std::fputs("]}", out);
        std::fclose(out);
    }
    const std::string expected =
        path + ": has more than 1048576 bytes, more than any profile can need";
    EXPECT_EXIT(tarsa::test::WithinBounds([&] {
                    auto result = LoadProfile(path);
                    auto* error = std::get_if<ProfileError>(&result);
                    if (error != nullptr) std::fprintf(stderr, "%s\n", error->message.c_str());
                    return error != nullptr && error->message == expected;
                }),
                ::testing::ExitedWithCode(0), "^" + tarsa::test::Literal(expected) + "\n$");
    unlink(path.c_str());
}

// A FIFO's open would wait for a writer, /dev/zero never ends, a directory reads nothing.
TEST(ProfileFile, OnlyARegularFileIsRead) {
    char pattern[] = "/tmp/tarsa-profile-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string fifo = dir + "/fifo.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero"), dir}) {
        const std::string expected = path + ": is not a regular file";
        EXPECT_EXIT(tarsa::test::WithinBounds([&] {
                        auto result = LoadProfile(path);
                        auto* error = std::get_if<ProfileError>(&result);
                        if (error != nullptr) std::fprintf(stderr, "%s\n", error->message.c_str());
                        return error != nullptr && error->message == expected;
                    }),
                    ::testing::ExitedWithCode(0), "^" + tarsa::test::Literal(expected) + "\n$")
            << path;
    }
    unlink(fifo.c_str());
    rmdir(dir.c_str());
}

TEST(ProfileText, ASyntaxErrorGivesItsPlace) {
    const std::string message = ErrorOf("{\n  \"stations\": [\n}");
    EXPECT_EQ(message.rfind("not valid JSON: parse error at line 3, column 1", 0), 0u) << message;
}

TEST(ProfileFile, AFileThatCannotBeReadIsNamed) {
    auto result = LoadProfile("/nonexistent/profile.json");
    ASSERT_TRUE(std::holds_alternative<ProfileError>(result));
    EXPECT_EQ(std::get<ProfileError>(result).message, "/nonexistent/profile.json: cannot be read");
}

// Values worked out by hand from each behaviour's definition.
TEST(InputWords, FollowTheClock) {
    uint8_t area[512] = {};
    InputWord counter{InputWord::Kind::Counter, 0xFFFE, 1, 100};
    EXPECT_EQ(counter.At(0, area), 0xFFFE);
    EXPECT_EQ(counter.At(99, area), 0xFFFE);
    EXPECT_EQ(counter.At(100, area), 0xFFFF);
    EXPECT_EQ(counter.At(250, area), 0x0000);  // wraps at 16 bits

    InputWord ramp;
    ramp.kind = InputWord::Kind::Ramp;
    ramp.from = 1000;
    ramp.to = 2000;
    ramp.periodMs = 100;
    EXPECT_EQ(ramp.At(0, area), 1000);
    EXPECT_EQ(ramp.At(50, area), 1500);
    EXPECT_EQ(ramp.At(99, area), 1990);
    EXPECT_EQ(ramp.At(100, area), 1000);  // starts again
    ramp.from = 2000;
    ramp.to = 1000;
    EXPECT_EQ(ramp.At(25, area), 1750);  // falling

    InputWord echo;
    echo.kind = InputWord::Kind::Echo;
    echo.output = 3;
    area[256 + 6] = 0x34;
    area[256 + 7] = 0x12;
    EXPECT_EQ(echo.At(0, area), 0x1234);
}

// ---- A profile on the card, on the virtual clock ----

TEST(ProfileOnTheCard, StationsReadyDelayAndDownloadKnobs) {
    const Profile p = MustParse(R"({ "ready_delay_ms": 30, "stations": [
        { "station": 2, "inputs": ["0xBEEF"], "download": { "refuse": true, "modules": [10010, 10012] } },
        { "station": 5, "download": { "block": { "error": 13 }, "commit": "never", "busy_ms": 4 } } ] })");
    CardModel card;
    ProfileCard driver(p, card);
    EXPECT_EQ(card.Word(At(2, 0)), 0xBEEF);
    EXPECT_TRUE(card.station(2).download.refuse);
    EXPECT_EQ(card.station(2).download.moduleListLength, 6);  // 2 + 2 codes of 2 bytes
    EXPECT_EQ(card.station(2).download.moduleCodes, (std::vector<uint16_t>{10010, 10012}));
    EXPECT_EQ(card.station(5).download.defaultBlock.kind, tarsa::sim::BlockAnswer::Kind::Error);
    EXPECT_EQ(card.station(5).download.defaultBlock.errorCode, 13);
    EXPECT_EQ(card.station(5).download.defaultCommit.kind, tarsa::sim::CommitAnswer::Kind::Never);
    EXPECT_EQ(card.station(5).download.flagBusyMs, 4u);

    // Enabled, the listed stations answer and the others do not.
    for (uint32_t s : {1u, 2u, 5u}) HostWrite(card, At(s, 509), 0x01);
    EXPECT_EQ(card.Byte(At(1, 255)), 0x02);
    EXPECT_EQ(card.Byte(At(2, 255)), 0x00);
    EXPECT_EQ(card.Byte(At(5, 255)), 0x00);

    // Ready 30 ms after the request, not one ms before.
    EXPECT_EQ(card.Byte(0x2000), 0);
    HostWrite(card, 0x2002, 0x55);
    card.Advance(29);
    EXPECT_EQ(card.Byte(0x2000), 0);
    card.Advance(1);
    EXPECT_EQ(card.Byte(0x2000), 1);
}

TEST(ProfileOnTheCard, WithoutADelayTheCardIsReadyFromPowerOnAndNeverReadyStaysSo) {
    CardModel ready;
    ProfileCard readyDriver(MustParse("{}"), ready);
    EXPECT_EQ(ready.Byte(0x2000), 1);
    CardModel never;
    ProfileCard neverDriver(MustParse(R"({"never_ready": true})"), never);
    HostWrite(never, 0x2002, 0x55);
    never.Advance(60000);
    EXPECT_EQ(never.Byte(0x2000), 0);
}

TEST(ProfileOnTheCard, AStationStopsAnsweringAtItsTime) {
    const Profile p =
        MustParse(R"({ "stations": [ { "station": 7, "stops_answering_after_ms": 500 } ] })");
    CardModel card;
    ProfileCard driver(p, card);
    HostWrite(card, At(7, 509), 0x01);
    card.Advance(499);
    driver.Tick();
    EXPECT_EQ(card.Byte(At(7, 255)), 0x00);
    card.Advance(1);
    driver.Tick();
    EXPECT_EQ(card.Byte(At(7, 255)), 0x02);
}

// Powered off and on again: the station answers from its time on, but sends no input
// data until the host enables it anew; a write that leaves its enable bit clear is no
// setup. It never drops out again.
TEST(ProfileOnTheCard, AStationThatComesBackSendsInputsOnceItIsSetUpAgain) {
    const Profile p = MustParse(R"({ "stations": [ { "station": 4, "inputs": ["0x4B00", "0x4B01"],
        "stops_answering_after_ms": 500, "answers_again_after_ms": 800 } ] })");
    CardModel card;
    ProfileCard driver(p, card);
    HostWrite(card, At(4, 509), 0x07);
    const auto at = [&](uint64_t ms) {
        card.Advance(static_cast<uint32_t>(ms - card.NowMs()));
        driver.Tick();
    };
    at(499);
    EXPECT_EQ(card.Byte(At(4, 255)), 0x00);
    EXPECT_EQ(card.Word(At(4, 0)), 0x4B00);
    at(500);
    EXPECT_EQ(card.Byte(At(4, 255)), 0x02);
    at(799);
    EXPECT_EQ(card.Byte(At(4, 255)), 0x02);
    at(800);
    EXPECT_EQ(card.Byte(At(4, 255)), 0x00);
    EXPECT_EQ(card.Word(At(4, 0)), 0x0000);
    EXPECT_EQ(card.Word(At(4, 2)), 0x0000);
    HostWrite(card, At(4, 509), 0x06);  // disabled: not yet set up
    at(850);
    EXPECT_EQ(card.Word(At(4, 0)), 0x0000);
    HostWrite(card, At(4, 509), 0x07);
    at(851);
    EXPECT_EQ(card.Byte(At(4, 255)), 0x00);
    EXPECT_EQ(card.Word(At(4, 0)), 0x4B00);
    EXPECT_EQ(card.Word(At(4, 2)), 0x4B01);
    at(5000);
    EXPECT_EQ(card.Byte(At(4, 255)), 0x00);
}

TEST(ProfileOnTheCard, MovingInputWordsAreSetEachTick) {
    const Profile p = MustParse(R"({ "stations": [ { "station": 3, "inputs": [
        { "kind": "counter", "every_ms": 10, "step": 2 }, { "kind": "echo", "output": 0 }, 9 ] } ] })");
    CardModel card;
    ProfileCard driver(p, card);
    card.Advance(35);
    card.window()[At(3, 256)] = 0x0F;  // the host's output word 0
    card.window()[At(3, 257)] = 0xA0;
    driver.Tick();
    EXPECT_EQ(card.Word(At(3, 0)), 6);
    EXPECT_EQ(card.Word(At(3, 2)), 0xA00F);
    EXPECT_EQ(card.Word(At(3, 4)), 9);
}

TEST(ProfileOnTheCard, ASecondGenerationBusLeavesTheRegistersToTheBus) {
    const Profile p = MustParse(R"({ "bus301": { "modules": [72, 38], "reported_count": 1 } })");
    CardModel card;
    ProfileCard driver(p, card);
    EXPECT_TRUE(card.secondGeneration());
    // A scan: the scan request in every ID register, then the run register set.
    for (uint32_t r = 0; r < 64; ++r) {
        card.window()[2 * r] = 0x55;
        card.HostWrote(2 * r, 2, 0x0055);
    }
    card.window()[0x202] = 1;
    card.HostWrote(0x202, 2, 1);
    EXPECT_EQ(card.Word(0), 72);
    EXPECT_EQ(card.Word(2), 38);
    EXPECT_EQ(card.Word(0x200), 1);  // the count the profile makes the card report
}

TEST(ProfileOnTheCard, TheEhmiWindowHasItsOwnReadyDelay) {
    const Profile p = MustParse(R"({ "ready_delay_ms": 50, "ehmi": { "ready_delay_ms": 10 } })");
    CardModel card;
    ProfileCard driver(p, card);
    uint8_t* ehmi = card.ehmi().window();
    ehmi[0x2002] = 0x55;
    card.EhmiHostWrote(0x2002, 1, 0x55);
    card.Advance(9);
    EXPECT_EQ(card.ehmi().Byte(0x2000), 0);
    card.Advance(1);
    EXPECT_EQ(card.ehmi().Byte(0x2000), 1);
    EXPECT_EQ(card.Byte(0x2000), 0);  // the device window's card is still waiting
}

TEST(ProfileOnTheCard, AnalogStationsHaveTheMailboxFirmware) {
    const Profile p = MustParse(R"({ "stations": [ { "station": 1 },
        { "station": 2, "kind": "analog" },
        { "station": 3, "kind": "analog",
          "mailbox": { "never_answers": true, "answer_delay_ms": 4, "commit_never_finishes": true } } ] })");
    CardModel card;
    ProfileCard driver(p, card);
    EXPECT_FALSE(card.station(1).mailbox.fitted);
    EXPECT_TRUE(card.station(2).mailbox.fitted);
    EXPECT_EQ(card.station(2).mailbox.defaultAnswer.kind, tarsa::sim::MailboxAnswer::Kind::Answer);
    EXPECT_FALSE(card.station(2).mailbox.commitNeverFinishes);
    EXPECT_TRUE(card.station(3).mailbox.fitted);
    EXPECT_EQ(card.station(3).mailbox.defaultAnswer.kind, tarsa::sim::MailboxAnswer::Kind::Never);
    EXPECT_EQ(card.station(3).mailbox.defaultAnswer.delayMs, 4u);
    EXPECT_TRUE(card.station(3).mailbox.commitNeverFinishes);
}

// A module-list answer shares the input bytes: moving words leave it alone for 1 s.
TEST(ProfileOnTheCard, AModuleListAnswerIsHeldForASecond) {
    const Profile p = MustParse(R"({ "stations": [ { "station": 2,
        "inputs": [{ "kind": "counter", "every_ms": 1, "start": 0 }],
        "download": { "modules": [10010] } } ] })");
    CardModel card;
    ProfileCard driver(p, card);
    card.Advance(5);
    driver.Tick();
    EXPECT_EQ(card.Word(At(2, 0)), 5);
    // The station answers a module-list request: length 4 at byte 1, the code after it.
    ++card.station(2).download.listRequests;
    card.window()[At(2, 1)] = 4;
    driver.Tick();
    card.Advance(999);
    driver.Tick();
    EXPECT_EQ(card.Byte(At(2, 1)), 4);
    card.Advance(1);
    driver.Tick();
    EXPECT_EQ(card.Word(At(2, 0)), 1005);
}
