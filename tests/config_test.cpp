// The INI reader on small files written by the tests, and the station list loader
// driving the station setup of the simulated card.
#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "bus/StationTable.h"
#include "config/IniReader.h"
#include "config/StationListLoader.h"
#include "io/OutputShadow.h"

using namespace tarsa;
using tarsa::test::SimCardTest;

namespace {

// A fresh directory for the files of one test, removed afterwards.
class TempDir {
  public:
    // mkdtemp replaces the six X's in place, so it needs the writable buffer of a std::string and
    // not a literal. The leading :: matters too: inside this class the plain name TempDir means
    // the class itself, not the GoogleTest function.
    TempDir() {
        std::string pattern = ::testing::TempDir() + "tarsa_config_XXXXXX";
        path_ = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    const std::string& path() const { return path_; }

    // The byte count comes from the string, so a NUL inside the content reaches the file. Writing
    // the same name again replaces the old content, which lets the table tests reuse one file name
    // for all their rows.
    std::string Write(const std::string& name, const std::string& content) const {
        const std::string file = path_ + "/" + name;
        std::FILE* f = std::fopen(file.c_str(), "wb");
        EXPECT_NE(f, nullptr) << file;
        std::fwrite(content.data(), 1, content.size(), f);
        std::fclose(f);
        return file;
    }

  private:
    std::string path_;
};

// The count includes the entries "." and ".." and the descriptor that opendir itself holds. The
// number therefore means nothing by itself; compare it with another call's result.
size_t OpenDescriptors() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (readdir(dir) != nullptr) ++n;
    closedir(dir);
    return n;
}

std::string ReadString(const std::string& path, const char* section, const char* key,
                       int16_t* result) {
    const char* value = nullptr;
    *result = config::IniReadString(tarsa::DefaultCard(), path.c_str(), section, key, &value);
    return value == nullptr ? std::string("<none>") : std::string(value);
}

// ---------------------------------------------------------------- INI reader

class IniReaderTest : public ::testing::Test {
  protected:
    TempDir dir;
};

// One file and one question about it. A result of 1 covers both a missing section and a missing
// key, and the value is then not compared. The content is a std::string and not a C string so that
// rows can hold a NUL.
struct LookupCase {
    const char* name;
    std::string content;
    const char* section;
    const char* key;
    int16_t result;
    std::string value;  // expected when result is 0
};

TEST_F(IniReaderTest, LookupsFollowTheFileSyntax) {
    // A line is read in parts of at most 255 characters. The 255 x's fill the first part, which
    // has no = and is passed over; the rest, "k=1", is then parsed as if it were a line of its
    // own.
    const std::string longKeyLine = std::string(255, 'x') + "k=1\n";
    // "k=" and 253 a's make exactly 255 characters, so the value ends there. The remaining "bbb"
    // forms a second part without =, which must neither extend the value nor disturb the line
    // after it.
    const std::string longValueLine = "k=" + std::string(253, 'a') + "bbb\n";
    // Once a section has begun, a later line with a [ followed by a ] ends it, even if that line
    // is a comment or a key's value; hence the rows that expect 1. The two NUL rows pass their
    // lengths, 13 and 9 bytes, because a std::string built from the bare literal would stop at the
    // NUL.
    const std::vector<LookupCase> cases = {
        {"plain", "[s]\nk=v\n", "s", "k", 0, "v"},
        {"sections in any order", "[b]\nk=2\n[a]\nk=1\n", "a", "k", 0, "1"},
        {"first of two equal sections wins", "[a]\nx=1\n[a]\ny=2\n", "a", "y", 1, ""},
        {"first of two equal sections gives its key", "[a]\nx=1\n[a]\nx=2\n", "a", "x", 0, "1"},
        {"key above every section", "k=0\n[a]\nj=1\n", "a", "k", 1, ""},
        {"key of the next section", "[a]\n[b]\nk=1\n", "a", "k", 1, ""},
        {"missing section", "[a]\nk=1\n", "b", "k", 1, ""},
        {"section names are case-sensitive", "[Station0]\nk=1\n", "station0", "k", 1, ""},
        {"key names are case-sensitive", "[s]\nKey=1\n", "s", "key", 1, ""},
        {"white space inside brackets", "[ station0 ]\nk=1\n", "station0", "k", 0, "1"},
        {"text around the brackets", "x [station1] y\nk=1\n", "station1", "k", 0, "1"},
        {"] before [ is no section line", "x]y[a]\nk=1\n", "a", "k", 1, ""},
        {"white space around key and value", "[s]\n   key\t= \t value  \r\n", "s", "key", 0,
         "value"},
        {"carriage returns trimmed", "[ s ]\r\nk=v\r\n", "s", "k", 0, "v"},
        {"white space inside a value kept", "[s]\nk= 5 mA \n", "s", "k", 0, "5 mA"},
        {"only the first = separates", "[s]\nk=a=b\n", "s", "k", 0, "a=b"},
        {"line without = passed over", "[s]\nnoise\nk=1\n", "s", "k", 0, "1"},
        {"line beginning with = passed over", "[s]\n=\n=k=2\nk=1\n", "s", "k", 0, "1"},
        {"white space only before = is an empty key", "[s]\n \t=1\nk=2\n", "s", "k", 0, "2"},
        {"empty value", "[s]\nk=\n", "s", "k", 0, ""},
        {"comment with [ ends the section", "[s]\n; see [notes]\nk=1\n", "s", "k", 1, ""},
        {"value with [ ends the section", "[s]\nk=[x]\n", "s", "k", 1, ""},
        {"no final line feed", "[s]\nk=v", "s", "k", 0, "v"},
        {"NUL ends the line's text", std::string("[s]\nk=v\0junk\n", 13), "s", "k", 0, "v"},
        {"NUL hides the rest of a section line", std::string("[a\0]\nk=1\n", 9), "a", "k", 1, ""},
        {"long line read in parts: key in the second part", "[s]\n" + longKeyLine, "s", "k", 0,
         "1"},
        {"long line read in parts: value cut at 255", "[s]\n" + longValueLine, "s", "k", 0,
         std::string(253, 'a')},
        {"long line read in parts: second part without =", "[s]\n" + longValueLine + "j=2\n", "s",
         "j", 0, "2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir.Write("f.ini", c.content);
        int16_t result = -100;
        const std::string value = ReadString(path, c.section, c.key, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(value, c.result == 0 ? c.value : std::string("<none>"));
        // The open file is kept in the card's state, so each lookup has to put the handle back to
        // null, whether it found the key or not.
        EXPECT_EQ(tarsa::DefaultCard().iniReader.file, nullptr);
    }
}

// The value is not a copy: it lies in the card's line buffer, which further lookups on that card
// use again, so a caller that needs it longer must copy it. Of the 400 v's, 253 are left, because
// "k=" takes 2 of the 255 characters in the first part.
TEST_F(IniReaderTest, ValuePointsIntoTheLineBufferAndEndsInsideIt) {
    const std::string path = dir.Write("f.ini", "[s]\nk=" + std::string(400, 'v') + "\n");
    const char* value = nullptr;
    ASSERT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "s", "k", &value),
              TARSA_OK);
    const char* begin = tarsa::DefaultCard().iniReader.line.text;
    ASSERT_GE(value, begin);
    ASSERT_LT(value, begin + config::kIniLineSize);
    EXPECT_EQ(std::string(value), std::string(253, 'v'));
}

// IniReadString reports a bad argument by its result and leaves the output pointer alone.
// IniReadInt has no way to report an error, so each failure, a missing section or key included,
// comes back as the caller's default. The last check reads 12 from the same file, so the -3
// answers are not due to the file.
TEST_F(IniReaderTest, NullArgumentsAndUnopenableFilesGiveSeven) {
    const std::string path = dir.Write("f.ini", "[s]\nk=12\n");
    const char* value = "untouched";
    EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), nullptr, "s", "k", &value),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), nullptr, "k", &value),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "s", nullptr, &value),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "s", "k", nullptr),
              TARSA_ERR_ARGUMENT);
    EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), (dir.path() + "/missing.ini").c_str(),
                                    "s", "k", &value),
              TARSA_ERR_ARGUMENT);
    // Linux lets a directory be opened for reading, so a successful open does not prove that there
    // is a file to read.
    EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), dir.path().c_str(), "s", "k", &value),
              TARSA_ERR_ARGUMENT)
        << "a directory is not a file";
    EXPECT_STREQ(value, "untouched");

    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), nullptr, "s", "k", -3), -3);
    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), path.c_str(), nullptr, "k", -3), -3);
    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), path.c_str(), "s", nullptr, -3), -3);
    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), (dir.path() + "/missing.ini").c_str(), "s",
                                 "k", -3),
              -3);
    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), path.c_str(), "t", "k", -3), -3);
    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), path.c_str(), "s", "j", -3), -3);
    EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), path.c_str(), "s", "k", -3), 12);
}

// The lookups in one round end in different ways: key found, key missing before the next section,
// key missing at the end of the file, section missing, and an integer read. With 50 rounds of 5
// lookups, a handle left open on just one of these ways would raise the descriptor count by at
// least 50.
TEST_F(IniReaderTest, EveryQuestionClosesItsFile) {
    const std::string path = dir.Write("f.ini", "[s]\nk=1\n[t]\n");
    const size_t before = OpenDescriptors();
    const char* value = nullptr;
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "s", "k", &value),
                  TARSA_OK);
        EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "s", "j", &value),
                  TARSA_ERR_NOT_FOUND);
        EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "t", "k", &value),
                  TARSA_ERR_NOT_FOUND);
        EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), path.c_str(), "u", "k", &value),
                  TARSA_ERR_NOT_FOUND);
        EXPECT_EQ(config::IniReadInt(tarsa::DefaultCard(), path.c_str(), "s", "k", 0), 1);
    }
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(tarsa::DefaultCard().iniReader.file, nullptr);
}

// The whole text must convert in base 10; if it does not, the whole text must convert in base 16;
// if that fails too, the default is returned. "12ab" stops base 10 at the a and becomes 0x12AB,
// which is 4779. Values too large are clamped and not wrapped: "8000000A" is 2147483658 and gives
// 2147483647, not a negative number.
TEST_F(IniReaderTest, IntegersAreBaseTenThenBaseSixteenSaturatedTo32Bits) {
    // No row's text stands for -77, so this result can only mean that the default was returned.
    constexpr int32_t kDefault = -77;
    struct Case {
        const char* text;
        int32_t expected;
    };
    // The smallest value is written as -2147483647 - 1 because 2147483648 does not fit an int, so
    // negating it would not give an int constant.
    const std::vector<Case> cases = {
        {"12", 12},   // never hexadecimal
        {"010", 10},  // never octal
        {"1F", 31},
        {"0x1F", 31},
        {"0X1f", 31},
        {"12ab", 0x12AB},
        {"1e3", 0x1E3},  // no exponent: base 10 stops at "e"
        {"-5", -5},
        {"+7", 7},
        {"-0x10", -16},
        {"", 0},  // an empty value is 0, not the default
        {"5 mA", kDefault},
        {"1 2", kDefault},
        {"x", kDefault},
        {"-", kDefault},
        {"0x", kDefault},  // both conversions stop at the "x"
        {"0x1G", kDefault},
        {"2147483647", 2147483647},
        {"2147483648", 2147483647},
        {"99999999999999999999", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"-2147483649", -2147483647 - 1},
        {"7FFFFFFF", 2147483647},
        {"8000000A", 2147483647},
        {"0xFFFFFFFFFF", 2147483647},
        {"-0x80000001", -2147483647 - 1},
    };
    // All rows share one file, where row i has the key "k" followed by i. Reading them back by key
    // also shows that a value that does not convert leaves the other keys alone.
    std::string content = "[n]\n";
    for (size_t i = 0; i < cases.size(); ++i)
        content += "k" + std::to_string(i) + " = " + cases[i].text + "\n";
    const std::string path = dir.Write("n.ini", content);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].text);
        const std::string key = "k" + std::to_string(i);
        EXPECT_EQ(
            config::IniReadInt(tarsa::DefaultCard(), path.c_str(), "n", key.c_str(), kDefault),
            cases[i].expected);
    }
}

// ---------------------------------------------------------------- station list loader

// One CFG_Confige_HMI as the card saw it: input length (511), output length (510) and
// control byte (509) written to one station in this order.
struct StationSetup {
    uint32_t station;
    uint8_t inputLength;
    uint8_t outputLength;
    // Bit 0 enables the station and bits 1 and 2 hold the baud code, so the byte is code * 2 + 1
    // for an enabled station: 1M, code 1, gives 3 and 2M, code 3, gives 7.
    uint8_t control;
    // EXPECT_EQ on vectors of setups compares them element by element and needs this operator.
    bool operator==(const StationSetup&) const = default;
};

// GoogleTest finds this function by argument-dependent lookup, so it has to stay in the namespace
// of StationSetup. Without the int conversions the uint8_t fields would be printed as characters.
void PrintTo(const StationSetup& s, std::ostream* os) {
    *os << "{station " << s.station << ", in " << int{s.inputLength} << ", out "
        << int{s.outputLength} << ", control " << int{s.control} << "}";
}

// The sections differ in what they leave out: station1 has no lengths, station2 has no output
// length and gives its station number in hexadecimal. The tests that load this file expect
// stations 2, 3 and 10.
constexpr const char* kExampleFile =
    "[TotalStations]\n"
    "TotalNumbers = 3\n"
    "[station0]\n"
    "stationNum = 2\n"
    "stationType = generalIO\n"
    "baudrate = 2M\n"
    "inputLength = 4\n"
    "outputLength = 2\n"
    "[station1]\n"
    "stationNum = 3\n"
    "stationType = HMI\n"
    "baudrate = 1M\n"
    "[station2]\n"
    "stationNum = 0x0A\n"
    "stationType = analogModule\n"
    "baudrate = 1.5M\n"
    "inputLength = 16\n";

class StationListTest : public SimCardTest {
  protected:
    // The setups of the log, from the writes of 511, 510, 509 that follow each other.
    std::vector<StationSetup> Setups() {
        std::vector<StationSetup> out;
        const auto writes = card.log().Writes();
        // Writing the bound as i + 2 < size keeps the look-ahead inside the log. With size - 2 the
        // unsigned subtraction would wrap for a log of fewer than two writes.
        for (size_t i = 0; i + 2 < writes.size(); ++i) {
            // A station occupies 512 bytes of the window, so the quotient is the station that the
            // first write would belong to; the comparison that follows then requires all three
            // writes to be for that same station.
            const uint32_t s = writes[i].offset / 512;
            // The finish writes control bytes alone, without the two lengths before them, so those
            // writes do not match and are not taken for setups.
            if (writes[i].offset != At(s, 511) || writes[i + 1].offset != At(s, 510) ||
                writes[i + 2].offset != At(s, 509))
                continue;
            out.push_back({s, static_cast<uint8_t>(writes[i].value),
                           static_cast<uint8_t>(writes[i + 1].value),
                           static_cast<uint8_t>(writes[i + 2].value)});
            // Together with the loop's own step this moves past all three writes, so none of them
            // is used in a second setup.
            i += 2;
        }
        return out;
    }
    // Every write to a station's bytes 509..511, in order.
    std::vector<std::pair<uint32_t, uint16_t>> StationByteWrites() {
        std::vector<std::pair<uint32_t, uint16_t>> out;
        // The sixteen stations end at 16 * 512 = 8192; offsets from there on are not station
        // bytes. The remainder of at least 509 selects the control byte and the two lengths.
        for (const auto& w : card.log().Writes())
            if (w.offset < 16 * 512 && w.offset % 512 >= 509) out.emplace_back(w.offset, w.value);
        return out;
    }
    // The file name is the same for each call, so a later load in one test replaces the earlier
    // file. A wrong result is recorded but does not stop the test, so the checks after the call
    // still run.
    std::string Load(const std::string& content, int16_t expected = TARSA_OK) {
        const std::string path = dir.Write("stations.ini", content);
        EXPECT_EQ(KQ_LoadExtConfig(path.c_str()), expected);
        return path;
    }

    TempDir dir;
};

TEST_F(StationListTest, ExampleFileGivesItsThreeStationsInOrder) {
    OpenAndBringUp();
    tarsa::DefaultCard().stationTable.configuredMask = 1U << 5;  // left over from an earlier setup
    tarsa::DefaultCard().stationTable.outputLength[5] = 9;
    // One word belongs to a station that the file lists and one to station 15, which it does not.
    // Both must read 0 afterwards, since the load clears the whole shadow and not just the
    // stations it sets up.
    tarsa::DefaultCard().outputShadow.word[2][1] = 0x00F0;
    tarsa::DefaultCard().outputShadow.word[15][3] = 0xFFFF;

    Load(kExampleFile);

    // Setup of stations 2, 3 and 10 with the enable bit set, then the finish enables
    // every configured station again in station order.
    const std::vector<std::pair<uint32_t, uint16_t>> expected = {
        {At(2, 511), 4},    {At(2, 510), 2},    {At(2, 509), 0x07},   // 2M: 6 | enable
        {At(3, 511), 4},    {At(3, 510), 2},    {At(3, 509), 0x03},   // 1M, lengths carried
        {At(10, 511), 16},  {At(10, 510), 0},   {At(10, 509), 0x05},  // 1.5M, analog default
        {At(2, 509), 0x07}, {At(3, 509), 0x03}, {At(10, 509), 0x05},
    };
    EXPECT_EQ(StationByteWrites(), expected);

    const auto& table = tarsa::DefaultCard().stationTable;
    // The mask must hold exactly the stations of this file; bit 5, planted above, has to be gone,
    // and so has the output length of station 5.
    EXPECT_EQ(table.configuredMask, (1U << 2) | (1U << 3) | (1U << 10));
    EXPECT_EQ(table.outputLength[2], 2);
    EXPECT_EQ(table.outputLength[3], 2);
    EXPECT_EQ(table.outputLength[10], 0);
    EXPECT_EQ(table.outputLength[5], 0);
    // The table keeps the bare code, while the window gets code * 2 + 1: for station 2 that is 3
    // here and 0x07 in byte 509.
    EXPECT_EQ(table.baudCode[2], 3);
    EXPECT_EQ(table.baudCode[3], 1);
    EXPECT_EQ(table.baudCode[10], 2);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[2][1], 0);
    EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[15][3], 0);
    EXPECT_EQ(card.Byte(At(10, 511)), 16);
}

struct LoadCase {
    const char* name;
    std::string sections;  // after the [TotalStations] section
    // Wider than the 16 bits that the loader keeps, so that a row can write 65537 into the file.
    int32_t total;
    // The setups in the order of the section indexes, whatever order the sections have in the
    // text.
    std::vector<StationSetup> expected;
};

std::string Section(int index, const std::string& keys) {
    return "[station" + std::to_string(index) + "]\n" + keys;
}

// Input and output length are carried from section to section. A generalIO or HMI station without
// a length key takes the carried value; an analogModule station takes 0 and passes that on. A
// section skipped for its baud rate or station number still updates the carry, one with an unknown
// type does not. In the row with unknown and missing baud rates the carry goes from 4 and 2 to 9
// and 8, then to 7 and 0, which station 4 receives.
TEST_F(StationListTest, EdgeCases) {
    const std::string general42 =
        "stationNum=1\nstationType=generalIO\nbaudrate=2M\ninputLength=4\noutputLength=2\n";
    // The narrowing rows by number: station 258 has the low byte 2, while 16 stays 16 and is
    // rejected. The length 65796 is 260 in 16 bits and 4 in the window's byte; 300 becomes 44. An
    // empty stationNum skips the section and does not configure station 0, although IniReadInt
    // gives 0 for an empty value.
    const std::vector<LoadCase> cases = {
        {"sections in any order",
         Section(1, "stationNum=4\nstationType=HMI\nbaudrate=1M\n") + Section(0, general42),
         2,
         {{1, 4, 2, 7}, {4, 4, 2, 3}}},
        {"a missing section is skipped and the lengths stay carried",
         Section(0, general42) + Section(2, "stationNum=6\nstationType=HMI\nbaudrate=0.5M\n"),
         3,
         {{1, 4, 2, 7}, {6, 4, 2, 1}}},
        {"an analog station between two general ones passes its lengths on",
         Section(0, general42) +
             Section(1,
                     "stationNum=2\nstationType=analogModule\nbaudrate=1M\n"
                     "inputLength=8\noutputLength=6\n") +
             Section(2, "stationNum=3\nstationType=generalIO\nbaudrate=1M\n"),
         3,
         {{1, 4, 2, 7}, {2, 8, 6, 3}, {3, 8, 6, 3}}},
        {"an analog station without lengths has 0 and passes 0 on",
         Section(0, general42) +
             Section(1, "stationNum=2\nstationType=analogModule\nbaudrate=1M\n") +
             Section(2, "stationNum=3\nstationType=HMI\nbaudrate=1M\n"),
         3,
         {{1, 4, 2, 7}, {2, 0, 0, 3}, {3, 0, 0, 3}}},
        {"a general station takes one carried length and reads the other",
         Section(0, general42) +
             Section(1, "stationNum=2\nstationType=HMI\nbaudrate=1M\noutputLength=0x10\n"),
         2,
         {{1, 4, 2, 7}, {2, 4, 16, 3}}},
        {"the first general station without lengths has 0",
         Section(0, "stationNum=1\nstationType=HMI\nbaudrate=1M\n"),
         1,
         {{1, 0, 0, 3}}},
        {"station numbers in hex and by their low 8 bits",
         Section(0, "stationNum=0x0A\nstationType=HMI\nbaudrate=1M\n") +
             Section(1, "stationNum=258\nstationType=HMI\nbaudrate=1M\n"),
         2,
         {{10, 0, 0, 3}, {2, 0, 0, 3}}},
        {"every baud rate name",
         Section(0, "stationNum=0\nstationType=HMI\nbaudrate=0.5M\n") +
             Section(1, "stationNum=1\nstationType=HMI\nbaudrate=1M\n") +
             Section(2, "stationNum=2\nstationType=HMI\nbaudrate=1.5M\n") +
             Section(3, "stationNum=3\nstationType=HMI\nbaudrate=2M\n"),
         4,
         {{0, 0, 0, 1}, {1, 0, 0, 3}, {2, 0, 0, 5}, {3, 0, 0, 7}}},
        {"a station skipped for its baud rate name still passes its lengths on",
         Section(0, "stationNum=1\nstationType=HMI\nbaudrate=2m\ninputLength=4\noutputLength=2\n") +
             Section(1, "stationNum=4\nstationType=HMI\nbaudrate=1M\n"),
         2,
         {{4, 4, 2, 3}}},
        {"unknown and missing baud rates skip the station, their lengths are carried",
         Section(0, general42) +
             Section(1,
                     "stationNum=2\nstationType=HMI\nbaudrate=2m\n"
                     "inputLength=9\noutputLength=8\n") +
             Section(2, "stationNum=3\nstationType=analogModule\ninputLength=7\n") +
             Section(3, "stationNum=4\nstationType=HMI\nbaudrate=1M\n"),
         4,
         {{1, 4, 2, 7}, {4, 7, 0, 3}}},
        {"a skipped general station without lengths carries the carried lengths on",
         Section(0, general42) + Section(1, "stationNum=2\nstationType=HMI\n") +
             Section(2, "stationNum=3\nstationType=HMI\nbaudrate=1M\n"),
         3,
         {{1, 4, 2, 7}, {3, 4, 2, 3}}},
        {"an unknown or missing station type skips the station and keeps the carry",
         Section(0, general42) +
             Section(1,
                     "stationNum=2\nstationType=hmi\nbaudrate=1M\n"
                     "inputLength=9\noutputLength=9\n") +
             Section(2, "stationNum=3\nbaudrate=1M\ninputLength=9\noutputLength=9\n") +
             Section(3, "stationNum=4\nstationType=generalIO \nbaudrate=1M\n"),
         4,
         {{1, 4, 2, 7}, {4, 4, 2, 3}}},
        {"a missing, empty or non-numeric station number skips the station, not its lengths",
         Section(0, "stationType=HMI\nbaudrate=1M\ninputLength=9\noutputLength=8\n") +
             Section(1, "stationNum=\nstationType=HMI\nbaudrate=1M\ninputLength=7\n") +
             Section(2, "stationNum=two\nstationType=HMI\nbaudrate=1M\n") +
             Section(3, "stationNum=5\nstationType=HMI\nbaudrate=1M\n"),
         4,
         {{5, 7, 8, 3}}},
        {"an analog station skipped for its station number passes its lengths on",
         Section(0, general42) +
             Section(1, "stationNum=x\nstationType=analogModule\nbaudrate=1M\noutputLength=3\n") +
             Section(2, "stationNum=3\nstationType=HMI\nbaudrate=1M\n"),
         3,
         {{1, 4, 2, 7}, {3, 0, 3, 3}}},
        {"a station number of 16 or above is rejected and the next section goes on",
         Section(0, general42 + "") + Section(1, "stationNum=16\nstationType=HMI\nbaudrate=1M\n") +
             Section(2, "stationNum=3\nstationType=HMI\nbaudrate=1M\n"),
         3,
         {{1, 4, 2, 7}, {3, 4, 2, 3}}},
        {"lengths read as 16 bits, the window takes their low byte",
         Section(0,
                 "stationNum=1\nstationType=HMI\nbaudrate=1M\n"
                 "inputLength=65796\noutputLength=300\n"),
         1,
         {{1, 4, 44, 3}}},
        {"count of 0", Section(0, general42), 0, {}},
        {"negative count", Section(0, general42), -3, {}},
        {"count taken as 16 bits: 65537 is 1",
         Section(0, general42) + Section(1, "stationNum=4\nstationType=HMI\nbaudrate=1M\n"),
         65537,
         {{1, 4, 2, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Setups reads the whole log, so a row may not see the setups of the row before it.
        // Opening here and closing at the end of the loop body gives each row a newly brought-up
        // card.
        OpenAndBringUp();
        Load("[TotalStations]\nTotalNumbers=" + std::to_string(c.total) + "\n" + c.sections);
        EXPECT_EQ(Setups(), c.expected);
        // The expected mask is built from the expected setups: stations 1 and 4 give 0x02 | 0x10 =
        // 0x12. Comparing it finds a station that was marked as configured without being written,
        // or the reverse.
        uint16_t mask = 0;
        for (const auto& s : c.expected) mask |= static_cast<uint16_t>(1U << s.station);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, mask);
        KQ_CloseExtMdl();
    }
}

// The four beginnings have no section at all, the section without its key, the key under another
// section name, and a count that is not a number. Each of them acts as a count of 0: the load
// still succeeds, even though a valid [station0] follows.
TEST_F(StationListTest, MissingCountConfiguresNothing) {
    OpenAndBringUp();
    const std::string station0 = Section(0, "stationNum=1\nstationType=HMI\nbaudrate=1M\n");
    for (const std::string& head :
         {std::string(), std::string("[TotalStations]\n"), std::string("[Total]\nTotalNumbers=1\n"),
          std::string("[TotalStations]\nTotalNumbers=one\n")}) {
        SCOPED_TRACE(head);
        // The bring-up writes to the card as well, so the log has to be emptied before a load that
        // must write nothing.
        log().Clear();
        Load(head + station0);
        EXPECT_TRUE(log().Writes().empty());
        EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    }
}

// Each section i sets up station i with input length i + 1, so a setup that went to the wrong
// station or came in the wrong order would show in the comparison.
TEST_F(StationListTest, CountAboveSixteenReadsSixteenSections) {
    OpenAndBringUp();
    std::string content = "[TotalStations]\nTotalNumbers=20\n";
    std::vector<StationSetup> expected;
    for (int i = 0; i < 16; ++i) {
        content +=
            Section(i, "stationNum=" + std::to_string(i) +
                           "\nstationType=HMI\nbaudrate=1M\ninputLength=" + std::to_string(i + 1) +
                           "\noutputLength=1\n");
        expected.push_back({static_cast<uint32_t>(i), static_cast<uint8_t>(i + 1), 1, 3});
    }
    // Sections 16 and 17 would reconfigure stations 0 and 1.
    content += Section(16, "stationNum=0\nstationType=HMI\nbaudrate=2M\ninputLength=99\n");
    content += Section(17, "stationNum=1\nstationType=HMI\nbaudrate=2M\ninputLength=99\n");
    Load(content);
    EXPECT_EQ(Setups(), expected);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0xFFFF);
    // Section 16 would have put 99 here; 1 is what section 0 wrote.
    EXPECT_EQ(card.Byte(At(0, 511)), 1);
}

TEST_F(StationListTest, AbsentStationIsSkippedButItsLengthsAreCarried) {
    // This has to come before the bring-up, which is when the presence of the stations is tested;
    // the setup then goes by what was found.
    card.station(3).SetPresent(false);
    OpenAndBringUp();
    Load("[TotalStations]\nTotalNumbers=2\n" +
         Section(0, "stationNum=3\nstationType=HMI\nbaudrate=1M\ninputLength=5\n") +
         Section(1, "stationNum=4\nstationType=HMI\nbaudrate=1M\n"));
    // Station 3 gives an input length of 5 and no output length, so station 4 takes over 5 and 0.
    EXPECT_EQ(Setups(), (std::vector<StationSetup>{{4, 5, 0, 3}}));
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 1U << 4);
}

// If the path as given cannot be read, the loader tries once more without its last character, so
// "stations.ini~" leads to the real file. The descriptor counts show that neither attempt leaves a
// file open.
TEST_F(StationListTest, PathWithOneExtraLastCharacterIsReadThroughTheShortenedCopy) {
    OpenAndBringUp();
    const std::string path = dir.Write("stations.ini", kExampleFile);
    const size_t before = OpenDescriptors();
    EXPECT_EQ(KQ_LoadExtConfig((path + "~").c_str()), TARSA_OK);
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, (1U << 2) | (1U << 3) | (1U << 10));
    EXPECT_EQ(OpenDescriptors(), before);
    // Two extra characters are one too many.
    EXPECT_EQ(KQ_LoadExtConfig((path + "~~").c_str()), TARSA_ERR_ARGUMENT);
    // The load before this one had configured three stations. A load that fails to read its file
    // still clears them.
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
    EXPECT_EQ(OpenDescriptors(), before);
}

// The error is returned only after the start, the clearing of the shadow and the finish have run,
// so a caller that gets 7 has lost its earlier configuration. The values planted in each round
// would survive if one of the clearing steps were left out.
TEST_F(StationListTest, UnreadFileRunsTheWholeSequenceAndGivesSeven) {
    OpenAndBringUp();
    // The cast gives the null the same type as the two literals; a braced list in a range-based
    // for needs one common element type.
    for (const char* path : {static_cast<const char*>(nullptr), "", "/nonexistent/stations.ini"}) {
        SCOPED_TRACE(path == nullptr ? "null" : path);
        tarsa::DefaultCard().stationTable.configuredMask = 1U << 5;  // cleared by the start
        tarsa::DefaultCard().outputShadow.word[0][0] = 0x1234;       // cleared before the finish
        log().Clear();
        EXPECT_EQ(KQ_LoadExtConfig(path), TARSA_ERR_ARGUMENT);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
        EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[0][0], 0);
        EXPECT_TRUE(log().entries().empty()) << "finish with nothing configured touches nothing";
    }
}

// No window, no station can be set up: the load fails with -6 before it reads the file
// or starts the setup, whatever the path.
TEST_F(StationListTest, NoWindowFailsBeforeAnythingIsDone) {
    // The card is opened and closed again so that the window is gone while the rest of the state
    // stays usable. Unlike after an unreadable file, the planted mask and shadow word must keep
    // their values here, because the window is checked before the setup starts.
    OpenAndBringUp();
    ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
    const std::string path = dir.Write("stations.ini", kExampleFile);
    for (const char* p : {path.c_str(), static_cast<const char*>(nullptr), ""}) {
        SCOPED_TRACE(p == nullptr ? "null" : p);
        tarsa::DefaultCard().stationTable.configuredMask = 1U << 5;
        tarsa::DefaultCard().outputShadow.word[0][0] = 0x1234;
        log().Clear();
        EXPECT_EQ(KQ_LoadExtConfig(p), TARSA_ERR_NO_WINDOW);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 1U << 5);
        EXPECT_EQ(tarsa::DefaultCard().outputShadow.word[0][0], 0x1234);
        EXPECT_TRUE(log().entries().empty());
    }
}

// Only a regular file is read. A FIFO without a writer, a directory and devices that
// never end or never begin are files that cannot be read: nothing configured, 7, and
// the call returns (a watchdog turns a hang into a failure of this test alone).
TEST_F(StationListTest, OnlyRegularFilesAreRead) {
    OpenAndBringUp();
    const std::string regular = dir.Write("stations.ini", kExampleFile);
    const std::string fifo = dir.path() + "/fifo.ini";
    // Opening a FIFO for reading normally blocks until a writer appears, so a plain open followed
    // by a check of the file type would already hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string subdir = dir.path() + "/dir.ini";
    ASSERT_EQ(mkdir(subdir.c_str(), 0700), 0);
    const std::string linkToZero = dir.path() + "/zero.ini";
    // Links are followed and the target decides: this one leads to a device and is refused, the
    // one to the regular file is read.
    ASSERT_EQ(symlink("/dev/zero", linkToZero.c_str()), 0);
    const std::string linkToRegular = dir.path() + "/link.ini";
    ASSERT_EQ(symlink(regular.c_str(), linkToRegular.c_str()), 0);

    struct Case {
        std::string path;
        bool read;
    };
    // The paths with one extra character check that the shortened copy has to pass the same file
    // type test as the path itself. /dev/null ends at once and would look like an empty file, yet
    // it is refused as well.
    const Case cases[] = {
        {regular, true},      {linkToRegular, true}, {fifo, false},        {fifo + "~", false},
        {subdir, false},      {subdir + "/", false}, {"/dev/zero", false}, {"/dev/zero~", false},
        {"/dev/null", false}, {linkToZero, false},   {dir.path(), false},
    };
    const size_t before = OpenDescriptors();
    // SIGALRM ends the process unless it is handled, so a load that blocks or reads without end is
    // cut off after 20 seconds.
    alarm(20);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        tarsa::DefaultCard().stationTable.configuredMask = 1U << 5;
        const int16_t expected = c.read ? TARSA_OK : TARSA_ERR_ARGUMENT;
        EXPECT_EQ(KQ_LoadExtConfig(c.path.c_str()), expected);
        EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask,
                  c.read ? (1U << 2) | (1U << 3) | (1U << 10) : 0U);
        const char* value = "untouched";
        EXPECT_EQ(config::IniReadString(tarsa::DefaultCard(), c.path.c_str(), "station0",
                                        "stationNum", &value),
                  c.read ? TARSA_OK : TARSA_ERR_ARGUMENT);
        // The reader is also asked directly, without the loader, since the rule on file types
        // holds for it too. The value 2 is the stationNum of [station0] in the example file.
        EXPECT_EQ(
            config::IniReadInt(tarsa::DefaultCard(), c.path.c_str(), "station0", "stationNum", -3),
            c.read ? 2 : -3);
        EXPECT_EQ(tarsa::DefaultCard().iniReader.file, nullptr);
    }
    // Cancels the pending alarm, which could otherwise go off during a later test in the same
    // process.
    alarm(0);
    EXPECT_EQ(OpenDescriptors(), before);
}

TEST_F(StationListTest, ShortenedCopyOnlyForPathsOfAtMostAThousandCharacters) {
    OpenAndBringUp();
    // A file whose path is `length` characters long, in nested directories.
    auto fileWithPathLength = [this](const std::string& sub, size_t length) {
        std::string path = dir.path() + "/" + sub;
        // Each round adds 151 characters and runs only while more than 200 are missing, so 50 to
        // 200 are left for the slash and the file name. The name then stays below the usual limit
        // of 255 characters for one path component. The starting path must be shorter than the
        // wanted length, as the subtraction is unsigned.
        while (length - path.size() > 200) {
            path += "/" + std::string(150, 'd');
        }
        std::filesystem::create_directories(path);
        // The 1 taken off is the slash, so the whole path comes out at exactly the length asked
        // for.
        path += "/" + std::string(length - path.size() - 1, 'f');
        EXPECT_EQ(path.size(), length);
        std::FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(kExampleFile, f);
        std::fclose(f);
        return path;
    };
    const std::string at999 = fileWithPathLength("a", 999);
    // With the extra x the path has 1000 characters, the longest for which the shortened copy is
    // tried, and the copy of 999 names the real file.
    EXPECT_EQ(KQ_LoadExtConfig((at999 + "x").c_str()), TARSA_OK);  // 1000 characters
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, (1U << 2) | (1U << 3) | (1U << 10));
    const std::string at1000 = fileWithPathLength("b", 1000);
    // The limit concerns the shortened copy only. A path that can be read as it stands needs no
    // copy, while the same path with an x, 1001 characters long, gets no second attempt.
    EXPECT_EQ(KQ_LoadExtConfig(at1000.c_str()), TARSA_OK);  // opens by its own path
    EXPECT_EQ(KQ_LoadExtConfig((at1000 + "x").c_str()), TARSA_ERR_ARGUMENT);  // 1001
    EXPECT_EQ(tarsa::DefaultCard().stationTable.configuredMask, 0);
}

}  // namespace
