// tarsa against tarsa-sim through the virtual PCI device, as on a bench: the profiles
// of sim/profiles, faults included. Each tarsa command is a process of its own, so what
// one leaves on the card is what the next finds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ToolRunner.h"

namespace {

std::string Profile(const std::string& name) {
    return std::string(TARSA_PROFILE_DIR) + "/" + name + ".json";
}

// Each test calls Serve before Tool or Json, as both take the environment from the running
// simulator. The simulator outlives the single commands, which is why a later command or a look at
// the window finds what an earlier one wrote.
class ToolOnSim : public ::testing::Test {
  protected:
    void Serve(const std::string& profile) {
        // The new simulator is started before the assignment ends the old one; a test that serves
        // twice resets sim first.
        sim = std::make_unique<SimServer>(TARSA_SIM_PROGRAM, profile);
    }
    ToolResult Tool(std::vector<std::string> args) { return RunTool(args, sim->Env()); }
    nlohmann::json Json(std::vector<std::string> args, int status = 0) {
        // The option goes in front of the command, so args[1] in the message below is the
        // command's first word.
        args.insert(args.begin(), "--json");
        const auto r = Tool(args);
        // A wrong exit status is noted but does not stop here: the document is still parsed and
        // returned, and its values show up in the test's own checks.
        EXPECT_EQ(r.status, status) << args[1] << "\n" << r.err;
        return r.Json();
    }
    std::unique_ptr<SimServer> sim;
    TempDir dir;
};

TEST_F(ToolOnSim, DemoBenchBringUpLoadAndProcessIo) {
    Serve(Profile("demo"));
    const auto list = Json({"list"});
    ASSERT_EQ(list["cards"].size(), 1u);
    EXPECT_TRUE(list["cards"][0]["usable"].get<bool>());
    EXPECT_TRUE(list["cards"][0]["held_by"].is_null());

    // The profile has stations 1 and 4. The list loaded below also names station 6, which is
    // absent, and load still has to succeed.
    const auto up = Json({"up"});
    EXPECT_EQ(up["present_count"], 2);
    EXPECT_TRUE(up["stations"][1]["present"].get<bool>());
    EXPECT_TRUE(up["stations"][4]["present"].get<bool>());

    const auto file = dir.Write("list.ini",
                                "[TotalStations]\nTotalNumbers = 3\n"
                                "[station0]\nstationNum = 1\nstationType = generalIO\n"
                                "baudrate = 2M\ninputLength = 4\noutputLength = 4\n"
                                "[station1]\nstationNum = 4\nstationType = HMI\nbaudrate = 1M\n"
                                "inputLength = 8\noutputLength = 8\n"
                                "[station2]\nstationNum = 6\nstationType = HMI\nbaudrate = 1M\n");
    const auto load = Json({"load", file});
    EXPECT_EQ(load["result"], 0);
    // A new process, read-only: the card shows the setup the load left.
    const auto stations = Json({"stations"});
    const auto& s1 = stations["stations"][1];
    EXPECT_EQ(s1["state"], "configured");
    EXPECT_EQ(s1["baud"], "2M");
    EXPECT_EQ(s1["input_length"], 4);
    EXPECT_EQ(stations["stations"][4]["output_length"], 8);
    EXPECT_EQ(stations["stations"][6]["state"], "disabled");  // not present: skipped

    const auto inputs = Json({"io", "get", "1", "0", "2"});
    EXPECT_EQ(inputs["words"][0]["value"], 0x00A5);
    EXPECT_EQ(inputs["words"][1]["value"], 0x8001);
    Json({"io", "set", "4", "1", "0x0304"});
    Json({"io", "bit", "4", "1", "1"});
    // Each station has 512 bytes of the window, its output words from byte 256 on, low byte first.
    // Word 1 of station 4 is at 2048 + 258, so 0x0304 is read as 0x04 and then 0x03.
    const auto window = sim->Window();
    EXPECT_EQ(window[4 * 512 + 258], 0x04);
    EXPECT_EQ(window[4 * 512 + 259], 0x03);
    EXPECT_EQ(window[4 * 512 + 256], 0x02);  // bit 1 of word 0
    // Both stations at once, as JSON Lines: station 4's input word 3 in the first sample,
    // the statistics last.
    const auto watch = Tool({"--json", "io", "watch", "1", "4", "--interval", "2", "--count", "3"});
    ASSERT_EQ(watch.status, 0) << watch.err;
    const auto records = watch.JsonLines();
    ASSERT_GE(records.size(), 11u) << watch.out;  // 2 x (4 inputs, the flag), the statistics
    // Station 1 takes records 0 to 4, four input words and the flag. Station 4 begins at 5, so its
    // word 3 is record 8.
    EXPECT_EQ(records[8]["station"], 4);
    EXPECT_EQ(records[8]["word"], 3);
    EXPECT_EQ(records[8]["value"], 0x4B03);
    EXPECT_EQ(records.back()["samples"], 3);
    for (const auto& s : records.back()["stations"])
        EXPECT_TRUE(s["answers"].get<bool>()) << s.dump();
}

// A list of what the card ran with, written by up: check passes it, and loading it in a
// fresh process sets the bench up as before.
TEST_F(ToolOnSim, UpWritesTheStationListThatLoadsTheSameSetup) {
    Serve(Profile("demo"));
    // This setup stays on the card after the process ends, and up has to find the lengths and baud
    // rates there for its list.
    Json({"load", std::string(TARSA_EXAMPLES_DIR) + "/demo-stations.ini"});
    const std::string list = dir.path() + "/found.ini";
    const auto up = Json({"up", "--write-list", list});
    EXPECT_EQ(up["present_count"], 2);
    const auto check = Json({"check", list});
    // No findings means that the list written by the tool passes the tool's own check.
    EXPECT_TRUE(check["findings"].empty()) << check["findings"].dump();
    struct Row {
        int station;
        const char* baud;
        int in, out;
    };
    // The same two rows are held first against the written list and then against the card, so a
    // value lost on either way shows.
    const Row expected[] = {{1, "2M", 4, 4}, {4, "1M", 8, 8}};
    ASSERT_EQ(check["configures"].size(), 2u) << check.dump();
    for (size_t i = 0; i < 2; ++i) {
        const auto& c = check["configures"][i];
        EXPECT_EQ(c["station"], expected[i].station);
        EXPECT_EQ(c["baud"], expected[i].baud);
        EXPECT_EQ(c["input_length"], expected[i].in);
        EXPECT_EQ(c["output_length"], expected[i].out);
    }
    // Loads the written file, not the example, so the card's state below comes from the list that
    // up made.
    Json({"load", list});
    const auto stations = Json({"stations"});
    for (const auto& row : expected) {
        const auto& s = stations["stations"][row.station];
        EXPECT_EQ(s["state"], "configured") << row.station;
        EXPECT_EQ(s["baud"], row.baud) << row.station;
        EXPECT_EQ(s["input_length"], row.in) << row.station;
        EXPECT_EQ(s["output_length"], row.out) << row.station;
    }
}

// The bench has no station 6: the download is still tried, and the tool says why it
// ends as it does.
TEST_F(ToolOnSim, ModulesWriteToAStationThatDoesNotAnswer) {
    Serve(Profile("demo"));
    // Uses Tool instead of Json because the test needs stderr as well as the document.
    const auto r = Tool({"--json", "modules", "write", "6", dir.Write("one.txt", "10012\n")});
    EXPECT_EQ(r.status, 1);
    const auto doc = r.Json();
    EXPECT_EQ(doc["result"], 31);  // the flag byte never cleared
    ASSERT_EQ(doc["warnings"].size(), 1u);
    EXPECT_EQ(doc["warnings"][0], "station 6 does not answer; written anyway");
    EXPECT_EQ(doc["presence"]["told_by"], "bring-up");
    // The warning is in the JSON document and on stderr too, where it carries the command's name.
    EXPECT_NE(r.err.find("tarsa modules write: warning: station 6 does not answer"),
              std::string::npos)
        << r.err;
}

TEST_F(ToolOnSim, StatusMaintenanceAndTheAnnotatedWindow) {
    Serve(Profile("demo"));
    Json({"up"});
    EXPECT_TRUE(Json({"status", "1"})["answers"].get<bool>());
    EXPECT_EQ(Json({"status", "0"})["status"], 0x02);  // not on the bench
    // A pulse ends where it began, so the window shows only the final state, at byte 500 of
    // station 4's part.
    Json({"cpu-stop", "4"});
    EXPECT_EQ(sim->Window()[4 * 512 + 500], 0x03);  // low for 30 ms, then high again
    Json({"io", "ao", "4", "2", "0x1234"});
    // Output word 2 starts at 256 + 2 * 2 = 260, low byte first.
    EXPECT_EQ(sim->Window()[4 * 512 + 260], 0x34);
    EXPECT_EQ(sim->Window()[4 * 512 + 261], 0x12);
    EXPECT_TRUE(Json({"alarm-clear", "1"})["accepted"].get<bool>());
    const auto dump = Tool({"dump"});
    ASSERT_EQ(dump.status, 0) << dump.err;
    EXPECT_NE(dump.out.find("card ready register (2000) 0x01 ready, handshake register (2002) "
                            "0xAA"),
              std::string::npos)
        << dump.out;
    // In hexadecimal, station 4's part starts at 4 * 512 = 0800 and its last byte is 09FF.
    EXPECT_NE(dump.out.find("station 4  (window 0800..09FF)"), std::string::npos);
}

TEST_F(ToolOnSim, OneScriptHoldsTheLibraryOpen) {
    Serve(Profile("demo"));
    const auto script = dir.Write("s.tarsa",
                                  "up\n"
                                  "io set 1 0 0x00F0\n"
                                  "io bit 1 0 1   # from the shadow the line above filled\n"
                                  "dump --station 1 --raw\n");
    const auto r = Tool({"--json", "run", script});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.Json()["lines"];
    // Each script line has one entry, in order, so the dump is at index 3.
    ASSERT_EQ(lines.size(), 4u);
    const auto& bytes = lines[3]["output"]["bytes"];
    // With one station dumped, the bytes count from that station's start: output word 0 is at 256,
    // not at 512 + 256. Setting bit 0 turns 0xF0 into 0xF1 and must leave the other bits as they
    // were.
    EXPECT_EQ(bytes[256], 0xF1);
    EXPECT_EQ(bytes[257], 0x00);
}

TEST_F(ToolOnSim, ModulesScanAndWrite) {
    // The rack's station 2 without its ramp on input word 0, which runs on during a
    // download and overwrites the module list's length byte.
    Serve(dir.Write("rack.json",
                    "{ \"stations\": [ { \"station\": 2, \"kind\": \"analog\",\n"
                    "  \"download\": { \"modules\": [10010, 10012] } },\n"
                    "  { \"station\": 3, \"kind\": \"analog\", \"inputs\": [0, 8192] } ] }\n"));
    const auto scan = Json({"modules", "scan", "2"});
    // The codes come in the order the profile lists the modules.
    EXPECT_EQ(scan["codes"], (std::vector<int>{10010, 10012}));
    // The file mixes a comment line, trailing comments and an option, so the parsing of each is
    // covered on the way to the card.
    const auto modules = dir.Write("modules.txt",
                                   "# the rack's station 2\n"
                                   "10010            # one output byte\n"
                                   "10012 slot=1     # one in, one out\n");
    const auto write = Json({"modules", "write", "2", modules});
    ASSERT_EQ(write["modules"].size(), 2u);
    // The line without an option ends up with mode 0, the one with slot=1 with mode 255.
    EXPECT_EQ(write["modules"][0]["mode"], 0);
    EXPECT_EQ(write["modules"][1]["mode"], 255);
    // 1 input byte is raised to 16; 2 output bytes.
    EXPECT_EQ(write["result_station"]["input_length"], 16);
    EXPECT_EQ(write["result_station"]["output_length"], 2);
    EXPECT_EQ(write["result_station"]["state"], "configured");
    // Station 3 was not scanned: its inputs are the profile's (word 1 fixed at 8192).
    EXPECT_EQ(Json({"io", "ai", "3", "1"})["value"], 8192);
    const auto alarm = Json({"alarm-clear", "2"});
    EXPECT_TRUE(alarm["accepted"].get<bool>());
}

TEST_F(ToolOnSim, FaultyBusResultCodes) {
    Serve(Profile("faulty"));
    EXPECT_EQ(Json({"up"})["present_count"], 5);  // answers the bring-up 50 ms late
    // Every station gets the same one-module file, so the differing results come from the
    // profile's faults.
    const auto one = dir.Write("one.txt", "10012\n");
    struct Case {
        const char* station;
        int code;
    };
    const Case cases[] = {
        {"2", 16},  // refuses the download
        {"4", 11},  // reports an error byte outside the table
        {"3", 10},  // never acknowledges the block
    };
    for (const auto& c : cases) {
        const auto r = Tool({"--json", "modules", "write", c.station, one});
        EXPECT_EQ(r.status, 1) << c.station;
        EXPECT_EQ(r.Json()["result"], c.code) << c.station;
        // The code in the document must also be named on stderr, as "result 16" for station 2.
        EXPECT_NE(r.err.find("result " + std::to_string(c.code)), std::string::npos) << r.err;
    }
}

TEST_F(ToolOnSim, ACardThatNeverCompletesTheBringUp) {
    Serve(dir.Write("never.json", "{ \"never_ready\": true }\n"));
    // The 1 is the exit status that Json expects; the library's result, 10, is in the document.
    const auto up = Json({"up"}, 1);
    EXPECT_EQ(up["result"], 10);
    // The list has no stations, so nothing but the bring-up can make this load fail.
    const auto list = dir.Write("list.ini", "[TotalStations]\nTotalNumbers = 0\n");
    EXPECT_EQ(Json({"load", list}, 1)["result"], 10);
    // Read-only commands still work: they need no bring-up.
    EXPECT_EQ(Json({"status", "0"})["status"], 2);
}

TEST_F(ToolOnSim, ShellRunsLinesInOneProcess) {
    Serve(Profile("demo"));
    // The lines come through standard input. The bad one stands before the last io get, so the
    // value 0x4B03 in the output proves that the shell went on after it.
    const auto r = RunTool({"shell"}, sim->Env(),
                           "up\nio set 1 0 0x0010\nio bit 1 0 1\nbogus\nio get 4 3\nquit\n");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("0x4B03"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("bogus"), std::string::npos) << r.err;  // a bad line does not end it
    // Output word 0 of station 1: 0x0010 with bit 0 set is 0x11. Both steps ran in the one
    // process.
    EXPECT_EQ(sim->Window()[512 + 256], 0x11);
}

#ifdef TARSA_TOOL_BUS301
TEST_F(ToolOnSim, WordRegisterBusInitialisation) {
    Serve(Profile("bus301"));
    const auto init = Json({"bus301", "init"});
    ASSERT_EQ(init["module_count"], 3);
    // The columns are id, data address and data size, one row for each module in bus order.
    const int expected[][3] = {{72, 2, 8}, {38, 12, 2}, {81, 16, 48}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(init["modules"][i]["id"], expected[i][0]);
        EXPECT_EQ(init["modules"][i]["data_address"], expected[i][1]);
        EXPECT_EQ(init["modules"][i]["data_size"], expected[i][2]);
    }
    Json({"bus301", "write", "16", "0x1234", "0x5678"});
    // The write takes words but the read takes a length in bytes: 4 bytes from address 16 give the
    // two words back. The address is where the third module's data begins.
    EXPECT_EQ(Json({"bus301", "read", "16", "4"})["words"], (std::vector<int>{0x1234, 0x5678}));
    // Asked by a new process, which did not run the initialisation itself.
    EXPECT_EQ(Json({"bus301", "count"})["module_count"], 3);
}
#endif

#ifdef TARSA_TOOL_MAILBOX
TEST_F(ToolOnSim, AnalogChannelSettingsThroughTheMailbox) {
    Serve(Profile("analog-rack"));
    // The three lines run in one process, so the commit follows the channel setting within the
    // same session.
    const auto script = dir.Write("s.tarsa",
                                  "mailbox cfg 2 0 0 0x12 -2 0x3456\n"
                                  "mailbox commit 2\n"
                                  "mailbox baud 3 2\n");
    const auto r = Tool({"--json", "run", script});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = r.Json()["lines"];
    EXPECT_EQ(lines[0]["output"]["address"], 512);
    // This is byte 509 of station 3's part, 2045 in the window; the baud argument 2 leaves 0x05
    // there.
    EXPECT_EQ(sim->Window()[3 * 512 + 509], 0x05);
}

TEST_F(ToolOnSim, AMailboxThatNeverAnswers) {
    Serve(Profile("faulty"));
    const auto r = Tool({"--json", "mailbox", "cfg", "5", "0", "0", "1", "2", "3"});
    // The exit status says only that the command failed. The 1 in the document is a result code of
    // its own and merely happens to be equal.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.Json()["result"], 1);
}
#endif

#ifdef TARSA_TOOL_EHMI
TEST_F(ToolOnSim, EhmiWindowBringUpAndStationSetup) {
    Serve(dir.Write("ehmi.json", "{ \"ehmi\": { \"ready_delay_ms\": 10 } }\n"));
    const auto up = Tool({"ehmi", "up"});
    ASSERT_EQ(up.status, 0) << up.err;
    ASSERT_EQ(Tool({"ehmi", "cfg", "2", "16", "8", "3"}).status, 0);
    const auto ehmi = sim->EhmiWindow();
    // Stops the test on a short or missing window, before the indexing below could run past the
    // end.
    ASSERT_EQ(ehmi.size(), 0x4000u);
    // Station 2's part ends at 3 * 512 = 1536, so these are its last three bytes: 7 for the baud
    // argument 3, then the lengths 8 and 16 in the reverse of their order on the command line.
    EXPECT_EQ(ehmi[1533], 7);
    EXPECT_EQ(ehmi[1534], 8);
    EXPECT_EQ(ehmi[1535], 16);
    EXPECT_EQ(sim->Window()[1533], 0);  // the first-generation window is untouched

    // Ends the first simulator before the next one starts; the assignment in Serve would do it the
    // other way round.
    sim.reset();
    Serve(dir.Write("never.json", "{ \"ehmi\": { \"never_ready\": true } }\n"));
    const auto never = Tool({"--json", "ehmi", "up"});
    EXPECT_EQ(never.status, 1);
    // The same code as for a first-generation card that never completes its bring-up.
    EXPECT_EQ(never.Json()["result"], 10);
}
#endif

}  // namespace
