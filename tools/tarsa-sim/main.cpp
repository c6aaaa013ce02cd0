// tarsa-sim: serves the simulated card as a virtual PCI device, so that any program
// built against the library finds it through discovery (KQ_OpenExtMdl), unchanged.
//
//   tarsa-sim serve [--profile FILE] [--dir DIR] [--json] [--report]
//                   [--trace FILE.vcd [--trace-all]]
//   tarsa-sim run [--profile FILE] [--dir DIR] [--report] [--trace FILE.vcd [--trace-all]]
//                 -- PROGRAM ARGS...
//   tarsa-sim check PROFILE...
//   tarsa-sim trace FILE.vcd --svg OUT.svg [--from MS] [--to MS] [--signals PATTERN]
//
// Exit status: 0 done, 1 a run-time error, 2 a usage error or a bad profile; `run`
// exits with the program's status (128 + N when a signal N ended it).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Profile.h"
#include "ProfileCard.h"
#include "RealTimeRunner.h"
#include "RunnerTrace.h"
#include "SimCard.h"
#include "Tarsa300.h"
#include "TraceCommand.h"
#include "VirtualPciDevice.h"

extern char** environ;

namespace {

using namespace tarsa;
using simtool::Profile;

constexpr int kExitRunTime = 1;
constexpr int kExitUsage = 2;

// The version of the library this program was built with, from its header.
std::string VersionText() {
    return "tarsa-sim " + std::to_string(TARSA300_VERSION_MAJOR) + "." +
           std::to_string(TARSA300_VERSION_MINOR) + "." + std::to_string(TARSA300_VERSION_PATCH);
}

// The default parent of the device directory: $XDG_RUNTIME_DIR, else /tmp.
std::string DefaultParent() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && *runtime == '/' && std::filesystem::is_directory(runtime))
        return runtime;
    return "/tmp";
}

// A profile named without a directory is also looked for among the installed ones,
// next to the program: <prefix>/share/tarsa300/profiles/NAME[.json].
std::string ResolveProfile(const std::string& name) {
    namespace fs = std::filesystem;
    if (name.find('/') != std::string::npos || fs::exists(name)) return name;
    std::error_code error;
    const fs::path exe = fs::read_symlink("/proc/self/exe", error);
    if (error) return name;
    const fs::path dir = exe.parent_path().parent_path() / "share" / "tarsa300" / "profiles";
    for (const fs::path& candidate : {dir / name, dir / (name + ".json")})
        if (fs::is_regular_file(candidate)) return candidate.string();
    return name;
}

std::optional<Profile> ReadProfile(const std::string& name) {
    if (name.empty()) return simtool::DefaultProfile();
    auto result = simtool::LoadProfile(ResolveProfile(name));
    if (auto* error = std::get_if<simtool::ProfileError>(&result)) {
        std::fprintf(stderr, "tarsa-sim: %s\n", error->message.c_str());
        return std::nullopt;
    }
    return std::get<Profile>(std::move(result));
}

// The card as it runs: the device tree, the model on the shared window, the profile on
// the model and the thread that steps it on the real clock.
class RunningCard {
  public:
    RunningCard(const Profile& profile, const std::string& parent)
        : profile_(profile), device_(parent, profile.deviceId, profile.ehmi.has_value()) {
        if (!device_.ok()) return;
        card_ = std::make_unique<sim::SimCard>(device_.window(), device_.ehmiWindow());
        driver_ = std::make_unique<simtool::ProfileCard>(profile_, *card_);
        sim::RunnerPace pace;
        pace.ehmi = profile.ehmi.has_value();
        runner_ = std::make_unique<sim::RealTimeRunner>(*card_, pace);
    }
    ~RunningCard() {
        Stop();
        device_.Remove();
    }

    // Writes every change of the window from now on to `path` (a VCD file).
    bool StartTrace(const std::string& path, bool all, std::string& error) {
        trace::TraceSignalOptions signals;
        signals.layout = profile_.bus301 ? trace::TraceLayout::WordRegisterBus
                                         : trace::TraceLayout::FirstGeneration;
        signals.all = all;
        trace_ = sim::RunnerTrace::Start(path, *runner_, signals, error);
        return trace_ != nullptr;
    }

    bool ok() const { return device_.ok(); }
    const std::string& error() const { return device_.error(); }
    const sim::VirtualPciDevice& device() const { return device_; }

    void Tick() {
        runner_->WithCard([this](sim::SimCard&) { driver_->Tick(); });
    }
    // Stops the model after a last step; the device tree goes with the object.
    void Stop() {
        if (runner_ && runner_->running()) {
            runner_->Stop();
            driver_->Tick();  // what the last step logged
        }
        if (trace_ && !trace_->Stop() && !traceFailed_) {
            std::fprintf(stderr, "tarsa-sim: the trace file could not be written completely\n");
            traceFailed_ = true;
        }
    }
    bool traceFailed() const { return traceFailed_; }
    void Report(std::FILE* out) const { driver_->Report(out); }

  private:
    const Profile& profile_;
    sim::VirtualPciDevice device_;
    std::unique_ptr<sim::SimCard> card_;
    std::unique_ptr<simtool::ProfileCard> driver_;
    std::unique_ptr<sim::RealTimeRunner> runner_;
    std::unique_ptr<sim::RunnerTrace> trace_;
    bool traceFailed_ = false;
};

// The signals that end a serve; blocked in every thread and taken with sigtimedwait.
sigset_t StopSignals(bool withChild) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&set, s);
    if (withChild) sigaddset(&set, SIGCHLD);
    return set;
}

// Waits up to 1 ms for one of `set`; returns the signal or 0.
int WaitSignal(const sigset_t& set) {
    const timespec timeout{0, 1000000};
    const int s = sigtimedwait(&set, nullptr, &timeout);
    return s > 0 ? s : 0;
}

struct Options {
    std::string profile;
    std::string dir;
    bool json = false;
    bool report = false;
    std::string trace;
    bool traceAll = false;
    std::vector<std::string> command;
};

// Starts the trace the options ask for; false (and a message) when it cannot.
bool StartTrace(RunningCard& card, const Options& options) {
    if (options.trace.empty()) return true;
    std::string error;
    if (card.StartTrace(options.trace, options.traceAll, error)) return true;
    std::fprintf(stderr, "tarsa-sim: %s\n", error.c_str());
    return false;
}

int Serve(const Options& options) {
    const std::optional<Profile> profile = ReadProfile(options.profile);
    if (!profile) return kExitUsage;
    // A shell starts a background job with SIGINT ignored; an ignored signal never
    // becomes pending, and the serve must still end on it.
    for (int s : {SIGINT, SIGTERM, SIGHUP}) signal(s, SIG_DFL);
    const sigset_t stop = StopSignals(false);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);  // before the runner's thread starts

    RunningCard card(*profile, options.dir.empty() ? DefaultParent() : options.dir);
    if (!card.ok()) {
        std::fprintf(stderr, "tarsa-sim: %s\n", card.error().c_str());
        return kExitRunTime;
    }
    if (!StartTrace(card, options)) return kExitRunTime;
    if (options.json) {
        nlohmann::ordered_json ready;
        ready["ready"] = true;
        ready["sysfs_root"] = card.device().root();
        ready["device"] = sim::VirtualPciDevice::kFunction;
        ready["resource"] = card.device().resourcePath();
        ready["pid"] = static_cast<int>(getpid());
        std::printf("%s\n", ready.dump().c_str());
    } else {
        std::printf("TARSA300_SYSFS_ROOT=%s\n", card.device().root().c_str());
    }
    std::fflush(stdout);

    while (WaitSignal(stop) == 0) card.Tick();
    card.Stop();
    if (options.report) card.Report(stdout);
    return card.traceFailed() ? kExitRunTime : 0;
}

int ExitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kExitRunTime;
}

int Run(const Options& options) {
    const std::optional<Profile> profile = ReadProfile(options.profile);
    if (!profile) return kExitUsage;
    const sigset_t stop = StopSignals(true);
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &stop, &previous);

    RunningCard card(*profile, options.dir.empty() ? DefaultParent() : options.dir);
    if (!card.ok()) {
        std::fprintf(stderr, "tarsa-sim: %s\n", card.error().c_str());
        return kExitRunTime;
    }
    if (!StartTrace(card, options)) return kExitRunTime;
    setenv("TARSA300_SYSFS_ROOT", card.device().root().c_str(), 1);

    // The program starts with the signal mask and dispositions tarsa-sim was given.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setsigmask(&attr, &previous);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> argv;
    for (const std::string& arg : options.command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (spawned != 0) {
        std::fprintf(stderr, "tarsa-sim: cannot run %s: %s\n", argv[0], std::strerror(spawned));
        return 127;
    }

    int status = 0;
    for (;;) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0 && errno != EINTR) {
            status = 0;
            break;
        }
        const int s = WaitSignal(stop);
        if (s != 0 && s != SIGCHLD) kill(child, s);  // the program decides how to end
        card.Tick();
    }
    card.Stop();
    std::fflush(stdout);
    if (options.report) card.Report(stdout);
    const int rc = ExitStatusOf(status);
    return rc == 0 && card.traceFailed() ? kExitRunTime : rc;
}

int Check(const std::vector<std::string>& files) {
    int rc = 0;
    for (const std::string& file : files) {
        const std::optional<Profile> profile = ReadProfile(file);
        if (!profile) {
            rc = kExitUsage;
            continue;
        }
        std::string bus = std::to_string(profile->stations.size()) + " station(s)";
        if (profile->bus301)
            bus = "second-generation bus with " + std::to_string(profile->bus301->modules.size()) +
                  " module(s)";
        if (profile->ehmi) bus += ", eHMI window";
        std::printf("%s: device 0x%04X, %s%s%s\n", file.c_str(), profile->deviceId, bus.c_str(),
                    profile->description.empty() ? "" : ": ", profile->description.c_str());
    }
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // A reader of the ready line may go away; writes then fail instead of killing the
    // card before it removed its files.
    signal(SIGPIPE, SIG_IGN);

    CLI::App app{"Serves the simulated Tarsa bus card as a virtual PCI device.", "tarsa-sim"};
    app.set_version_flag("--version", VersionText());
    app.require_subcommand(1);
    Options options;

    CLI::App* serve = app.add_subcommand(
        "serve", "Creates the device and runs the card until SIGINT or SIGTERM.");
    CLI::App* run =
        app.add_subcommand("run", "Runs PROGRAM against a fresh card and exits with its status.");
    for (CLI::App* sub : {serve, run}) {
        sub->add_option("--profile", options.profile, "The bench to simulate (a JSON profile).");
        sub->add_option(
               "--dir", options.dir,
               "Where to create the device directory (default $XDG_RUNTIME_DIR, else /tmp).")
            ->check(CLI::ExistingDirectory);
        sub->add_flag("--report", options.report, "Prints what the card saw once it stopped.");
        CLI::Option* traceOption = sub->add_option(
            "--trace", options.trace,
            "Writes every change of the window, the host's and the card's, to FILE.vcd "
            "(a Value Change Dump, microseconds).");
        sub->add_flag("--trace-all", options.traceAll,
                      "Traces every byte, also those no protocol names.")
            ->needs(traceOption);
    }
    serve->add_flag("--json", options.json, "Prints the ready line as one JSON object.");
    run->add_option("command", options.command, "PROGRAM ARGS... (after --)")->required();
    std::vector<std::string> profiles;
    CLI::App* check = app.add_subcommand("check", "Validates profiles and prints what they hold.");
    check->add_option("profile", profiles, "Profile files.")->required();

    std::string traceFile, svgFile;
    trace::DiagramOptions diagram;
    CLI::App* draw =
        app.add_subcommand("trace", "Draws a stretch of a trace as an SVG timing diagram.");
    draw->add_option("file", traceFile, "The trace (FILE.vcd).")->required();
    draw->add_option("--svg", svgFile, "The picture to write.")->required();
    draw->add_option("--from", diagram.fromMs, "Start of the stretch, in ms of the trace.")
        ->check(CLI::NonNegativeNumber);
    draw->add_option("--to", diagram.toMs, "End of the stretch, in ms of the trace.")
        ->check(CLI::NonNegativeNumber);
    draw->add_option("--signals", diagram.signals,
                     "Comma-separated globs (st02.dl_*) or /regular expressions/ on the signal "
                     "names; one row per match, in pattern order. Default: every signal that "
                     "changes in the stretch.");
    draw->add_option("--title", diagram.title, "The heading (default: the file name).");
    draw->add_option("--width", diagram.plotWidth, "Width of the time axis in pixels.")
        ->check(CLI::Range(100.0, 100000.0));

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int rc = app.exit(e);
        return rc == 0 ? 0 : kExitUsage;
    }
    if (*serve) return Serve(options);
    if (*run) return Run(options);
    if (*draw) return trace::DrawTraceFile(traceFile, svgFile, diagram, std::cerr);
    return Check(profiles);
}
