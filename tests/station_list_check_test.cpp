// check_station_list against the loader: for every list, what KQ_LoadExtConfig
// configured on the simulated card (every station present) is what the report said it
// would; and the findings of lists written to show one mistake each.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "CardState.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"

using tarsa300::Finding;
using tarsa300::Severity;
using tarsa300::StationListReport;
namespace fs = std::filesystem;

namespace {

// Lists written for the findings below, loaded too.
struct ListCase {
    // Also the file's stem when Write puts the list on disk. The loader test writes all the cases
    // before it loads the first, so two cases of one name would leave only the later text.
    const char* name;
    const char* text;
    // The findings, each "line severity text" (severity n, w or e), in order.
    std::vector<std::string> findings;
};

// Whatever is neither error nor warning comes out as "n".
const char* SeverityLetter(Severity s) {
    return s == Severity::error ? "e" : s == Severity::warning ? "w" : "n";
}

// Flattens a report so that one vector comparison checks the number of findings, their order,
// line, severity and wording, and a failure prints them readably.
std::vector<std::string> Lines(const StationListReport& report) {
    std::vector<std::string> out;
    for (const Finding& f : report.findings)
        out.push_back(std::to_string(f.line) + " " + SeverityLetter(f.severity) + " " + f.text);
    return out;
}

// Shared by the tests below. The first entry has to stay a list of two stations without findings:
// the 1 MiB and stray character tests build on kCases[0]. Each text must also load with TARSA_OK,
// even the one that configures nothing, because LoadAndCompare asserts that before it compares.
const ListCase kCases[] = {
    {"Clean",
     "; the bench\n# two stations\n[TotalStations]\nTotalNumbers = 2\n\n[station0]\n"
     "stationNum = 1\nstationType = generalIO\nbaudrate = 2M\ninputLength = 4\n"
     "outputLength = 4\n[station1]\nstationNum = 4\nstationType = HMI\nbaudrate = 1M\n"
     "inputLength = 8\noutputLength = 8\n",
     {}},
    {"SectionNameInAnotherCase",
     "[TotalStations]\nTotalNumbers = 1\n[Station0]\nstationNum = 1\nstationType = HMI\n"
     "baudrate = 1M\ninputLength = 2\noutputLength = 2\n",
     {"2 e [station0] is missing: TotalNumbers is 1",
      "3 w [Station0]: section names are case-sensitive: the loader looks for [station0] and "
      "does not read this one"}},
    {"NoLengthKeys",
     "[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 3\nstationType = generalIO\n"
     "baudrate = 0.5M\n",
     {"3 w [station0] has no inputLength and no outputLength: it configures in 0 / out 0 bytes "
      "(nothing to carry from)"}},
    {"CarriedLengths",
     "[TotalStations]\nTotalNumbers = 2\n[station0]\nstationNum = 3\nstationType = generalIO\n"
     "baudrate = 0.5M\ninputLength = 6\noutputLength = 2\n[station1]\nstationNum = 4\n"
     "stationType = HMI\nbaudrate = 1M\n",
     {"9 w [station1] has no inputLength and no outputLength: it configures in 6 / out 2 bytes, "
      "carried from [station0]"}},
    {"LinesOfNoKind",
     "[TotalStations]\nTotalNumbers = 1\nwhat is this\n[station0]\nstationNum = 2\n"
     "stationType = HMI\nbaudrate = 2M\ninputLength = 1\noutputLength = 1\n= 5\n",
     {"3 w neither a section, a key nor a comment: the loader ignores it",
      "10 w neither a section, a key nor a comment: the loader ignores it"}},
    {"LengthTheWindowCannotHold",
     "[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 2\nstationType = HMI\n"
     "baudrate = 2M\ninputLength = 300\noutputLength = -1\n",
     {"7 w [station0]: inputLength 300 does not fit a station's 0 to 240 bytes: the window takes "
      "its low byte (44)",
      "8 w [station0]: outputLength -1 does not fit a station's 0 to 240 bytes: the window takes "
      "its low byte (255)"}},
    {"KeyInAnotherCaseAndUnknownValues",
     "[TotalStations]\nTotalNumbers = 2\n[station0]\nStationNum = 2\nstationType = HMI\n"
     "baudrate = 2M\ninputLength = 1\noutputLength = 1\n[station1]\nstationNum = 5\n"
     "stationType = digital\nbaudrate = 2m\n",
     {"3 e [station0] has no stationNum: skipped (its lengths still carry to the next)",
      "4 w StationNum: key names are case-sensitive: the loader looks for stationNum and does "
      "not read this one",
      "11 e [station1]: stationType \"digital\" is not HMI, generalIO or analogModule: skipped"}},
    {"StationNumbers",
     "[TotalStations]\nTotalNumbers = 3\n[station0]\nstationNum = 258\nstationType = HMI\n"
     "baudrate = 1M\ninputLength = 1\noutputLength = 1\n[station1]\nstationNum = 16\n"
     "stationType = HMI\nbaudrate = 1M\ninputLength = 1\noutputLength = 1\n[station2]\n"
     "stationNum = 2\nstationType = analogModule\nbaudrate = 1.5M\ninputLength = 16\n"
     "outputLength = 0\n",
     {"4 w [station0]: stationNum 258 configures station 2 (the loader takes its low byte)",
      "10 e [station1]: stationNum 16 is not a station of the bus (0 to 15): not configured",
      "15 w [station2] configures station 2 again (after [station0]): the later setup stands"}},
    {"CountAndSectionsDisagree",
     "[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 1\nstationType = HMI\n"
     "baudrate = 1M\ninputLength = 1\noutputLength = 1\n[station1]\nstationNum = 2\n"
     "[station0]\n",
     {"9 w [station1] is not read: TotalNumbers is 1",
      "11 w [station0] again: the loader reads only the first one (line 3)"}},
    {"ABracketEndsTheSection",
     "[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 1\nstationType = HMI\n"
     "baudrate = 1M\n; see [notes] below\ninputLength = 4\noutputLength = 4\n",
     {"3 w [station0] has no inputLength and no outputLength: it configures in 0 / out 0 bytes "
      "(nothing to carry from)",
      "7 w a comment with \"[\" and \"]\" is a section line for the loader: it opens [notes]",
      "7 n [notes] is no section the loader reads"}},
    {"NoCount",
     "[station0]\nstationNum = 1\n",
     {"0 e no [TotalStations] section: the loader configures nothing"}},
};

// GoogleTest makes a new fixture object for each test, so every test starts with an empty
// directory of its own and the base class's simulated card.
class StationListCheckTest : public tarsa::test::SimCardTest {
  protected:
    StationListCheckTest() { fs::create_directories(dir_); }
    // Recursive, so it also takes the directory and the FIFO that the unreadable path test makes
    // in here.
    ~StationListCheckTest() override { fs::remove_all(dir_); }

    // Returns the path of the written list. The stream is a temporary: it is flushed and closed at
    // the end of its statement, so the text is on disk before anyone opens the path.
    fs::path Write(const std::string& name, const std::string& text) {
        const fs::path path = dir_ / (name + ".ini");
        std::ofstream(path) << text;
        return path;
    }

    // Loads the list with the C function and compares what it configured on the card
    // with the report.
    void LoadAndCompare(const fs::path& path, const StationListReport& report) {
        // One test runs this for many lists; the trace names the list in each failure.
        SCOPED_TRACE(path.string());
        OpenAndBringUp();
        // A failed ASSERT leaves this function, not the test: the caller's loop goes on to the
        // next list.
        ASSERT_EQ(KQ_LoadExtConfig(path.c_str()), TARSA_OK);
        std::map<int, tarsa300::ListedStation> last;  // a later setup of a station stands
        uint16_t mask = 0;
        for (const auto& s : report.stations) {
            // Assignment, not insert, so the last entry in report order wins. In the case
            // StationNumbers, [station0] (258, low byte 2) and [station2] both configure station
            // 2: the lengths expected are the later 16 and 0, and the mask is 1 << 2 = 4.
            last[s.station] = s;
            // Needs a station number of 0 to 15, the width of the mask. Setting the same bit twice
            // does no harm.
            mask = static_cast<uint16_t>(mask | (1U << s.station));
        }
        const tarsa::CardState& record = tarsa::DefaultCard();
        EXPECT_EQ(record.stationTable.configuredMask, mask);
        // Goes over all sixteen stations, not just the listed ones, so a station that was
        // configured without being reported fails too.
        for (uint32_t s = 0; s < 16; ++s) {
            const auto it = last.find(static_cast<int>(s));
            if (it == last.end()) {
                // Zero lengths alone don't prove a station was left out: NoLengthKeys configures
                // station 3 with 0 and 0. The mask above and the enable bit below tell the two
                // apart.
                EXPECT_EQ(card.Byte(At(s, 511)), 0) << s;
                EXPECT_EQ(card.Byte(At(s, 510)), 0) << s;
                continue;
            }
            // The register is one byte wide, so only the low byte can be compared: 300 is 0x12C
            // and reads back as 0x2C, which is 44.
            EXPECT_EQ(card.Byte(At(s, 511)), it->second.input_length & 0xFF) << s;
            EXPECT_EQ(card.Byte(At(s, 510)), it->second.output_length & 0xFF) << s;
            // The control byte holds the enable in bit 0 and the baud code in bits 1 and 2: 0x07
            // is an enabled station with code 3.
            EXPECT_EQ((card.Byte(At(s, 509)) >> 1) & 3, it->second.baud_code) << s;
            EXPECT_EQ(card.Byte(At(s, 509)) & 1, 1) << s;  // enabled by the finish
            // The library's own record is 16 bits wide, unlike the window's byte: a length of -1
            // is 0xFF there but 0xFFFF here.
            EXPECT_EQ(record.stationTable.outputLength[s],
                      static_cast<uint16_t>(it->second.output_length))
                << s;
        }
        KQ_CloseExtMdl();
    }

    // The process id keeps test processes that run at the same time out of each other's directory.
    const fs::path dir_ =
        fs::temp_directory_path() / ("tarsa300-lists-" + std::to_string(getpid()));
};

TEST_F(StationListCheckTest, WhatTheLoaderConfiguresIsWhatTheReportSays) {
    std::vector<fs::path> lists;
    // The iteration order is unspecified, which doesn't matter here: each list is opened, compared
    // and closed by itself.
    for (const auto& entry : fs::directory_iterator(TARSA_SOURCE_DIR "/fuzz/corpus/station_list"))
        lists.push_back(entry.path());
    lists.push_back(TARSA_SOURCE_DIR "/tools/tarsa/examples/demo-stations.ini");
    for (const ListCase& c : kCases) lists.push_back(Write(c.name, c.text));
    // Guards against a corpus that has gone missing unnoticed: kCases gives 11 lists and the demo
    // one, so the corpus has to supply at least three.
    ASSERT_GE(lists.size(), 15u);
    for (const fs::path& path : lists) {
        const StationListReport report = tarsa300::check_station_list(path);
        EXPECT_TRUE(report.readable) << path;
        EXPECT_EQ(report.path, path);
        LoadAndCompare(path, report);
    }
}

// The worked example of the file format: three stations, the second with carried
// lengths, the third analog with its default output length and a hex station number.
TEST_F(StationListCheckTest, TheExampleListReadsAsWorkedOut) {
    const StationListReport report =
        tarsa300::check_station_list(TARSA_SOURCE_DIR "/fuzz/corpus/station_list/example.ini");
    EXPECT_EQ(report.total_stations, 3);
    // An ASSERT, because the loop below indexes three entries.
    ASSERT_EQ(report.stations.size(), 3u);
    struct Row {
        int station, input, output, baud;
        tarsa300::StationType type;
    };
    // Columns as in Row. The second row repeats the first one's 4 and 2 because they are carried;
    // the third has output 0, the analog default, not the carried 2.
    const Row rows[] = {{2, 4, 2, 3, tarsa300::StationType::general},
                        {3, 4, 2, 1, tarsa300::StationType::general},
                        {10, 16, 0, 2, tarsa300::StationType::analog}};
    for (size_t i = 0; i < 3; ++i) {
        const auto& s = report.stations[i];
        EXPECT_EQ(s.section, "station" + std::to_string(i));
        EXPECT_EQ(s.station, rows[i].station) << i;
        EXPECT_EQ(s.input_length, rows[i].input) << i;
        EXPECT_EQ(s.output_length, rows[i].output) << i;
        EXPECT_EQ(s.baud_code, rows[i].baud) << i;
        EXPECT_EQ(s.type, rows[i].type) << i;
    }
    EXPECT_EQ(report.stations[2].type_name, "analogModule");
}

// The comparison is of the whole list, so an extra finding fails as well. One slip can give two:
// StationNum in the wrong case is an error at its section and a warning at the key. A skipped
// station's other values can go unmentioned, as the baudrate 2m in the same case does.
TEST_F(StationListCheckTest, EachMistakeIsOneFindingOnItsLine) {
    for (const ListCase& c : kCases) {
        const StationListReport report = tarsa300::check_station_list(Write(c.name, c.text));
        EXPECT_EQ(Lines(report), c.findings) << c.name;
    }
}

TEST_F(StationListCheckTest, APathTheLoaderCannotReadIsOneFinding) {
    // A directory with a list's extension, so the name alone can't give it away.
    fs::create_directories(dir_ / "lists.ini");
    const std::string fifo = (dir_ / "fifo.ini").string();
    // Opening a FIFO to read normally blocks until a writer comes, and none does here: a check
    // that simply opened the path would hang instead of reporting.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct PathCase {
        std::string path;
        // The part between the path and the ending that the three messages share.
        std::string text;
    };
    const PathCase cases[] = {
        {(dir_ / "lists.ini").string(), " is a directory, not a station list"},
        {fifo, " is not a regular file"},
        {(dir_ / "none.ini").string(), ": No such file or directory"},
    };
    for (const PathCase& c : cases) {
        const StationListReport report = tarsa300::check_station_list(c.path);
        EXPECT_FALSE(report.readable) << c.path;
        EXPECT_TRUE(report.stations.empty()) << c.path;
        EXPECT_EQ(Lines(report), (std::vector<std::string>{"0 e " + c.path + c.text +
                                                           ": the loader configures nothing"}));
        // The report names a path only if it read a list there.
        EXPECT_EQ(report.path, fs::path());
    }
}

// The check keeps the lines it scans: a list that goes on past 1 MiB (comment lines
// here) is scanned up to there, said once, and its stations are still reported.
TEST_F(StationListCheckTest, AFileLongerThanAListCanNeedIsCheckedUpTo1MiB) {
    const std::string clean = kCases[0].text;
    std::string text = clean;
    // With its newline each comment line is 100 bytes, which keeps the arithmetic below simple.
    const std::string comment(99, ';');
    // 2097152 / 100 gives 20971 lines, so the file runs to about twice the bound.
    const size_t commentLines = (2u << 20) / (comment.size() + 1);
    for (size_t i = 0; i < commentLines; ++i) text += comment + "\n";
    const StationListReport report = tarsa300::check_station_list(Write("Long", text));
    EXPECT_TRUE(report.readable);
    // Both stations stand at the head of the file, well before the bound.
    EXPECT_EQ(report.stations.size(), 2u);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].severity, Severity::warning);
    EXPECT_EQ(report.findings[0].text, "the file goes on past 1 MiB: what follows is not checked");
    // The line the scan stopped at: the first whose end lies past 1 MiB.
    const size_t head = std::count(clean.begin(), clean.end(), '\n');
    // The comment lines that fit whole: the clean list is 249 bytes in 17 lines, so (1048576 -
    // 249) / 100 = 10483. The finding is due on the next line, 17 + 10483 + 1 = 10501.
    const size_t before = ((1u << 20) - clean.size()) / (comment.size() + 1);
    EXPECT_EQ(report.findings[0].line, static_cast<int>(head + before + 1));
}

TEST_F(StationListCheckTest, APathWithAStrayLastCharacterIsReadWithoutIt) {
    const fs::path list = Write("Clean", kCases[0].text);
    // A carriage return, as is left on a path taken from text with CRLF line ends.
    const std::string stray = list.string() + "\r";
    const StationListReport report = tarsa300::check_station_list(stray);
    EXPECT_TRUE(report.readable);
    // The path reported is the one actually read, not the one passed in.
    EXPECT_EQ(report.path, list);
    EXPECT_EQ(report.stations.size(), 2u);
    ASSERT_EQ(report.findings.size(), 1u);
    EXPECT_EQ(report.findings[0].severity, Severity::note);
    // Only this phrase is pinned; the rest of the note's wording may change.
    EXPECT_NE(report.findings[0].text.find("the path without its last character"),
              std::string::npos);
}

}  // namespace
