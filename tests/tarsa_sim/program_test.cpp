// The tarsa-sim program: its ready lines, its clean-up, exit statuses, and several
// instances side by side. These start processes and run the card on the real clock.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BoundedCall.h"
#include "Tarsa300.h"
#include "Tarsa300.hpp"

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A started tarsa-sim (or any program) with its standard output on a pipe.
class Process {
  public:
    // With `errorFile`, its standard error goes there.
    explicit Process(std::vector<std::string> args, const std::string& errorFile = "") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (!errorFile.empty())
            posix_spawn_file_actions_addopen(&actions, 2, errorFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fdopen(fds[0], "r");
    }
    ~Process() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            Wait();
        }
        if (out_) fclose(out_);
    }
    std::string ReadLine() {
        char line[4096];
        return out_ && fgets(line, sizeof line, out_) ? line : "";
    }
    std::string ReadAll() {
        std::string text;
        for (std::string line = ReadLine(); !line.empty(); line = ReadLine()) text += line;
        return text;
    }
    void Signal(int s) { kill(pid_, s); }
    pid_t pid() const { return pid_; }
    // The exit status, or 1000 + N when signal N ended it.
    int Wait() {
        int status = 0;
        if (pid_ <= 0 || waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

class TarsaSim : public ::testing::Test {
  protected:
    TarsaSim() {
        char pattern[] = "/tmp/tarsa-sim-test-XXXXXX";
        dir_ = mkdtemp(pattern);
    }
    ~TarsaSim() override { fs::remove_all(dir_); }

    static std::string Profile(const char* name) {
        return std::string(TARSA_PROFILE_DIR) + "/" + name + ".json";
    }
    std::vector<std::string> Serve(std::vector<std::string> more = {}) const {
        std::vector<std::string> args{TARSA_SIM_PROGRAM, "serve", "--dir", dir_.string()};
        args.insert(args.end(), more.begin(), more.end());
        return args;
    }
    fs::path dir_;
};

TEST_F(TarsaSim, ServePrintsTheEnvironmentLineAndRemovesTheDeviceOnSigterm) {
    Process sim(Serve());
    const std::string line = sim.ReadLine();
    const std::string prefix = "TARSA300_SYSFS_ROOT=";
    ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
    const fs::path root = line.substr(prefix.size(), line.size() - prefix.size() - 1);
    EXPECT_EQ(root.parent_path(), dir_);
    const fs::path function = root / "devices" / "0000:03:00.0";
    EXPECT_EQ(fs::file_size(function / "resource2"), 16384u);
    std::ifstream vendor(function / "vendor"), device(function / "device");
    std::string v, d;
    vendor >> v;
    device >> d;
    EXPECT_EQ(v, "0x11d4");
    EXPECT_EQ(d, "0x1535");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TarsaSim, ServeJsonReadyLine) {
    Process sim(Serve({"--json", "--profile", Profile("bus301")}));
    const auto ready = nlohmann::json::parse(sim.ReadLine());
    EXPECT_EQ(ready["ready"], true);
    const std::string root = ready["sysfs_root"];
    EXPECT_EQ(ready["device"], "0000:03:00.0");
    EXPECT_EQ(ready["resource"], root + "/devices/0000:03:00.0/resource2");
    EXPECT_TRUE(ready["pid"].is_number_integer());
    std::ifstream device(root + "/devices/0000:03:00.0/device");
    std::string d;
    device >> d;
    EXPECT_EQ(d, "0x1536");
    sim.Signal(SIGINT);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_FALSE(fs::exists(root));
}

TEST_F(TarsaSim, AnEhmiWindowIsServedAsBar3) {
    const fs::path profile = dir_ / "ehmi.json";
    std::ofstream(profile) << R"({ "ehmi": { "ready_delay_ms": 5 } })";
    Process sim(Serve({"--json", "--profile", profile.string()}));
    const auto ready = nlohmann::json::parse(sim.ReadLine());
    const fs::path function = std::string(ready["sysfs_root"]) + "/devices/0000:03:00.0";
    EXPECT_EQ(fs::file_size(function / "resource3"), 16384u);
    std::ifstream table(function / "resource");
    std::string line;
    for (int bar = 0; bar <= 3; ++bar) std::getline(table, line);
    EXPECT_EQ(line, "0x00000000fe004000 0x00000000fe007fff 0x0000000000040200");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    fs::remove(profile);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TarsaSim, TwoInstancesServeTwoDevices) {
    Process first(Serve());
    Process second(Serve());
    const std::string a = first.ReadLine(), b = second.ReadLine();
    EXPECT_NE(a, b);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    // The second still serves its own.
    const fs::path root = b.substr(20, b.size() - 21);
    EXPECT_TRUE(fs::exists(root / "devices/0000:03:00.0/resource2"));
    second.Signal(SIGTERM);
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TarsaSim, RunSetsTheEnvironmentAndPassesTheStatusOn) {
    const std::string script =
        "test -f \"$TARSA300_SYSFS_ROOT/devices/0000:03:00.0/resource2\" && "
        "echo \"$TARSA300_SYSFS_ROOT\" && exit 7";
    Process run({TARSA_SIM_PROGRAM, "run", "--dir", dir_.string(), "--", "/bin/sh", "-c", script});
    const std::string root = run.ReadLine();
    EXPECT_EQ(run.Wait(), 7);
    EXPECT_EQ(fs::path(root.substr(0, root.size() - 1)).parent_path(), dir_);
    EXPECT_TRUE(fs::is_empty(dir_));

    Process killed(
        {TARSA_SIM_PROGRAM, "run", "--dir", dir_.string(), "--", "/bin/sh", "-c", "kill -9 $$"});
    EXPECT_EQ(killed.Wait(), 128 + 9);
    Process missing({TARSA_SIM_PROGRAM, "run", "--dir", dir_.string(), "--", "/no/such/program"});
    EXPECT_EQ(missing.Wait(), 127);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TarsaSim, RunPassesATerminationSignalToTheProgram) {
    // The program says it is running, then waits; the SIGTERM sent to tarsa-sim ends it.
    Process run({TARSA_SIM_PROGRAM, "run", "--dir", dir_.string(), "--", "/bin/sh", "-c",
                 "echo started; exec sleep 30"});
    EXPECT_EQ(run.ReadLine(), "started\n");
    run.Signal(SIGTERM);
    EXPECT_EQ(run.Wait(), 128 + SIGTERM);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TarsaSim, ABadProfileOrUsageGivesTwoAndNoDevice) {
    const fs::path bad = dir_ / "bad.json";
    std::ofstream(bad) << R"({ "stations": [ { "station": 3, "kind": "relay" } ] })";
    for (const char* command : {"serve", "run"}) {
        std::vector<std::string> args{TARSA_SIM_PROGRAM, command,     "--dir",
                                      dir_.string(),     "--profile", bad.string()};
        if (std::string(command) == "run") args.insert(args.end(), {"--", "/bin/true"});
        Process sim(args);
        EXPECT_EQ(sim.ReadAll(), "");
        EXPECT_EQ(sim.Wait(), 2) << command;
    }
    Process check({TARSA_SIM_PROGRAM, "check", bad.string()});
    EXPECT_EQ(check.Wait(), 2);
    Process usage({TARSA_SIM_PROGRAM, "serve", "--no-such-option"});
    EXPECT_EQ(usage.Wait(), 2);
    Process group({TARSA_SIM_PROGRAM, "serve", "--dir", dir_.string(), "--group", "no such group"});
    EXPECT_EQ(group.Wait(), 2);
    Process none({TARSA_SIM_PROGRAM});
    EXPECT_EQ(none.Wait(), 2);
    fs::remove(bad);
    EXPECT_TRUE(fs::is_empty(dir_));
}

TEST_F(TarsaSim, VersionAndCheck) {
    Process version({TARSA_SIM_PROGRAM, "--version"});
    EXPECT_EQ(version.ReadAll().rfind("tarsa-sim ", 0), 0u);
    EXPECT_EQ(version.Wait(), 0);
    Process check({TARSA_SIM_PROGRAM, "check", Profile("demo"), Profile("full-bus")});
    const std::string out = check.ReadAll();
    EXPECT_NE(out.find("demo.json: device 0x1535, 2 station(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("full-bus.json: device 0x1535, 16 station(s)"), std::string::npos) << out;
    EXPECT_EQ(check.Wait(), 0);
}

// ---- A card whose server ends ----

using Clock = std::chrono::steady_clock;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The served window, mapped in this process as a program maps it.
class MappedWindow {
  public:
    explicit MappedWindow(const fs::path& resource) : fd_(open(resource.c_str(), O_RDWR)) {
        void* at =
            fd_ < 0 ? MAP_FAILED : mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
        window_ = at == MAP_FAILED ? nullptr : static_cast<volatile uint8_t*>(at);
    }
    ~MappedWindow() {
        if (window_ != nullptr) munmap(const_cast<uint8_t*>(window_), kSize);
        if (fd_ >= 0) close(fd_);
    }
    bool ok() const { return window_ != nullptr; }
    uint8_t ready() const { return window_[0x2000]; }

  private:
    static constexpr size_t kSize = 16384;
    int fd_;
    volatile uint8_t* window_ = nullptr;
};

// The served tree's root, from the ready line.
fs::path RootOf(const std::string& line) {
    const std::string prefix = "TARSA300_SYSFS_ROOT=";
    if (line.rfind(prefix, 0) != 0) return {};
    return line.substr(prefix.size(), line.size() - prefix.size() - 1);
}

// ---- Several cards: one --profile each, in one tree ----

// A digital station whose input word 0 echoes its output word 0 and whose word 1 is
// fixed, on a card of `device` that answers the bring-up request after `readyMs` (so
// that it sees the request: a card ready from power-on may miss it between two looks),
// or with `readyMs` 0 is ready from power-on.
std::string EchoProfile(const char* device, int readyMs, int station, const char* word1) {
    const std::string ready =
        readyMs > 0 ? R"(, "ready_delay_ms": )" + std::to_string(readyMs) : std::string();
    return std::string(R"({ "device": ")") + device + "\"" + ready +
           R"(, "stations": [ { "station": )" + std::to_string(station) +
           R"(, "kind": "digital", "inputs": [ { "kind": "echo", )" + R"("output": 0 }, ")" +
           word1 + R"(" ] } ] })";
}

TEST_F(TarsaSim, EachProfileIsACardOfItsOwnInOneTree) {
    const fs::path a = dir_ / "a.json", b = dir_ / "b.json";
    std::ofstream(a) << EchoProfile("0x1535", 0, 1, "0x1111");
    std::ofstream(b) << EchoProfile("0x1536", 0, 5, "0x5555");
    Process sim(Serve({"--json", "--profile", a.string(), "--profile", b.string()}));
    const auto ready = nlohmann::json::parse(sim.ReadLine());
    const fs::path root = std::string(ready["sysfs_root"]);
    EXPECT_EQ(ready["device"], "0000:03:00.0");
    ASSERT_EQ(ready["cards"].size(), 2u) << ready;
    const char* names[2] = {"0000:03:00.0", "0000:04:00.0"};
    const char* ids[2] = {"0x1535", "0x1536"};
    std::vector<std::unique_ptr<MappedWindow>> windows;
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(names[i]);
        const auto& card = ready["cards"][i];
        const fs::path function = root / "devices" / names[i];
        EXPECT_EQ(card["device"], names[i]);
        EXPECT_EQ(card["device_id"], ids[i]);
        EXPECT_EQ(card["profile"], (i == 0 ? a : b).string());
        EXPECT_EQ(card["resource"], (function / "resource2").string());
        std::ifstream device(function / "device");
        std::string d;
        device >> d;
        EXPECT_EQ(d, i == 0 ? "0x1535" : "0x1536");
        EXPECT_TRUE(fs::is_regular_file(function / "tarsa-sim.lock"));
        windows.push_back(std::make_unique<MappedWindow>(function / "resource2"));
        ASSERT_TRUE(windows.back()->ok());
        EXPECT_EQ(windows.back()->ready(), 1);
    }
    // Two BARs, not one seen twice.
    struct stat first {
    }, second{};
    ASSERT_EQ(stat((root / "devices" / names[0] / "resource2").c_str(), &first), 0);
    ASSERT_EQ(stat((root / "devices" / names[1] / "resource2").c_str(), &second), 0);
    EXPECT_NE(first.st_ino, second.st_ino);

    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    // Both cards stopped answering before their tree went.
    for (const auto& window : windows) EXPECT_EQ(window->ready(), 0);
    windows.clear();
    fs::remove(a);
    fs::remove(b);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A program drives both cards of one `run` at the same time, each from its own thread
// and record; each card saw only its own station's setup and outputs, and answered with
// its own inputs. One report and one trace file per card.
TEST_F(TarsaSim, RunDrivesTwoCardsAtOnce) {
    const fs::path a = dir_ / "a.json", b = dir_ / "b.json";
    std::ofstream(a) << EchoProfile("0x1535", 5, 1, "0x1111");
    std::ofstream(b) << EchoProfile("0x1535", 7, 5, "0x5555");
    const fs::path trace = dir_ / "run.vcd";
    Process run({TARSA_SIM_PROGRAM, "run", "--dir", dir_.string(), "--profile", a.string(),
                 "--profile", b.string(), "--report", "--trace", trace.string(), "--",
                 TARSA_TWO_CARDS_CLIENT, "1", "5"});
    const std::string out = run.ReadAll();
    EXPECT_EQ(run.Wait(), 0) << out;
    const std::string expected =
        "card 0 station 1: open 0, setup 0, finish 0, write 0, read 0, close 0, "
        "inputs 0xC0DE 0x1111\n"
        "card 1 station 5: open 0, setup 0, finish 0, write 0, read 0, close 0, "
        "inputs 0xC0DF 0x5555\n"
        // Enabled with baud code 1 (control 0x03), as set up.
        "What the card 0000:03:00.0 saw\n"
        "  handshake register writes: 0x55 0xAA\n"
        "  station  1 control 0x03, lengths in 8 out 8, outputs: 0xC0DE 0x0000 0x0000 0x0000\n"
        "What the card 0000:04:00.0 saw\n"
        "  handshake register writes: 0x55 0xAA\n"
        "  station  5 control 0x03, lengths in 8 out 8, outputs: 0xC0DF 0x0000 0x0000 0x0000\n";
    EXPECT_EQ(out, expected);
    for (const char* name : {"run-0000:03:00.0.vcd", "run-0000:04:00.0.vcd"}) {
        EXPECT_GT(fs::file_size(dir_ / name), 0u) << name;
        fs::remove(dir_ / name);
    }
    EXPECT_FALSE(fs::exists(trace));
    fs::remove(a);
    fs::remove(b);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// A killed server's tree of several cards is removed whole by the next serve.
TEST_F(TarsaSim, TheNextServeRemovesAKilledServersTreeOfSeveralCards) {
    Process killed(Serve({"--profile", Profile("demo"), "--profile", Profile("demo"), "--profile",
                          Profile("bus301")}));
    const fs::path root = RootOf(killed.ReadLine());
    ASSERT_FALSE(root.empty());
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(), 1000 + SIGKILL);
    ASSERT_TRUE(fs::exists(root / "devices/0000:05:00.0/vendor"));
    Process next(Serve(), fs::path(dir_.string() + ".stderr").string());
    ASSERT_FALSE(RootOf(next.ReadLine()).empty());
    EXPECT_FALSE(fs::exists(root));
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
    fs::remove(dir_.string() + ".stderr");
}

struct Ending {
    const char* name;
    int signal;
    int status;  // Process::Wait: the exit status, or 1000 + N when signal N ended it
};

void PrintTo(const Ending& ending, std::ostream* os) {
    *os << ending.name;
}

class ServeEnding : public TarsaSim, public ::testing::WithParamInterface<Ending> {};

// However it ends, if it can see it coming, the card first stops answering and clears
// its ready register (a program that still maps it sees that), then its tree goes.
TEST_P(ServeEnding, ClearsTheReadyRegisterAndRemovesTheTree) {
    const rlimit noCore{0, 0};  // the faults leave no core file behind
    setrlimit(RLIMIT_CORE, &noCore);
    Process sim(Serve());
    const fs::path root = RootOf(sim.ReadLine());
    ASSERT_FALSE(root.empty());
    MappedWindow window(root / "devices/0000:03:00.0/resource2");
    ASSERT_TRUE(window.ok());
    EXPECT_EQ(window.ready(), 1);  // ready from power-on
    const auto sent = Clock::now();
    sim.Signal(GetParam().signal);
    EXPECT_EQ(sim.Wait(), GetParam().status);
    EXPECT_LT(Clock::now() - sent, std::chrono::seconds(2));
    EXPECT_EQ(window.ready(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServeEnding,
                         ::testing::Values(Ending{"SIGTERM", SIGTERM, 0},
                                           Ending{"SIGINT", SIGINT, 0}, Ending{"SIGHUP", SIGHUP, 0},
                                           Ending{"SIGUSR1", SIGUSR1, 1000 + SIGUSR1},
                                           Ending{"SIGALRM", SIGALRM, 1000 + SIGALRM},
                                           Ending{"SIGQUIT", SIGQUIT, 1000 + SIGQUIT},
                                           Ending{"SIGSEGV", SIGSEGV, 1000 + SIGSEGV},
                                           Ending{"SIGBUS", SIGBUS, 1000 + SIGBUS},
                                           Ending{"SIGABRT", SIGABRT, 1000 + SIGABRT}),
                         [](const auto& info) { return std::string(info.param.name); });

// SIGKILL cannot be seen coming: the card's memory goes with the server, the open of
// a program finds no card, and the next serve in the directory removes the tree.
TEST_F(TarsaSim, AKilledServersCardIsGoneAndTheNextServeRemovesItsTree) {
    Process killed(Serve());
    const fs::path root = RootOf(killed.ReadLine());
    ASSERT_FALSE(root.empty());
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.Wait(), 1000 + SIGKILL);
    ASSERT_TRUE(fs::exists(root / "devices/0000:03:00.0/vendor"));

    setenv("TARSA300_SYSFS_ROOT", root.c_str(), 1);
    unsetenv("TARSA300_DEBUG");
    EXPECT_EXIT(tarsa::test::WithinBounds([] { return KQ_OpenExtMdl() == TARSA_ERR_NO_WINDOW; }),
                ::testing::ExitedWithCode(0),
                "^" +
                    tarsa::test::Literal("tarsa300: no card: " + root.string() +
                                         "/devices/0000:03:00.0 is a simulated card whose "
                                         "server is not running\n") +
                    "$");
    unsetenv("TARSA300_SYSFS_ROOT");

    const fs::path errors = fs::path(dir_.string() + ".stderr");
    Process next(Serve(), errors.string());
    const fs::path nextRoot = RootOf(next.ReadLine());
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(ReadFile(errors),
              "tarsa-sim: removed " + root.string() + ", left by a server that no longer runs\n");
    next.Signal(SIGTERM);
    EXPECT_EQ(next.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
    fs::remove(errors);
}

// The C example (examples/process_io_demo.c) beside another open of the card. A writing
// Card holds it: the example's KQ_OpenExtMdl fails with -6 and names the holder, and the
// window stays byte for byte as the holder left it (the example would have brought the
// bus up again and set its stations to other rates and outputs). Beside a read-only Card
// it runs as ever; with TARSA300_FORCE=1 it runs beside the holder, warning that both
// programs now write the card.
TEST_F(TarsaSim, TheCExampleLeavesACardAnotherProgramHoldsAlone) {
    Process sim(Serve({"--profile", Profile("demo")}));
    const fs::path root = RootOf(sim.ReadLine());
    ASSERT_FALSE(root.empty());
    setenv("TARSA300_SYSFS_ROOT", root.c_str(), 1);
    unsetenv("TARSA300_DEBUG");
    unsetenv("TARSA300_FORCE");
    const fs::path bar = root / "devices/0000:03:00.0/resource2";
    const fs::path errors = fs::path(dir_.string() + ".stderr");
    std::string out;
    auto runDemo = [&] {
        Process demo({TARSA_DEMO_PROGRAM}, errors.string());
        out = demo.ReadAll();
        return demo.Wait();
    };
    std::string comm;
    std::getline(std::ifstream("/proc/self/comm"), comm);
    const std::string holder = "process " + std::to_string(getpid()) + " (" + comm + ")";
    {
        tarsa300::Card card = tarsa300::Card::open();
        card.begin_configuration();
        card.configure_station(1, 8, 8, tarsa300::Baud::mbit_2);
        card.configure_station(4, 8, 8, tarsa300::Baud::mbit_2);
        card.finish_configuration();
        const uint16_t words[4] = {0x1111, 0x1111, 0x1111, 0x1111};
        card.set_output_words(4, 0, words);
        const std::string before = ReadFile(bar);
        ASSERT_EQ(before.size(), 16384u);

        EXPECT_EQ(runDemo(), 1) << out;
        EXPECT_NE(out.find("KQ_OpenExtMdl()                              -> -6   (unexpected)"),
                  std::string::npos)
            << out;
        EXPECT_EQ(ReadFile(errors), "tarsa300: 0000:03:00.0 is held by " + holder +
                                        ": not opened (TARSA300_FORCE=1 opens it all the "
                                        "same, and both programs then write the card)\n");
        EXPECT_TRUE(ReadFile(bar) == before) << "the window changed under its holder";

        setenv("TARSA300_FORCE", "1", 1);
        EXPECT_EQ(runDemo(), 0) << out;
        unsetenv("TARSA300_FORCE");
        EXPECT_NE(out.find("0 unexpected result(s)"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(errors),
                  "tarsa300: 0000:03:00.0 opened with TARSA300_FORCE=1 "
                  "although " +
                      holder + " holds it: both programs write the card\n");
    }
    {
        tarsa300::Card reader = tarsa300::Card::open({.read_only = true});
        EXPECT_EQ(runDemo(), 0) << out;
        EXPECT_NE(out.find("0 unexpected result(s)"), std::string::npos) << out;
        EXPECT_EQ(ReadFile(errors), "");
    }
    unsetenv("TARSA300_SYSFS_ROOT");
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    fs::remove(errors);
}

// --root serves the tree at the directory given, the same on every serve: a second
// serve is refused there while the first runs, and after SIGKILL the next serve takes
// the place over. --root and --dir are one or the other.
TEST_F(TarsaSim, AFixedRootIsTheSameOnEveryServe) {
    const fs::path root = dir_ / "bench";
    const std::vector<std::string> serve{TARSA_SIM_PROGRAM, "serve", "--root", root.string()};
    Process first(serve);
    ASSERT_EQ(RootOf(first.ReadLine()), root);
    const fs::path errors = fs::path(dir_.string() + ".stderr");
    Process refused(serve, errors.string());
    EXPECT_EQ(refused.Wait(), 1);
    EXPECT_NE(ReadFile(errors).find(root.string() + " is served by a running tarsa-sim (process " +
                                    std::to_string(first.pid()) + ")"),
              std::string::npos)
        << ReadFile(errors);
    first.Signal(SIGKILL);
    EXPECT_EQ(first.Wait(), 1000 + SIGKILL);
    ASSERT_TRUE(fs::exists(root / "devices/0000:03:00.0/vendor"));

    Process again(serve);
    EXPECT_EQ(RootOf(again.ReadLine()), root);
    again.Signal(SIGTERM);
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_FALSE(fs::exists(root));

    Process both({TARSA_SIM_PROGRAM, "serve", "--root", root.string(), "--dir", dir_.string()},
                 errors.string());
    EXPECT_EQ(both.Wait(), 2);
    EXPECT_FALSE(fs::exists(root));
    fs::remove(errors);
}

// A served BAR is memory sealed against shrinking: no one can truncate it, and neither
// a program that maps it nor the card dies of it.
TEST_F(TarsaSim, NoOneCanTruncateAServedBar) {
    Process sim(Serve());
    const fs::path root = RootOf(sim.ReadLine());
    ASSERT_FALSE(root.empty());
    const fs::path bar = root / "devices/0000:03:00.0/resource2";
    EXPECT_EXIT(
        {
            MappedWindow window(bar);
            if (!window.ok()) std::_Exit(2);
            const bool refused = truncate(bar.c_str(), 0) != 0 && errno == EPERM;
            std::_Exit(refused && window.ready() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(fs::file_size(bar), 16384u);
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);  // it served on
    EXPECT_TRUE(fs::is_empty(dir_));
}

// The main thread waits for the signal that ends it and does nothing else: it wakes
// only when one comes.
TEST_F(TarsaSim, AServersMainThreadSleepsUntilItsEnd) {
    Process sim(Serve());
    ASSERT_FALSE(RootOf(sim.ReadLine()).empty());
    const fs::path status =
        "/proc/" + std::to_string(sim.pid()) + "/task/" + std::to_string(sim.pid()) + "/status";
    auto wakeUps = [&] {
        std::ifstream in(status);
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
        return -1L;
    };
    const long before = wakeUps();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = wakeUps();
    ASSERT_GE(before, 0);
    EXPECT_LE(after - before, 2) << "wake-ups of the main thread in 300 ms";
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
}

// A profile nested 100,000 deep crashed check and serve while they quoted it.
TEST_F(TarsaSim, ADeeplyNestedProfileIsRefusedInOneLine) {
    const fs::path profile = dir_ / "deep.json";
    {
        std::ofstream out(profile);
        out << R"({"device": )";
        for (int i = 0; i < 100000; ++i) out << R"({"a": )";
        out << "1" << std::string(100001, '}');
    }
    const fs::path errors = fs::path(dir_.string() + ".stderr");
    for (const char* command : {"check", "serve"}) {
        std::vector<std::string> args{TARSA_SIM_PROGRAM, command};
        if (std::string(command) == "serve")
            args.insert(args.end(), {"--dir", dir_.string(), "--profile"});
        args.push_back(profile.string());
        const auto start = Clock::now();
        Process sim(args, errors.string());
        EXPECT_EQ(sim.Wait(), 2) << command;
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(2)) << command;
        EXPECT_EQ(ReadFile(errors), "tarsa-sim: " + profile.string() +
                                        ": device.a.a.a.a.a.a.a: nested deeper than 8 levels, "
                                        "deeper than any profile\n")
            << command;
    }
    fs::remove(profile);
    fs::remove(errors);
    EXPECT_TRUE(fs::is_empty(dir_));
}

// Served to a group: the tree and its BARs (regular files) are the group's, and a
// member who is not the owner opens the card. Root passes every permission check, so
// the member is a child that gives up root; for another user only the modes are
// checked.
TEST_F(TarsaSim, ServeToAGroup) {
    const gid_t group = geteuid() == 0 ? 65534 : getegid();
    fs::permissions(dir_, fs::perms::all);
    Process sim(Serve({"--group", std::to_string(group)}));
    const fs::path root = RootOf(sim.ReadLine());
    ASSERT_FALSE(root.empty());
    const fs::path bar = root / "devices/0000:03:00.0/resource2";
    struct stat info {};
    ASSERT_EQ(lstat(root.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode, S_IFDIR | 0750u);
    EXPECT_EQ(info.st_gid, group);
    ASSERT_EQ(lstat(bar.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode, S_IFREG | 0660u);
    EXPECT_EQ(info.st_gid, group);
    if (geteuid() == 0) {
        setenv("TARSA300_SYSFS_ROOT", root.c_str(), 1);
        EXPECT_EXIT(
            {
                if (setgroups(1, &group) != 0 || setgid(65533) != 0 || setuid(65534) != 0)
                    std::_Exit(3);
                const int16_t opened = KQ_OpenExtMdl();
                KQ_CloseExtMdl();
                std::_Exit(opened == TARSA_OK ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
        unsetenv("TARSA300_SYSFS_ROOT");
    }
    sim.Signal(SIGTERM);
    EXPECT_EQ(sim.Wait(), 0);
    EXPECT_TRUE(fs::is_empty(dir_));
}

}  // namespace
