// tarsa as a user runs it: exit status, text and JSON output of the offline commands,
// and the card commands against a fake sysfs tree whose window is a regular file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "Tarsa300.hpp"
#include "ToolRunner.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes Slice(const nlohmann::json& block, size_t first, size_t count) {
    Bytes bytes;
    for (size_t i = first; i < first + count; ++i) bytes.push_back(block.at(i).get<uint8_t>());
    return bytes;
}

// ---- Command line conventions ----

TEST(ToolCommandLine, ExitStatusAndAbbreviations) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"codes"}, 0},
        {{"codes", "10"}, 0},               // one code
        {{"codes", "10", "11"}, 2},         // one at most
        {{"co"}, 0},                        // unique prefix
        {{"mo", "ty"}, 0},                  // modules types
        {{"c"}, 2},                         // check, cpu-stop or codes
        {{}, 2},                            // no command
        {{"frobnicate"}, 2},                // unknown command
        {{"io"}, 2},                        // io needs its sub-command
        {{"status", "16"}, 2},              // station out of range
        {{"status", "0x1G"}, 2},            // not a number
        {{"io", "set", "3", "4", "1"}, 2},  // word 4
        {{"modules", "build", "10012", "slot"}, 2},
        {{"modules", "build", "10012", "q3=1"}, 2},
        {{"--help"}, 0},
        {{"io", "watch", "--help"}, 0},
        {{"mo", "bu", "--help"}, 0},
    };
    for (const auto& c : cases) {
        const auto r = RunTool(c.args);
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        EXPECT_EQ(r.status, c.status) << line << "\n" << r.err;
    }
    EXPECT_NE(RunTool({"c"}).err.find("ambiguous: check, cpu-stop, codes"), std::string::npos);
}

TEST(ToolCommandLine, UsageErrorsGiveOneJsonDocumentToo) {
    const auto r = RunTool({"--json", "status", "16"});
    EXPECT_EQ(r.status, 2);
    const auto doc = r.Json();
    EXPECT_FALSE(doc["ok"].get<bool>());
    EXPECT_TRUE(doc.contains("usage_error"));
}

TEST(ToolCodes, EveryCodeWithNameAndMeaning) {
    const auto r = RunTool({"codes", "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = r.Json();
    EXPECT_EQ(doc["result"], 0);
    EXPECT_EQ(doc["result_name"], "TARSA_OK");
    std::map<int, std::string> names;
    for (const auto& c : doc["codes"]) names[c["code"].get<int>()] = c["name"];
    for (int code : {0, -1, -2, -4, -5, -6, 1, 2, 3, 4, 7, 10, 11, 16, 27, 31, 32})
        EXPECT_TRUE(names.count(code)) << code;
    EXPECT_EQ(names[16], "TARSA_ERR_STATION_REFUSED");
    EXPECT_EQ(names[-6], "TARSA_ERR_NO_WINDOW");
    // Each station code its own name; the C++ interface's codes too.
    EXPECT_EQ(names[11], "TARSA_ERR_STATION_11");
    EXPECT_EQ(names[22], "TARSA_ERR_STATION_22");
    EXPECT_EQ(names[40], "TARSA_ERR_CARD_HELD");
    EXPECT_EQ(names[41], "TARSA_ERR_READ_ONLY");
    // Codes no station error byte maps onto are not listed.
    EXPECT_FALSE(names.count(14));
    EXPECT_FALSE(names.count(23));
    // Every name is an enumerator that Tarsa300.h defines, and stands for its own code.
    std::ifstream headerFile(TARSA_PUBLIC_HEADER);
    ASSERT_TRUE(headerFile) << TARSA_PUBLIC_HEADER;
    const std::string header((std::istreambuf_iterator<char>(headerFile)),
                             std::istreambuf_iterator<char>());
    std::map<std::string, int> defined;
    const std::regex enumerator(R"((TARSA_\w+) = (-?\d+))");
    for (auto it = std::sregex_iterator(header.begin(), header.end(), enumerator);
         it != std::sregex_iterator(); ++it)
        defined[(*it)[1]] = std::stoi((*it)[2]);
    ASSERT_EQ(defined.at("TARSA_ERR_NO_WINDOW"), -6);
    for (const auto& [code, name] : names) {
        ASSERT_TRUE(defined.count(name)) << code << " " << name;
        EXPECT_EQ(defined.at(name), code) << name;
    }
    EXPECT_EQ(names[12], "TARSA_ERR_STATION_12");
}

// The bash completion offers every option a command's --help lists.
TEST(ToolCommandLine, BashCompletionOffersEveryOptionOfTheCommands) {
    const std::vector<std::vector<std::string>> commands = {
        {"up"}, {"io", "watch"}, {"io", "get"}, {"modules", "build"}, {"dump"}, {"run"}};
    for (const auto& command : commands) {
        std::vector<std::string> args = command;
        args.push_back("--help");
        const auto help = RunTool(args);
        ASSERT_EQ(help.status, 0);
        std::vector<std::string> options;
        std::istringstream lines(help.out);
        const std::regex option(R"(--[a-z][a-z-]*)");
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("  -", 0) != 0) continue;
            const std::string names = line.substr(0, line.find(' ', 2));
            for (auto it = std::sregex_iterator(names.begin(), names.end(), option);
                 it != std::sregex_iterator(); ++it)
                options.push_back(it->str());
        }
        // What bash offers after "tarsa COMMAND --".
        std::string words = "tarsa";
        for (const auto& w : command) words += " " + w;
        const std::string script = "source '" TARSA_COMPLETION_FILE "'; COMP_WORDS=(" + words +
                                   " --); COMP_CWORD=" + std::to_string(command.size() + 1) +
                                   "; _tarsa; printf '%s\\n' \"${COMPREPLY[@]}\"";
        FILE* pipe = popen(("bash -c \"$(cat <<'EOF'\n" + script + "\nEOF\n)\"").c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string offered;
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) offered += buffer;
        pclose(pipe);
        for (const auto& o : options)
            EXPECT_NE(offered.find(o + "\n"), std::string::npos) << words << " " << o << "\n"
                                                                 << offered;
    }
}

TEST(ToolCodes, OneCodeByNumberOrName) {
    struct Case {
        const char* word;
        int status;
        int code;  // of the one row listed
    };
    const Case cases[] = {
        {"7", 0, 7},
        {"0x0A", 0, 10},
        {"-6", 0, -6},
        {"TARSA_ERR_TIMEOUT", 0, 10},
        {"tarsa_err_station_refused", 0, 16},
        {"TARSA_ERR_STATION_24", 0, 24},
        {"14", 2, 0},                       // no station error byte gives it
        {"99", 2, 0},                       // not a code at all
        {"TARSA_ERR_STATION_FIRST", 2, 0},  // a range marker, not a code's name
        {"TIMEOUT", 2, 0},
    };
    for (const auto& c : cases) {
        const auto r = RunTool({"--json", "codes", c.word});
        ASSERT_EQ(r.status, c.status) << c.word << "\n" << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.word), std::string::npos) << r.err;
            continue;
        }
        const auto codes = r.Json()["codes"];
        ASSERT_EQ(codes.size(), 1u) << c.word;
        EXPECT_EQ(codes[0]["code"], c.code) << c.word;
    }
    const auto text = RunTool({"codes", "TARSA_ERR_TIMEOUT"});
    EXPECT_NE(text.out.find("time-out: the card never ready at bring-up"), std::string::npos)
        << text.out;
}

// ---- modules build: the block the library's builders make, field by field ----

TEST(ToolModulesBuild, FixedLayoutBlock) {
    const auto r = RunTool({"--json", "modules", "build", "10012", "slot=7"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = r.Json();
    const auto& block = doc["block"];
    ASSERT_EQ(block.size(), 240u);
    EXPECT_EQ(Slice(block, 0, 24),
              (Bytes{24, 1, 7, 0xC9, 0xBF, 0,    0,    0,    0,    0,    0,    0,
                     0,  0, 0, 4,    0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03, 0xF9, 0x03}));
    EXPECT_EQ(Slice(block, 24, 216), Bytes(216, 0));
    EXPECT_EQ(doc["input_bytes"], 1);
    EXPECT_EQ(doc["output_bytes"], 1);
    // The library's fields, by name, with their values.
    std::map<std::string, int> fields;
    for (const auto& f : doc["fields"]) fields[f["name"]] = f["value"];
    EXPECT_EQ(fields["moduleId, first byte"], 0xC9);
    EXPECT_EQ(fields["moduleId, second byte"], 0xBF);
    EXPECT_EQ(fields["fixed word 3 (0x03F9)"], 0x03F9);
    EXPECT_EQ(doc["builder"], "BuildIn1Out1Block");
    // The text view names the fields.
    const auto text = RunTool({"modules", "build", "10012", "slot=7"});
    EXPECT_NE(text.out.find("moduleId, second byte"), std::string::npos);
    EXPECT_NE(text.out.find("F9 03"), std::string::npos);
    EXPECT_NE(text.out.find("24..239"), std::string::npos);
    // -v: the library built the block itself; no card, no download.
    const auto verbose = RunTool({"-v", "--json", "modules", "build", "10012", "slot=7"});
    const auto calls = verbose.Json()["calls"];
    EXPECT_EQ(calls, nlohmann::json::array(
                         {"describe_block({station 0, slot 7, type 10012}) = 0 TARSA_OK"}))
        << calls.dump(1);
}

TEST(ToolModulesBuild, AnalogRecordsFromTheWorkedExamples) {
    struct Case {
        std::vector<std::string> args;
        size_t first;
        Bytes bytes;
    };
    const Case cases[] = {
        // 8 analog inputs: settings 2 and 1 give record bytes 14, 15 = 0x10, 0x02.
        {{"10013", "p0=2", "p1=1"}, 16 + 14, {0x10, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Channels 0 and 1 with (4, 0) and (4, 2): extra values 4 and 8 in record byte 24.
        {{"10013", "p2..3=4", "p10=0", "p11=2"}, 16 + 24, {0x48}},
        // 4 analog outputs, -10..10 V on channel 0, value -10: raw -27648.
        {{"10000", "p2=1", "p6=2", "p14=-10"}, 16 + 16, {0x19, 0, 0, 0, 0x94, 0x00}},
        // 2 analog outputs, 0..20 mA with -5: clamped to -3.519, raw -4864.
        {{"10026", "p2=2", "p4=0", "p8=-5"}, 16 + 20, {0xED, 0x00}},
        // Ai2: -10..10 V, limits 8 and 2 in either order.
        {{"10022", "p3=1", "p4=7", "p6=2", "p7=8"}, 16 + 20, {0x56, 0x66, 0x15, 0x99}},
        // Extended voltage/current record, entry 0 -10..10 V with both limit pairs.
        {{"10023", "p0=2", "p3=1", "p7=2", "p16=3", "p20=-5", "p21=8", "p22=20", "p23=-20"},
         16 + 23,
         {0x56, 0x66, 0xCA, 0x00, 0x7E, 0xFF, 0x81, 0x01}},
        // Thermocouple type K, limits clamped to its bounds.
        {{"10025", "p0=2", "p11=1", "p32=3", "p3=1", "p7=8", "p33=2", "p37=1", "p16=-300",
          "p17=2000", "p18=9999", "p19=-9999"},
         16 + 4,
         {0x81, 0x00, 0x81, 0x01, 0x03, 0x00, 0x0D, 0x08, 0x60}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--json", "modules", "build"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunTool(args);
        ASSERT_EQ(r.status, 0) << c.args[0] << "\n" << r.err;
        EXPECT_EQ(Slice(r.Json()["block"], c.first, c.bytes.size()), c.bytes) << c.args[0];
    }
}

TEST(ToolModulesBuild, ClampedParametersAreShown) {
    const auto r = RunTool({"--json", "modules", "build", "10000", "p2=1", "p6=2", "p14=12"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = r.Json();
    EXPECT_EQ(Slice(doc["block"], 36, 2), (Bytes{0x6C, 0x00}));
    ASSERT_EQ(doc["clamped"].size(), 1u);
    EXPECT_EQ(doc["clamped"][0]["index"], 14);
    EXPECT_EQ(doc["clamped"][0]["used"], 10.0);
}

TEST(ToolModulesBuild, BuilderFailuresExitOneWithTheCode) {
    struct Case {
        std::vector<std::string> args;
        int code;
    };
    const Case cases[] = {
        {{"10003"}, 1},          // no builder
        {{"9999"}, 1},           // not a module type
        {{"10013", "p0=3"}, 7},  // setting outside the table
        {{"10025", "p3=1", "p7=12"}, 7},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--json", "modules", "build"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = RunTool(args);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.Json()["result"], c.code) << c.args[0];
        EXPECT_NE(r.err.find("result " + std::to_string(c.code)), std::string::npos) << r.err;
    }
}

// ---- check: the station list offline ----

const char* const kExampleList =
    "[TotalStations]\nTotalNumbers = 3\n"
    "[station0]\nstationNum = 2\nstationType = generalIO\nbaudrate = 2M\ninputLength = 4\n"
    "outputLength = 2\n"
    "[station1]\nstationNum = 3\nstationType = HMI\nbaudrate = 1M\n"
    "[station2]\nstationNum = 0x0A\nstationType = analogModule\nbaudrate = 1.5M\n"
    "inputLength = 16\n";

// check exits 1 exactly when one of its findings is an error.
int Errors(const nlohmann::json& doc) {
    int errors = 0;
    for (const auto& f : doc["findings"]) errors += f["severity"] == "error";
    return errors;
}

TEST(ToolCheck, TheWorkedExampleConfiguresThreeStations) {
    TempDir dir;
    const auto file = dir.Write("list.ini", kExampleList);
    const auto r = RunTool({"--json", "check", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = r.Json();
    // No error; the two sections without both lengths are warnings, on their lines.
    EXPECT_EQ(Errors(doc), 0) << doc["findings"].dump(1);
    ASSERT_EQ(doc["findings"].size(), 2u) << doc["findings"].dump(1);
    EXPECT_EQ(doc["findings"][0]["line"], 9);
    EXPECT_EQ(doc["findings"][1]["line"], 13);
    struct Row {
        int station, in, out, control;
    };
    const Row expected[] = {{2, 4, 2, 6}, {3, 4, 2, 2}, {10, 16, 0, 4}};
    ASSERT_EQ(doc["configures"].size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = doc["configures"][i];
        EXPECT_EQ(c["station"], expected[i].station);
        EXPECT_EQ(c["input_length"], expected[i].in);
        EXPECT_EQ(c["output_length"], expected[i].out);
        EXPECT_EQ(c["control"], expected[i].control);
    }
    EXPECT_EQ(doc["configures"][2]["type"], "analogModule");
    EXPECT_EQ(doc["configures"][0]["line"], 3);  // the line of [station0]
    EXPECT_TRUE(doc["readable"].get<bool>());
    EXPECT_EQ(doc["total_numbers"], 3);
}

// The complete example of tarsa300-stations(5), as the page shows it, is read as the
// page's table says: control bits baud code x 2, as the loader passes them.
TEST(ToolCheck, TheStationsManPageExampleLoadsAsItsTableSays) {
    std::ifstream page(TARSA_MAN_DIR "/tarsa300-stations.5");
    ASSERT_TRUE(page) << TARSA_MAN_DIR;
    std::string line, example;
    bool inExample = false, inText = false;
    while (std::getline(page, line)) {
        if (line == ".SH EXAMPLE")
            inExample = true;
        else if (inExample && line == ".nf")
            inText = true;
        else if (inText && line == ".fi")
            break;
        else if (inText)
            example += line + "\n";
    }
    ASSERT_NE(example.find("[TotalStations]"), std::string::npos) << example;
    ASSERT_EQ(example.find('\\'), std::string::npos) << "roff escapes in the example";
    TempDir dir;
    const auto r = RunTool({"--json", "check", dir.Write("stations.ini", example)});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = r.Json();
    EXPECT_EQ(Errors(doc), 0) << doc["findings"].dump(1);
    struct Row {
        int station, in, out, controlByte;
    };
    const Row expected[] = {{2, 4, 2, 6}, {3, 4, 2, 2}, {10, 16, 0, 4}};
    ASSERT_EQ(doc["configures"].size(), 3u) << doc.dump();
    for (size_t i = 0; i < 3; ++i) {
        const auto& c = doc["configures"][i];
        EXPECT_EQ(c["station"], expected[i].station);
        EXPECT_EQ(c["input_length"], expected[i].in);
        EXPECT_EQ(c["output_length"], expected[i].out);
        EXPECT_EQ(c["control"], expected[i].controlByte);
    }
}

TEST(ToolCheck, FindingsCarryTheirLineNumbers) {
    TempDir dir;
    const auto file = dir.Write("list.ini",
                                "[TotalStations]\n"          // 1
                                "TotalNumbers = 5\n"         // 2
                                "[station0]\n"               // 3
                                "stationNum = 2\n"           // 4
                                "stationType = generalIO\n"  // 5
                                "baudrate = 2m\n"            // 6: lower case
                                "[station1]\n"               // 7
                                "stationNum = 258\n"         // 8: low 8 bits, station 2
                                "stationType = HMI\n"        // 9
                                "baudrate = 1M\n"            // 10
                                "inputLength = 300\n"        // 11: above the area
                                "[station2]\n"               // 12: no stationNum
                                "stationType = HMI\n"        // 13
                                "baudrate = 1M\n"            // 14
                                "[station3]\n"               // 15
                                "stationNum = 16\n"          // 16: above 15
                                "stationType = HMI\n"        // 17
                                "baudrate = 1M\n"            // 18
                                "[station4]\n"               // 19
                                "stationNum = 2\n"           // 20: station 2 again
                                "stationType = IO\n"         // 21: unknown type
                                "baudrate = 1M\n");          // 22
    const auto r = RunTool({"--json", "check", file});
    EXPECT_EQ(r.status, 1);
    const auto doc = r.Json();
    // The library's findings: each on its line, the sections the loader skips as
    // errors, each naming what it is about (a line may have several).
    const std::tuple<int, bool, std::string> expected[] = {
        {6, true, "\"2m\""},      {8, false, "258"}, {11, false, "300"},
        {12, true, "stationNum"}, {16, true, "16"},  {21, true, "\"IO\""},
    };
    for (const auto& [line, error, text] : expected) {
        bool found = false;
        for (const auto& f : doc["findings"])
            found |= f["line"] == line && (f["severity"] == "error") == error &&
                     f["text"].get<std::string>().find(text) != std::string::npos;
        EXPECT_TRUE(found) << line << " " << text << "\n" << doc["findings"].dump(1);
    }
    EXPECT_EQ(doc["errors"], Errors(doc));
    EXPECT_GE(Errors(doc), 4);
    // The text output gives each finding as FILE:LINE: SEVERITY: TEXT.
    const auto text = RunTool({"check", file});
    EXPECT_NE(text.err.find("error"), std::string::npos) << text.err;
    EXPECT_NE(text.out.find(file + ":21: error: "), std::string::npos) << text.out;
    // Only station1 reaches the loader: station 2 with the 300 input bytes it passes on
    // (of which the window keeps the low byte, 44).
    ASSERT_EQ(doc["configures"].size(), 1u);
    EXPECT_EQ(doc["configures"][0]["station"], 2);
    EXPECT_EQ(doc["configures"][0]["input_length"], 300);
}

TEST(ToolCheck, ASkippedSectionOfAKnownTypeStillPassesItsLengthsOn) {
    TempDir dir;
    const auto file = dir.Write("list.ini",
                                "[TotalStations]\nTotalNumbers = 4\n"
                                "[station0]\nstationType = HMI\nbaudrate = 1M\n"
                                "inputLength = 10\noutputLength = 6\n"  // no stationNum
                                "[station1]\nstationNum = 3\nstationType = HMI\nbaudrate = 1M\n"
                                "[station2]\nstationNum = 4\nstationType = IO\n"
                                "inputLength = 20\n"  // unknown type: passes nothing on
                                "[station3]\nstationNum = 5\nstationType = HMI\nbaudrate = 2M\n");
    const auto r = RunTool({"--json", "check", file});
    EXPECT_EQ(r.status, 1);
    const auto doc = r.Json();
    ASSERT_EQ(doc["configures"].size(), 2u);
    for (const auto& c : doc["configures"]) {
        EXPECT_EQ(c["input_length"], 10) << c.dump();
        EXPECT_EQ(c["output_length"], 6) << c.dump();
    }
    EXPECT_EQ(doc["configures"][1]["station"], 5);
    EXPECT_EQ(Errors(doc), 2) << doc["findings"].dump(1);
}

// A path that is no station list is one finding, about the file as a whole.
TEST(ToolCheck, ADirectoryOrAMissingFileIsOneFinding) {
    TempDir dir;
    for (const std::string& path : {dir.path(), dir.path() + "/missing.ini"}) {
        const auto r = RunTool({"--json", "check", path});
        EXPECT_EQ(r.status, 1) << path;
        const auto doc = r.Json();
        ASSERT_EQ(doc["findings"].size(), 1u) << doc["findings"].dump(1);
        EXPECT_EQ(doc["findings"][0]["line"], 0);
        EXPECT_EQ(doc["findings"][0]["severity"], "error");
        EXPECT_FALSE(doc["readable"].get<bool>());
        EXPECT_TRUE(doc["configures"].empty());
    }
}

TEST(ToolCheck, CountAboveSixteenAndDuplicates) {
    TempDir dir;
    std::string text = "[TotalStations]\nTotalNumbers = 17\n";
    for (int i = 0; i < 17; ++i)
        text += "[station" + std::to_string(i) + "]\nstationNum = " + std::to_string(i % 16) +
                "\nstationType = HMI\nbaudrate = 1M\n";
    const auto r = RunTool({"--json", "check", dir.Write("list.ini", text)});
    const auto doc = r.Json();
    EXPECT_EQ(r.status, Errors(doc) > 0 ? 1 : 0);
    // TotalNumbers (line 2) above 16, and [station16] (line 67), which is not read.
    bool above = false, notRead = false;
    for (const auto& f : doc["findings"]) {
        const std::string t = f["text"];
        above |= f["line"] == 2 && t.find("17") != std::string::npos;
        notRead |= f["line"] == 67 && t.find("station16") != std::string::npos;
    }
    EXPECT_TRUE(above) << doc["findings"].dump(1);
    EXPECT_TRUE(notRead) << doc["findings"].dump(1);
    EXPECT_EQ(doc["configures"].size(), 16u);
}

// ---- the card commands on a fake sysfs tree ----

class ToolOnFakeCard : public ::testing::Test {
  protected:
    void SetUp() override {
        tree.AddCard("0000:03:00.0", 0x1535);
        // Station 3: answering, enabled at 2 Mbit/s, 4 in and 2 out, input words set.
        tree.Poke(3 * 512 + 0, {0xA5, 0x00, 0x01, 0x80, 0x34, 0x12, 0xFF, 0xFF});
        tree.Poke(3 * 512 + 255, {0x00});
        tree.Poke(3 * 512 + 509, {0x07, 0x02, 0x04});
        // Every other station does not answer.
        for (uint32_t s = 0; s < 16; ++s)
            if (s != 3) tree.Poke(s * 512 + 255, {0x02});
        tree.Poke(0x2000, {1});  // card ready
    }
    ToolResult Tool(std::vector<std::string> args) { return RunTool(args, tree.Env()); }
    FakeCardTree tree;
};

TEST_F(ToolOnFakeCard, ReadOnlyCommandsDecodeAndChangeNothing) {
    const auto before = tree.Window();
    const auto stations = Tool({"--json", "stations"});
    ASSERT_EQ(stations.status, 0) << stations.err;
    const auto all = stations.Json();
    const auto& st3 = all["stations"][3];
    EXPECT_TRUE(st3["answers"].get<bool>());
    EXPECT_TRUE(st3["enabled"].get<bool>());
    EXPECT_EQ(st3["baud"], "2M");
    EXPECT_EQ(st3["input_length"], 4);
    EXPECT_EQ(st3["output_length"], 2);
    EXPECT_FALSE(all["stations"][4]["answers"].get<bool>());

    const auto get = Tool({"--json", "io", "get", "3"});
    ASSERT_EQ(get.status, 0) << get.err;
    std::vector<int> words;
    const auto got = get.Json();
    for (const auto& w : got["words"]) words.push_back(w["value"]);
    EXPECT_EQ(words, (std::vector<int>{0x00A5, 0x8001, 0x1234, 0xFFFF}));

    EXPECT_EQ(Tool({"--json", "io", "get", "3", "2"}).Json()["words"][0]["value"], 0x1234);
    EXPECT_EQ(Tool({"--json", "io", "bit", "3", "31"}).Json()["value"], 1);  // word 1 bit 15
    EXPECT_EQ(Tool({"--json", "io", "bit", "3", "17"}).Json()["value"], 0);
    EXPECT_EQ(Tool({"--json", "io", "ai", "3", "2"}).Json()["value"], 0x1234);
    EXPECT_EQ(Tool({"--json", "status", "3"}).Json()["status"], 0);
    EXPECT_EQ(Tool({"--json", "status", "4"}).Json()["status"], 2);
    const auto dump = Tool({"--json", "dump", "--station", "3", "--raw"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_EQ(dump.Json()["offset"], 3 * 512);
    EXPECT_EQ(dump.Json()["bytes"][509], 0x07);
    const auto annotated = Tool({"dump"});
    EXPECT_NE(annotated.out.find("card ready register (2000) 0x01 ready"), std::string::npos);
    EXPECT_NE(annotated.out.find("station 3  (window 0600..07FF)  control 07: enabled, 2M baud"),
              std::string::npos)
        << annotated.out;
    const auto watch = Tool({"--json", "io", "watch", "3", "--interval", "1", "--count", "3"});
    ASSERT_EQ(watch.status, 0) << watch.err;
    const auto records = watch.JsonLines();
    // The first sample of each input word and of the flag byte, then the statistics.
    ASSERT_EQ(records.size(), 6u) << watch.out;
    EXPECT_EQ(records.back()["samples"], 3);
    EXPECT_EQ(records.back()["change_count"], 0);

    EXPECT_EQ(tree.Window(), before);
}

TEST_F(ToolOnFakeCard, VerboseListsTheLibraryCalls) {
    const auto r = Tool({"-v", "--json", "io", "get", "3", "1"});
    ASSERT_EQ(r.status, 0);
    const auto calls = r.Json()["calls"];
    ASSERT_GE(calls.size(), 2u);
    // A reading command opens the card read-only, without a bring-up.
    EXPECT_EQ(calls[0],
              "Card::open({pci_address \"\", bring_up false, read_only true}) -> 0000:03:00.0 = 0 "
              "TARSA_OK");
    EXPECT_EQ(calls[1], "input_word(3, 1) -> 0x8001 = 0 TARSA_OK");
    EXPECT_NE(r.err.find("input_word(3, 1) -> 0x8001 = 0 TARSA_OK"), std::string::npos);
}

TEST_F(ToolOnFakeCard, OutputWritesReachTheWindow) {
    ASSERT_EQ(Tool({"io", "set", "2", "1", "0x00F0"}).status, 0);
    EXPECT_EQ(tree.Byte(1282), 0xF0);
    EXPECT_EQ(tree.Byte(1283), 0x00);
    // A bit write in a new process keeps the word's other bits.
    ASSERT_EQ(Tool({"io", "bit", "2", "16", "1"}).status, 0);
    EXPECT_EQ(tree.Byte(1282), 0xF1);
    ASSERT_EQ(Tool({"io", "bit", "2", "20", "0"}).status, 0);
    EXPECT_EQ(tree.Byte(1282), 0xE1);
    ASSERT_EQ(Tool({"io", "ao", "2", "5", "-2"}).status, 0);
    EXPECT_EQ(tree.Byte(2 * 512 + 256 + 10), 0xFE);
    EXPECT_EQ(tree.Byte(2 * 512 + 256 + 11), 0xFF);
    tree.Poke(3 * 512 + 500, {0xF0});
    ASSERT_EQ(Tool({"cpu-stop", "3"}).status, 0);
    EXPECT_EQ(tree.Byte(3 * 512 + 500), 0xF3);
}

TEST_F(ToolOnFakeCard, ScriptsRunInOneProcessAndStopAtTheFailingLine) {
    TempDir dir;
    const auto script = dir.Write("s.tarsa",
                                  "# outputs of station 2\n"
                                  "io set 2 0 0x1100   # word 0\n"
                                  "io bit 2 0 1\n"
                                  "status 16\n"
                                  "io set 2 1 0x2222\n");
    auto r = Tool({"run", script});
    EXPECT_EQ(r.status, 2);  // the usage error of line 4
    EXPECT_NE(r.err.find(script + ":4: failed"), std::string::npos) << r.err;
    EXPECT_EQ(tree.Byte(1024 + 256), 0x01);
    EXPECT_EQ(tree.Byte(1024 + 257), 0x11);
    EXPECT_EQ(tree.Byte(1024 + 258), 0x00);  // line 5 not run
    r = Tool({"--json", "run", "--keep-going", script});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.Json()["lines"].size(), 4u);
    EXPECT_EQ(tree.Byte(1024 + 258), 0x22);
}

TEST_F(ToolOnFakeCard, UpTestsEveryStationAndLoadConfiguresTheAnsweringOnes) {
    const auto up = Tool({"--json", "up"});
    ASSERT_EQ(up.status, 0) << up.err;
    const auto doc = up.Json();
    EXPECT_EQ(doc["present_count"], 1);
    EXPECT_TRUE(doc["stations"][3]["present"].get<bool>());
    EXPECT_EQ(tree.Byte(0x2002), 0xAA);
    EXPECT_EQ(tree.Byte(3 * 512 + 509) & 1, 0);  // disabled after the bring-up
    EXPECT_EQ(tree.Byte(3 * 512 + 511), 0);

    TempDir dir;
    const auto list = dir.Write(
        "list.ini",
        "[TotalStations]\nTotalNumbers = 2\n"
        "[station0]\nstationNum = 3\nstationType = HMI\nbaudrate = 1.5M\ninputLength = 8\n"
        "outputLength = 4\n"
        "[station1]\nstationNum = 5\nstationType = HMI\nbaudrate = 1M\n");
    const auto load = Tool({"--json", "load", list});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(tree.Byte(3 * 512 + 509), 0x05);  // 1.5M, enabled
    EXPECT_EQ(tree.Byte(3 * 512 + 510), 4);
    EXPECT_EQ(tree.Byte(3 * 512 + 511), 8);
    EXPECT_EQ(tree.Byte(5 * 512 + 509) & 1, 0);  // not present: skipped
}

// ---- what a write says about the station it went to ----

bool Holds(const nlohmann::json& list, const std::string& text) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// The library's presence test of the station ran (enabled for 4 ms, then disabled).
bool RanPresenceTest(const nlohmann::json& calls, int station) {
    const std::string call = "test_presence(" + std::to_string(station) + ")";
    for (const auto& c : calls)
        if (c.get<std::string>().rfind(call, 0) == 0) return true;
    return false;
}

TEST_F(ToolOnFakeCard, AWriteToAStationThatDoesNotAnswerWarnsAndStillWrites) {
    // Station 2: disabled, no lengths, flag 0x02. With nothing to exchange the tool runs
    // the bring-up's presence test on it, which leaves its control byte as it was.
    struct Case {
        std::vector<std::string> args;
        uint32_t offset;
        Bytes bytes;
    };
    const Case cases[] = {
        {{"io", "set", "2", "1", "0x1234"}, 2 * 512 + 258, {0x34, 0x12}},
        {{"io", "bit", "2", "16", "1"}, 2 * 512 + 258, {0x35, 0x12}},  // word 1, bit 0
        {{"io", "ao", "2", "5", "-2"}, 2 * 512 + 266, {0xFE, 0xFF}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"-v", "--json"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const std::string name = "io " + c.args[1];
        const auto r = Tool(args);
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
        const auto doc = r.Json();  // stdout is the document alone
        EXPECT_TRUE(Holds(doc["warnings"], "station 2 does not answer; written anyway"))
            << doc["warnings"].dump();
        EXPECT_NE(r.err.find("tarsa " + name +
                             ": warning: station 2 does not answer; written "
                             "anyway"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(doc["presence"]["told_by"], "presence test") << name;
        EXPECT_EQ(doc["presence"]["flag"], 0x02) << name;
        EXPECT_TRUE(RanPresenceTest(doc["calls"], 2)) << name;
        const auto window = tree.Window();
        EXPECT_EQ(Bytes(window.begin() + c.offset, window.begin() + c.offset + 2), c.bytes) << name;
        EXPECT_EQ(tree.Byte(2 * 512 + 509), 0x00) << name;
    }
    // Without --json the warnings are on stderr only.
    const auto text = Tool({"io", "set", "2", "0", "1"});
    EXPECT_EQ(text.status, 0);
    EXPECT_EQ(text.out.find("warning"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("station 2 does not answer; written anyway"), std::string::npos);
}

TEST_F(ToolOnFakeCard, WhatTellsWhetherTheWrittenStationAnswers) {
    // Station 5: disabled with lengths set (enabling it would start an exchange).
    tree.Poke(5 * 512 + 509, {0x04, 2, 2});
    struct Case {
        const char* station;
        uint8_t flag;  // poked into the station's flag byte first
        bool answers;
        const char* toldBy;
        bool tested;  // the presence test ran
    };
    const Case cases[] = {
        {"3", 0x00, true, "flag byte", false},   // enabled: the card polls it now
        {"3", 0x02, false, "flag byte", false},  // enabled, and has stopped answering
        {"5", 0x02, false, "flag byte of a disabled station", false},
        {"2", 0x02, false, "presence test", true},
    };
    for (const auto& c : cases) {
        const uint32_t s = static_cast<uint32_t>(std::stoi(c.station));
        tree.Poke(s * 512 + 255, {c.flag});
        const auto r = Tool({"-v", "--json", "io", "set", c.station, "0", "1"});
        ASSERT_EQ(r.status, 0) << c.station << r.err;
        const auto doc = r.Json();
        EXPECT_EQ(doc["presence"]["answers"], c.answers) << c.station;
        EXPECT_EQ(doc["presence"]["told_by"], c.toldBy) << c.station;
        EXPECT_EQ(RanPresenceTest(doc["calls"], static_cast<int>(s)), c.tested) << c.station;
        const std::string warning =
            "station " + std::string(c.station) + " does not answer; written anyway";
        EXPECT_EQ(Holds(doc["warnings"], warning), !c.answers) << doc["warnings"].dump();
    }
    EXPECT_EQ(tree.Byte(5 * 512 + 509), 0x04);  // left disabled
}

// In one process after up, the bring-up's presence tells for a disabled station: no
// new test.
TEST_F(ToolOnFakeCard, WithinAScriptTheBringUpTells) {
    TempDir dir;
    const auto script = dir.Write("s.tarsa", "up\nio set 2 0 1\nio set 3 0 1\n");
    const auto r = Tool({"-v", "--json", "run", script});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.Json()["lines"];
    ASSERT_EQ(lines.size(), 3u);
    const auto& two = lines[1]["output"];
    EXPECT_EQ(two["presence"]["told_by"], "bring-up");
    EXPECT_TRUE(Holds(two["warnings"], "station 2 does not answer; written anyway"));
    EXPECT_FALSE(RanPresenceTest(two["calls"], 2)) << two["calls"].dump(1);
    // Station 3 answered the bring-up, which left it disabled: said, but not as silent.
    const auto& three = lines[2]["output"];
    EXPECT_TRUE(three["presence"]["answers"].get<bool>());
    ASSERT_EQ(three["warnings"].size(), 1u) << three["warnings"].dump();
    EXPECT_NE(three["warnings"][0].get<std::string>().find("station 3 is disabled"),
              std::string::npos);
}

TEST_F(ToolOnFakeCard, IoSetAndBitReadTheWindowBack) {
    const auto r = Tool({"-v", "--json", "io", "set", "3", "1", "0x00F0"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto doc = r.Json();
    EXPECT_EQ(doc["read_back"], 0x00F0);
    EXPECT_TRUE(doc["warnings"].empty()) << doc["warnings"].dump();
    // The read-back is a read of the window after the write, not the value repeated.
    const auto& calls = doc["calls"];
    const auto write =
        std::find(calls.begin(), calls.end(), "set_output_word(3, 1, 0x00F0) = 0 TARSA_OK");
    const auto read =
        std::find(calls.begin(), calls.end(), "read_station_area(3, 258, 2 bytes) = 0 TARSA_OK");
    ASSERT_NE(write, calls.end()) << calls.dump(1);
    ASSERT_NE(read, calls.end()) << calls.dump(1);
    EXPECT_LT(write - calls.begin(), read - calls.begin());
    EXPECT_NE(Tool({"io", "set", "3", "1", "0x00F1"})
                  .out.find("station 3 output word 1 = 0x00F1, the window holds 0x00F1"),
              std::string::npos);
    // A bit from the library's output shadow (filled by the line before): the word the
    // window then holds.
    TempDir dir;
    const auto script = dir.Write("s.tarsa", "io set 3 0 0x000F\nio bit 3 4 1\n");
    const auto run = Tool({"--json", "run", script});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.Json()["lines"][1]["output"]["read_back"], 0x001F);
    EXPECT_EQ(tree.Byte(3 * 512 + 256), 0x1F);
}

TEST_F(ToolOnFakeCard, UpWritesAStarterListThatCheckPassesAndLoadLoads) {
    TempDir dir;
    const std::string list = dir.path() + "/found.ini";
    const auto up = Tool({"--json", "up", "--write-list", list});
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(up.Json()["list_file"], list);
    std::ifstream in(list);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Station 3 ran at 2 Mbit/s with 4 input and 2 output bytes before the bring-up.
    for (const char* expected :
         {"[TotalStations]", "TotalNumbers = 1", "[station0]", "stationNum = 3",
          "stationType = generalIO", "baudrate = 2M", "inputLength = 4", "outputLength = 2"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected;
    // The loader takes a line with "[" for a section and one with "=" for a key.
    for (const auto& line : lines) {
        if (!line.empty() && line[0] == ';') {
            EXPECT_EQ(line.find_first_of("[="), std::string::npos) << line;
        }
    }

    const auto check = Tool({"--json", "check", list});
    ASSERT_EQ(check.status, 0) << check.err;
    EXPECT_TRUE(check.Json()["findings"].empty()) << check.Json()["findings"].dump();
    const auto load = Tool({"load", list});
    ASSERT_EQ(load.status, 0) << load.err;
    EXPECT_EQ(tree.Byte(3 * 512 + 509), 0x07);  // 2M, enabled
    EXPECT_EQ(tree.Byte(3 * 512 + 510), 2);
    EXPECT_EQ(tree.Byte(3 * 512 + 511), 4);
}

TEST_F(ToolOnFakeCard, WatchSeveralStationsAsJsonLinesAndCsv) {
    tree.Poke(3 * 512 + 256, {0x11, 0x00, 0x22, 0x00, 0x33, 0x00, 0x44, 0x00});
    const auto r =
        Tool({"--json", "io", "watch", "3", "2", "--outputs", "--interval", "1", "--count", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto records = r.JsonLines();
    // The first sample: 4 inputs, 4 outputs and the flag of each station; the values
    // do not change; then the statistics.
    ASSERT_EQ(records.size(), 19u) << r.out;
    std::map<std::tuple<int, std::string, int>, nlohmann::json> first;
    for (size_t i = 0; i + 1 < records.size(); ++i) {
        const auto& j = records[i];
        first[{j["station"].get<int>(), j["kind"].get<std::string>(), j.value("word", -1)}] = j;
    }
    EXPECT_EQ((first[{3, "input", 1}]["value"]), 0x8001);
    EXPECT_EQ((first[{3, "output", 3}]["value"]), 0x0044);
    EXPECT_EQ((first[{3, "flag", -1}]["event"]), "answers");
    EXPECT_EQ((first[{2, "flag", -1}]["value"]), 0x02);
    EXPECT_EQ((first[{2, "flag", -1}]["event"]), "does not answer");
    const auto& summary = records.back();
    EXPECT_EQ(summary["command"], "io watch");
    EXPECT_EQ(summary["samples"], 2);
    EXPECT_EQ(summary["change_count"], 0);
    ASSERT_EQ(summary["stations"].size(), 2u);
    EXPECT_EQ(summary["stations"][0]["station"], 3);
    EXPECT_TRUE(summary["stations"][0]["answers"].get<bool>());
    EXPECT_FALSE(summary["stations"][1]["answers"].get<bool>());

    const auto csv =
        Tool({"io", "watch", "3", "2", "--outputs", "--csv", "--interval", "1", "--count", "2"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::vector<std::string> rows;
    std::istringstream in(csv.out);
    for (std::string line; std::getline(in, line);) rows.push_back(line);
    ASSERT_EQ(rows.size(), 5u) << csv.out;  // the header, two stations by two samples
    EXPECT_EQ(rows[0], "time_ms,station,in0,in1,in2,in3,out0,out1,out2,out3,flag,answers");
    auto fields = [](const std::string& row) { return row.substr(row.find(',') + 1); };
    EXPECT_EQ(fields(rows[1]), "3,165,32769,4660,65535,17,34,51,68,0,1");
    EXPECT_EQ(fields(rows[2]), "2,0,0,0,0,0,0,0,0,2,0");
    EXPECT_EQ(fields(rows[3]), fields(rows[1]));
    EXPECT_NE(csv.err.find("2 samples"), std::string::npos) << csv.err;
    EXPECT_EQ(Tool({"--json", "io", "watch", "3", "--csv", "--count", "1"}).status, 2);
    EXPECT_EQ(Tool({"io", "watch", "3", "3", "--count", "1"}).status, 2);
}

// The card drops a station while the watch runs: its flag record is marked, and the
// statistics and a warning say so. Ctrl-C ends the watch.
TEST_F(ToolOnFakeCard, WatchMarksAStationThatStopsAnswering) {
    ToolProcess watch({"--json", "io", "watch", "3", "--interval", "1"}, tree.Env());
    std::string line;
    bool sawFlag = false;
    while (!sawFlag && watch.ReadLine(line))
        sawFlag = nlohmann::json::parse(line)["kind"] == "flag";
    ASSERT_TRUE(sawFlag);
    tree.Poke(3 * 512 + 255, {0x02});
    nlohmann::json marked;
    while (marked.is_null() && watch.ReadLine(line)) {
        const auto j = nlohmann::json::parse(line);
        if (j.value("event", "") == "stops answering") marked = j;
    }
    ASSERT_FALSE(marked.is_null());
    EXPECT_EQ(marked["station"], 3);
    EXPECT_EQ(marked["previous"], 0x00);
    EXPECT_EQ(marked["value"], 0x02);
    EXPECT_FALSE(marked["answers"].get<bool>());
    watch.Interrupt();
    const auto r = watch.Finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto summary = r.JsonLines().back();
    EXPECT_EQ(summary["stations"][0]["stopped_answering"], 1);
    EXPECT_FALSE(summary["stations"][0]["answers"].get<bool>());
    ASSERT_EQ(summary["warnings"].size(), 1u);
    EXPECT_EQ(
        summary["warnings"][0].get<std::string>().rfind("station 3 does not answer since ", 0), 0u);
    EXPECT_NE(r.err.find("tarsa io watch: warning: station 3 does not answer since"),
              std::string::npos)
        << r.err;
}

TEST_F(ToolOnFakeCard, ACardThatNeverGetsReady) {
    tree.Poke(0x2000, {0});
    const auto r = Tool({"--json", "up"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Json()["result"], 10);
    EXPECT_EQ(r.Json()["result_name"], "TARSA_ERR_TIMEOUT");
    EXPECT_NE(r.err.find("result 10 TARSA_ERR_TIMEOUT"), std::string::npos);
}

// tarsa list shows find_cards as it is: the library's order, why a function cannot be
// opened, the bound driver, ids in hex.
TEST(ToolList, TheLibrarysListingWithReasonsAndDrivers) {
    FakeCardTree tree;
    tree.AddCard("0000:01:00.0", 0x1536);
    tree.AddCard("0000:02:00.0", 0x1535);
    tree.AddCard("0000:04:00.0", 0x1535, 0x2000);  // the resource file is shorter than its BAR
    tree.AddCard("0000:05:00.0", 0x1535);
    const fs::path devices = fs::path(tree.root()) / "devices";
    fs::create_directory_symlink("../../../bus/pci/drivers/vfio-pci",
                                 devices / "0000:05:00.0" / "driver");
    const auto r = RunTool({"--json", "list"}, tree.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto cards = r.Json()["cards"];
    ASSERT_EQ(cards.size(), 4u) << cards.dump(1);
    // 0x1535 first, in name order, then 0x1536: the order the C open tries them.
    const char* order[] = {"0000:02:00.0", "0000:04:00.0", "0000:05:00.0", "0000:01:00.0"};
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(cards[i]["address"], order[i]);
    EXPECT_TRUE(cards[0]["default"].get<bool>());
    EXPECT_TRUE(cards[0]["usable"].get<bool>());
    EXPECT_EQ(cards[0]["vendor"], "0x11D4");
    EXPECT_EQ(cards[0]["device"], "0x1535");
    EXPECT_EQ(cards[0]["window_size"], 16384);
    EXPECT_TRUE(cards[0]["driver"].is_null());
    EXPECT_TRUE(cards[0]["held_by"].is_null());
    EXPECT_FALSE(cards[1]["usable"].get<bool>());
    EXPECT_FALSE(cards[1]["default"].get<bool>());
    EXPECT_NE(cards[1]["reason"].get<std::string>().find("resource0"), std::string::npos)
        << cards[1].dump();
    EXPECT_EQ(cards[2]["driver"], "vfio-pci");
    EXPECT_EQ(cards[0]["access"], "sysfs");
    EXPECT_TRUE(cards[0]["vfio_group"].is_null());
    // Bound to vfio-pci, so mapped through VFIO; without an IOMMU group it cannot be.
    EXPECT_EQ(cards[2]["access"], "vfio");
    EXPECT_TRUE(cards[2]["vfio_group"].is_null());
    EXPECT_FALSE(cards[2]["usable"].get<bool>());
    EXPECT_NE(cards[2]["reason"].get<std::string>().find("has no IOMMU group"), std::string::npos)
        << cards[2].dump();
    EXPECT_EQ(cards[3]["device"], "0x1536");
    const auto text = RunTool({"list"}, tree.Env());
    EXPECT_NE(text.out.find("0000:02:00.0 *"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("vfio-pci"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("no: " + cards[1]["reason"].get<std::string>()), std::string::npos)
        << text.out;

    TempDir empty;
    const auto none = RunTool({"status", "0"}, {{"TARSA300_SYSFS_ROOT", empty.path()}});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no Tarsa300 card"), std::string::npos);
    EXPECT_NE(none.err.find("TARSA_ERR_NO_WINDOW"), std::string::npos);
}

// tarsa bind: --vfio or --unbind, never both or neither (usage errors, 2); a refusal of
// the library is a run-time error (1) with its text; the path column of tarsa list.
TEST(ToolBind, UsageAndRefusals) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1535);
    for (const std::vector<std::string>& usage :
         {std::vector<std::string>{"bind", "0000:03:00.0"},
          std::vector<std::string>{"bind", "0000:03:00.0", "--vfio", "--unbind"},
          std::vector<std::string>{"bind", "--vfio"}}) {
        const auto r = RunTool(usage, tree.Env());
        EXPECT_EQ(r.status, 2) << r.err;
    }
    const auto noGroup = RunTool({"--json", "bind", "0000:03:00.0", "--vfio"}, tree.Env());
    EXPECT_EQ(noGroup.status, 1);
    EXPECT_EQ(noGroup.Json()["result"], -6);
    EXPECT_NE(noGroup.err.find("0000:03:00.0 has no IOMMU group, so vfio-pci cannot take it: "
                               "the IOMMU is off"),
              std::string::npos)
        << noGroup.err;
    const auto bad = RunTool({"bind", "03:00.0/../..", "--vfio"}, tree.Env());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a PCI address"), std::string::npos) << bad.err;

    const fs::path function = fs::path(tree.root()) / "devices/0000:03:00.0";
    fs::create_directory_symlink("../../../bus/pci/drivers/vfio-pci", function / "driver");
    fs::create_directory_symlink("../../../kernel/iommu_groups/12", function / "iommu_group");
    const auto listed = RunTool({"list"}, tree.Env());
    EXPECT_NE(listed.out.find("vfio 12"), std::string::npos) << listed.out;
    const auto json = RunTool({"--json", "list"}, tree.Env());
    EXPECT_EQ(json.Json()["cards"][0]["access"], "vfio");
    EXPECT_EQ(json.Json()["cards"][0]["vfio_group"], 12);
}

// A user who may not open the window is told so, with the file, not "no card" (as a
// user outside the group the udev rule names).
TEST(ToolList, PermissionDeniedNamesTheFile) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1535);
    const fs::path resource = fs::path(tree.root()) / "devices/0000:03:00.0/resource0";
    // Everyone may read the tree; only its owner may write the window.
    for (fs::path p = resource.parent_path(); p != fs::path(tree.root()).parent_path();
         p = p.parent_path())
        fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(resource, fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::others_read);
    const uid_t other = geteuid() == 0 ? 65534 : geteuid();
    if (geteuid() != 0) fs::permissions(resource, fs::perms::none);
    const auto r = RunToolAs(other, {"--json", "list"}, tree.Env());
    ASSERT_EQ(r.status, 0) << r.err;
    const auto cards = r.Json()["cards"];
    ASSERT_EQ(cards.size(), 1u) << cards.dump(1);
    EXPECT_FALSE(cards[0]["usable"].get<bool>());
    EXPECT_NE(cards[0]["reason"].get<std::string>().find("permission denied"), std::string::npos)
        << cards[0].dump();
    EXPECT_NE(cards[0]["reason"].get<std::string>().find(resource.string()), std::string::npos)
        << cards[0].dump();
    // A tree this user cannot enter: the listing says so, naming it, and is no "no card".
    fs::permissions(tree.root(), fs::perms::owner_all);
    const auto closed = RunToolAs(other, {"list"}, tree.Env());
    EXPECT_EQ(closed.status, 1);
    EXPECT_NE(closed.err.find(tree.root() + "/devices"), std::string::npos) << closed.err;
    EXPECT_NE(closed.err.find("ermission denied"), std::string::npos) << closed.err;
    EXPECT_EQ(closed.err.find("no Tarsa300 card"), std::string::npos) << closed.err;
    fs::permissions(resource, fs::perms::owner_read | fs::perms::owner_write);
}

// A card another program holds (a writing open of the C++ interface in this test):
// list names the holder, reading commands still work, writing ones refuse it naming
// the holder unless --force.
TEST(ToolList, ACardAnotherProgramHolds) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1535);
    tree.Poke(0x2000, {1});
    setenv("TARSA300_SYSFS_ROOT", tree.root().c_str(), 1);
    tarsa300::OpenOptions options;
    options.bring_up = false;
    tarsa300::Card holder = tarsa300::Card::open(options);
    unsetenv("TARSA300_SYSFS_ROOT");
    const std::string pid = std::to_string(getpid());

    const auto list = RunTool({"--json", "list"}, tree.Env());
    ASSERT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.Json()["cards"][0]["held_by"], getpid());
    EXPECT_NE(RunTool({"list"}, tree.Env()).out.find("process " + pid), std::string::npos);

    EXPECT_EQ(RunTool({"io", "get", "3"}, tree.Env()).status, 0);  // no claim to read
    const auto refused = RunTool({"--json", "io", "set", "3", "0", "0x1234"}, tree.Env());
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.Json()["result"], 40);
    EXPECT_NE(refused.err.find(pid), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("--force"), std::string::npos) << refused.err;
    EXPECT_EQ(tree.Byte(3 * 512 + 256), 0);
    const auto forced = RunTool({"--force", "io", "set", "3", "0", "0x1234"}, tree.Env());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(tree.Byte(3 * 512 + 256), 0x34);
}

#ifdef TARSA_TOOL_MAILBOX
// A card whose stations never answer their mailbox: what the tool sends is in the window.
TEST_F(ToolOnFakeCard, MailboxRequestBytesAndAnUnansweredWrite) {
    const auto r = Tool({"--json", "mailbox", "cfg", "3", "0", "0", "0x12", "-2", "0x3456"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Json()["result"], 1);  // the write got no answer
    EXPECT_EQ(r.Json()["address"], 512);
    // Write request, toggle 0, 8 data bytes, mailbox address 512, checksum 0x3D.
    const auto window = tree.Window();
    EXPECT_EQ(Bytes(window.begin() + 3 * 512 + 496, window.begin() + 3 * 512 + 508),
              (Bytes{0xA7, 0x02, 0x00, 0x12, 0xFE, 0xFF, 0x56, 0x34, 0x00, 0x00, 0x00, 0x3D}));
    // Station 4 did not answer the bring-up: the library sends nothing and says 0, which
    // the tool does not pass off as settings written.
    for (const char* mode : {"cfg", "commit"}) {
        std::vector<std::string> args{"--json", "mailbox", mode, "4"};
        if (std::string(mode) == "cfg") args.insert(args.end(), {"0", "0", "1", "2", "3"});
        const auto skipped = Tool(args);
        EXPECT_EQ(skipped.status, 1) << mode;
        EXPECT_EQ(skipped.Json()["result"], 0) << mode;
        EXPECT_FALSE(skipped.Json()["sent"].get<bool>()) << mode;
        EXPECT_NE(skipped.err.find("station 4 does not answer: nothing sent"), std::string::npos)
            << skipped.err;
    }
    const auto text = Tool({"mailbox", "cfg", "4", "0", "0", "1", "2", "3"});
    EXPECT_EQ(text.status, 1);
    EXPECT_EQ(text.out.find("settings written"), std::string::npos) << text.out;
    EXPECT_EQ(tree.Byte(4 * 512 + 496), 0x00);
    // After the extended bring-up the library takes no station as present, station 3
    // included, which answers.
    TempDir dir;
    const auto extended = Tool({"run", dir.Write("s.tarsa", "up --extended\nmailbox commit 3\n")});
    EXPECT_EQ(extended.status, 1);
    EXPECT_NE(extended.err.find("station 3 is not present for the library: the extended "
                                "bring-up tests no presence; nothing sent"),
              std::string::npos)
        << extended.err;
    // The baud rate is written whatever the station does: said, and done.
    const auto baud = Tool({"mailbox", "baud", "5", "3"});
    ASSERT_EQ(baud.status, 0);
    EXPECT_NE(
        baud.err.find("tarsa mailbox baud: warning: station 5 does not answer; written anyway"),
        std::string::npos)
        << baud.err;
    EXPECT_EQ(tree.Byte(5 * 512 + 509), 0x07);
}
#endif

#ifdef TARSA_TOOL_EHMI
TEST(ToolEhmi, BringUpAndStationSetupOnTheSecondWindow) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1535, 0x4000, true);
    tree.Poke(0x2000, {1}, 1);  // the eHMI window's card ready register
    const auto up = RunTool({"ehmi", "up"}, tree.Env());
    ASSERT_EQ(up.status, 0) << up.err;
    EXPECT_EQ(tree.Byte(0x2002, 1), 0xAA);
    EXPECT_EQ(tree.Byte(0x2002, 0), 0x00);  // the first window is not the eHMI one
    ASSERT_EQ(RunTool({"ehmi", "cfg", "2", "16", "8", "3"}, tree.Env()).status, 0);
    EXPECT_EQ(tree.Byte(1533, 1), 7);
    EXPECT_EQ(tree.Byte(1534, 1), 8);
    EXPECT_EQ(tree.Byte(1535, 1), 16);

    FakeCardTree single;
    single.AddCard("0000:03:00.0", 0x1535);
    const auto none = RunTool({"ehmi", "up"}, single.Env());
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("no second window"), std::string::npos) << none.err;
}

// A failing call is named as the -v trace names it: the C++ interface's operation.
TEST(ToolEhmi, AFailureNamesTheOperationAsTheTraceDoes) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1535, 0x4000, true);  // its eHMI card never gets ready
    const auto r = RunTool({"-v", "ehmi", "up"}, tree.Env());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("  ehmi_bring_up() = 10 TARSA_ERR_TIMEOUT\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("tarsa ehmi up: ehmi_bring_up failed; result 10 TARSA_ERR_TIMEOUT"),
              std::string::npos)
        << r.err;
}
#endif

#ifdef TARSA_TOOL_BUS301
TEST(ToolBus301, RegistersAndEncoderRecordsOnTheWindow) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1536);
    const auto env = tree.Env();
    ASSERT_EQ(RunTool({"bus301", "write", "16", "0x1234", "5"}, env).status, 0);
    EXPECT_EQ(tree.Window()[16], 0x34);
    EXPECT_EQ(tree.Window()[17], 0x12);
    EXPECT_EQ(tree.Window()[18], 5);
    const auto read = RunTool({"--json", "bus301", "read", "16", "5"}, env);
    ASSERT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.Json()["words"], (std::vector<int>{0x1234, 5}));
    // Value 0 of 65538: 2 in the register at 22, 1 in the one at 24.
    ASSERT_EQ(RunTool({"bus301", "encoder", "cfg", "16", "1", "2", "3", "65538"}, env).status, 0);
    EXPECT_EQ(tree.Window()[22], 2);
    EXPECT_EQ(tree.Window()[24], 1);
    const auto back = RunTool({"--json", "bus301", "encoder", "read", "16"}, env);
    EXPECT_EQ(back.Json()["values"][0], 65538);
    EXPECT_EQ(back.Json()["words"], (std::vector<int>{1, 2, 3}));
    tree.Poke(0, {0x55, 0x00});
    tree.Poke(602, {0x77, 0x77});
    ASSERT_EQ(RunTool({"bus301", "reset"}, env).status, 0);
    EXPECT_EQ(tree.Window()[0], 0x55);  // offset 0 is not written
    EXPECT_EQ(tree.Window()[16], 0);
    EXPECT_EQ(tree.Window()[602], 0);
}

// The first 16 registers, as `bus301 registers` and under the name the command had
// before, `bus301 all` (and its prefixes); a read of no word gives no word.
TEST(ToolBus301, TheFirstRegistersUnderTheirNameAndTheOldOne) {
    FakeCardTree tree;
    tree.AddCard("0000:03:00.0", 0x1536);
    const auto env = tree.Env();
    std::vector<uint8_t> bytes;
    for (int i = 0; i < 17; ++i) {  // register 16 (bytes 32-33) is not one of them
        bytes.push_back(static_cast<uint8_t>(i));
        bytes.push_back(0xA0);
    }
    tree.Poke(0, bytes);
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i) expected.push_back(0xA000 + i);
    for (const auto& name : {"registers", "all", "al", "reg"}) {
        const auto r = RunTool({"--json", "bus301", name}, env);
        ASSERT_EQ(r.status, 0) << name << "\n" << r.err;
        EXPECT_EQ(r.Json()["registers"], expected) << name;
        EXPECT_EQ(r.Json()["command"], "bus301 registers") << name;
    }
    EXPECT_EQ(RunTool({"bus301", "all"}, env).out,
              "0xA000 0xA001 0xA002 0xA003 0xA004 0xA005 0xA006 0xA007\n"
              "0xA008 0xA009 0xA00A 0xA00B 0xA00C 0xA00D 0xA00E 0xA00F\n");
    const auto ambiguous = RunTool({"bus301", "re"}, env);
    EXPECT_EQ(ambiguous.status, 2);
    EXPECT_NE(ambiguous.err.find("ambiguous: reset, registers, read"), std::string::npos)
        << ambiguous.err;
    for (const auto& length : {"0", "1"}) {
        const auto none = RunTool({"--json", "bus301", "read", "16", length}, env);
        ASSERT_EQ(none.status, 0) << length << "\n" << none.err;
        EXPECT_TRUE(none.Json()["words"].empty()) << none.out;
    }
}
#endif

}  // namespace
