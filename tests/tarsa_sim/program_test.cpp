// The tarsa-sim program: its ready lines, its clean-up, exit statuses, and several
// instances side by side. These start processes and run the card on the real clock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

// A started tarsa-sim (or any program) with its standard output on a pipe.
class Process {
  public:
    explicit Process(std::vector<std::string> args) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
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

}  // namespace
