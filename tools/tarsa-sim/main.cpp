// tarsa-sim: serves the simulated card as a virtual PCI device, so that any program
// built against the library finds it through discovery (KQ_OpenExtMdl), unchanged.
//
//   tarsa-sim serve [--profile FILE]... [--dir DIR | --root DIR] [--group GROUP] [--json]
//                   [--report] [--trace FILE.vcd [--trace-all]]
//   tarsa-sim run [--profile FILE]... [--dir DIR | --root DIR] [--report]
//                 [--trace FILE.vcd [--trace-all]]
//                 -- PROGRAM ARGS...
//   tarsa-sim replay RECORDING [--profile FILE]... [--on-divergence stop|continue]
//                    [--ignore-offsets RANGES]... [--timing-slack MS] [--diff-dir DIR]
//                    [--dir DIR | --root DIR] [--report] -- PROGRAM ARGS...
//   tarsa-sim check PROFILE...
//   tarsa-sim trace FILE.vcd|RECORDING --svg OUT.svg [--from MS] [--to MS]
//                   [--signals PATTERN] [--session N]
//   tarsa-sim trace --diff A B --svg OUT.svg
//   tarsa-sim trace RECORDING --vcd OUT.vcd [--session N] [--all]
//
// Each --profile is one card of the tree (0000:03:00.0, 0000:04:00.0, ...), with its own
// window, lock file and runner.
//
// Exit status: 0 done, 1 a run-time error, 2 a usage error, a bad profile or a
// recording that cannot be replayed; `run` exits with the program's status (128 + N when
// a signal N ended it), and so does `replay` unless the replay diverged: 3. Another signal
// that ends a process ends tarsa-sim as it would have, once the card is gone.
#include <grp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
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

#include "CardModel.h"
#include "Profile.h"
#include "ProfileCard.h"
#include "RealTimeRunner.h"
#include "Recording.h"
#include "Replay.h"
#include "RunnerTrace.h"
#include "SharedBytes.h"
#include "Tarsa300.h"
#include "TraceCommand.h"
#include "VirtualPciDevice.h"

extern char** environ;

namespace {

using namespace tarsa;
using simtool::Profile;
namespace recording = tarsa::recording;

constexpr int kExitRunTime = 1;
constexpr int kExitUsage = 2;

// The version of the library this program was built with, from its header.
std::string VersionText() {
    return "tarsa-sim " + std::to_string(TARSA300_VERSION_MAJOR) + "." +
           std::to_string(TARSA300_VERSION_MINOR) + "." + std::to_string(TARSA300_VERSION_PATCH);
}

// The default parent of the device directory: $XDG_RUNTIME_DIR, else /tmp; /tmp for a
// tree served to a group, as the user's runtime directory is the user's alone.
std::string DefaultParent(bool forGroup) {
    const char* runtime = forGroup ? nullptr : std::getenv("XDG_RUNTIME_DIR");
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

// What a signal handler may reach of the cards that are served: the device tree, for
// their windows and files. Set while the cards run.
std::atomic<const sim::VirtualPciDevice*> g_served{nullptr};

// A card that stops answering shows it first in its ready register, which a program
// that still maps the window sees. Only stores into the windows, and only while their
// files are whole (a truncated one would fault): what a signal handler may do.
void ClearReadyRegisters(const sim::VirtualPciDevice& device, size_t card) noexcept {
    if (!device.BarsWhole()) return;
    for (uint8_t* window : {device.window(card), device.ehmiWindow(card)})
        if (window != nullptr) sim::StoreShared(window + layout::kCardReady, 0);
}

void ClearEveryReadyRegister(const sim::VirtualPciDevice& device) noexcept {
    for (size_t card = 0; card < device.cardCount(); ++card) ClearReadyRegisters(device, card);
}

// Where card `card` of `count` writes its trace: the file given when there is one card,
// else the file with the card's function inserted before its extension
// (run.vcd: run-0000:03:00.0.vcd, run-0000:04:00.0.vcd).
std::string TraceFileOf(const std::string& path, size_t card, size_t count) {
    if (count == 1) return path;
    const std::filesystem::path given(path);
    std::filesystem::path file = given.parent_path() / given.stem();
    file += "-" + sim::VirtualPciDevice::FunctionName(card);
    file += given.extension();
    return file.string();
}

// One card as it runs: the model on its shared window, its profile on the model and the
// runner that steps it on the real clock, which also applies the profile between its
// steps.
class RunningCard {
  public:
    RunningCard(const Profile& profile, const sim::VirtualPciDevice& device, size_t index)
        : profile_(profile), device_(device), index_(index) {
        card_ = std::make_unique<sim::CardModel>(device.window(index), device.ehmiWindow(index));
        driver_ = std::make_unique<simtool::ProfileCard>(profile_, *card_);
        sim::RunnerPace pace;
        pace.ehmi = profile.ehmi.has_value();
        runner_ = std::make_unique<sim::RealTimeRunner>(*card_, pace);
        // The profile's input words move on the card's millisecond clock.
        runner_->SetStepHook([this, lastMs = ~uint64_t{0}](sim::CardModel& card) mutable {
            if (card.NowMs() == lastMs) return;
            lastMs = card.NowMs();
            driver_->Tick();
        });
    }
    ~RunningCard() { Stop(); }

    // Writes every change of the window from now on to `path` (a VCD file).
    bool StartTrace(const std::string& path, bool all, std::string& error) {
        trace::TraceSignalOptions signals;
        signals.layout = profile_.bus301 ? trace::TraceLayout::WordRegisterBus
                                         : trace::TraceLayout::FirstGeneration;
        signals.all = all;
        trace_ = sim::RunnerTrace::Start(path, *runner_, signals, error);
        return trace_ != nullptr;
    }

    // Stops the model after a last step and clears the ready register: from now on the
    // card answers nothing.
    void Stop() {
        if (runner_ && runner_->running()) {
            runner_->Stop();
            driver_->Tick();  // what the last step logged
            ClearReadyRegisters(device_, index_);
        }
        if (trace_ && !trace_->Stop() && !traceFailed_) {
            std::fprintf(stderr,
                         "tarsa-sim: the trace file of %s could not be written completely\n",
                         sim::VirtualPciDevice::FunctionName(index_).c_str());
            traceFailed_ = true;
        }
    }
    bool traceFailed() const { return traceFailed_; }
    // With several cards each report names its card.
    void Report(std::FILE* out) const {
        driver_->Report(out, device_.cardCount() == 1
                                 ? std::string()
                                 : sim::VirtualPciDevice::FunctionName(index_));
    }

  private:
    const Profile& profile_;
    const sim::VirtualPciDevice& device_;
    size_t index_;
    std::unique_ptr<sim::CardModel> card_;
    std::unique_ptr<simtool::ProfileCard> driver_;
    std::unique_ptr<sim::RealTimeRunner> runner_;
    std::unique_ptr<sim::RunnerTrace> trace_;
    bool traceFailed_ = false;
};

// The cards as they run: the device tree with one function per profile, and a running
// card on each.
class RunningCards {
  public:
    RunningCards(const std::vector<Profile>& profiles, const sim::TreePlace& place,
                 std::optional<gid_t> group)
        : device_(place, CardsOf(profiles), group) {
        if (!device_.ok()) return;
        for (size_t i = 0; i < profiles.size(); ++i)
            cards_.push_back(std::make_unique<RunningCard>(profiles[i], device_, i));
        g_served = &device_;
    }
    ~RunningCards() {
        Stop();
        cards_.clear();
        device_.Remove();
    }

    bool ok() const { return device_.ok(); }
    const std::string& error() const { return device_.error(); }
    const sim::VirtualPciDevice& device() const { return device_; }

    // One trace file per card.
    bool StartTraces(const std::string& path, bool all, std::string& error) {
        for (size_t i = 0; i < cards_.size(); ++i)
            if (!cards_[i]->StartTrace(TraceFileOf(path, i, cards_.size()), all, error))
                return false;
        return true;
    }
    // Stops every card; the tree goes with the object.
    void Stop() {
        for (auto& card : cards_) card->Stop();
        g_served = nullptr;
    }
    bool traceFailed() const {
        for (const auto& card : cards_)
            if (card->traceFailed()) return true;
        return false;
    }
    void Report(std::FILE* out) const {
        for (const auto& card : cards_) card->Report(out);
    }

  private:
    static std::vector<sim::VirtualCard> CardsOf(const std::vector<Profile>& profiles) {
        std::vector<sim::VirtualCard> cards;
        for (const Profile& p : profiles) cards.push_back({p.deviceId, p.ehmi.has_value()});
        return cards;
    }

    sim::VirtualPciDevice device_;
    std::vector<std::unique_ptr<RunningCard>> cards_;
};

// ---- How tarsa-sim ends ----
//
// Whatever ends it, the card first stops answering and clears its ready register, then
// its tree goes. The signals a user sends to end it (SIGINT, SIGTERM, SIGHUP) and every
// other signal whose default is to end a process are blocked in every thread and taken
// by the main thread, which waits for them without a time-out; the faults, which
// cannot wait, are caught by a handler that does what a handler may (stores into the
// window, unlink, rmdir) and lets the fault end the process. Only SIGKILL cannot be
// caught: then the card's memory goes with the process, its tree leads nowhere, and
// the next serve in the directory removes it.

// The requests to end: tarsa-sim exits 0 after them (`run` passes them on).
bool IsEndRequest(int s) {
    return s == SIGINT || s == SIGTERM || s == SIGHUP;
}

// The signals the main thread waits for; with SIGCHLD for `run`.
sigset_t EndingSignals(bool withChild) {
    sigset_t set;
    sigemptyset(&set);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGTERM, SIGSTKFLT, SIGXCPU,
                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO, SIGPWR})
        sigaddset(&set, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) sigaddset(&set, s);
    if (withChild) sigaddset(&set, SIGCHLD);
    return set;
}

constexpr int kFaults[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};

void EndOnFault(int s) {
    if (const sim::VirtualPciDevice* device = g_served.load()) {
        ClearEveryReadyRegister(*device);
        device->RemoveFilesNow();
    }
    // The handler was reset to the default: the signal ends the process when the
    // handler returns (a fault, by happening again).
    raise(s);
}

// Blocks the ending signals (before any thread starts, so that every thread inherits
// the mask) and catches the faults. A shell starts a background job with SIGINT
// ignored; an ignored signal never becomes pending, and tarsa-sim must still end on it.
sigset_t TakeEndings(bool withChild, sigset_t* previous) {
    const sigset_t set = EndingSignals(withChild);
    for (int s = 1; s < NSIG; ++s)
        if (sigismember(&set, s) == 1 && s != SIGCHLD) signal(s, SIG_DFL);
    pthread_sigmask(SIG_BLOCK, &set, previous);
    struct sigaction action {};
    action.sa_handler = EndOnFault;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int s : kFaults) sigaction(s, &action, nullptr);
    return set;
}

// The next of `set`, waiting as long as it takes.
int WaitFor(const sigset_t& set) {
    for (;;) {
        const int s = sigwaitinfo(&set, nullptr);
        if (s > 0) return s;
        if (errno != EINTR) return SIGTERM;
    }
}

// A signal that is no request to end, taken while the card ran: once the card is
// gone, it ends tarsa-sim as it would have.
int g_endedBy = 0;

struct Options {
    std::vector<std::string> profiles;  // one card each; none: one card of the default
    std::string dir;
    std::string root;  // the tree's own directory, given: the same on every serve
    std::string group;
    bool json = false;
    bool report = false;
    std::string trace;
    bool traceAll = false;
    std::vector<std::string> command;
};

// The profiles the options name, one a card; a message and nothing when one is bad.
std::optional<std::vector<Profile>> ReadProfiles(const Options& options) {
    std::vector<Profile> profiles;
    if (options.profiles.size() > sim::VirtualPciDevice::kMaxCards) {
        std::fprintf(stderr, "tarsa-sim: at most %zu cards (--profile)\n",
                     sim::VirtualPciDevice::kMaxCards);
        return std::nullopt;
    }
    for (const std::string& name :
         options.profiles.empty() ? std::vector<std::string>{""} : options.profiles) {
        std::optional<Profile> profile = ReadProfile(name);
        if (!profile) return std::nullopt;
        profiles.push_back(std::move(*profile));
    }
    return profiles;
}

// Starts the traces the options ask for; false (and a message) when it cannot.
bool StartTrace(RunningCards& cards, const Options& options) {
    if (options.trace.empty()) return true;
    std::string error;
    if (cards.StartTraces(options.trace, options.traceAll, error)) return true;
    std::fprintf(stderr, "tarsa-sim: %s\n", error.c_str());
    return false;
}

// The group named (or numbered) by --group; a message and nothing when there is none.
std::optional<gid_t> GroupOf(const std::string& name) {
    if (const group* entry = getgrnam(name.c_str())) return entry->gr_gid;
    char* end = nullptr;
    const unsigned long number = std::strtoul(name.c_str(), &end, 10);
    if (!name.empty() && *end == '\0' && number < 0xFFFFFFFFUL) return static_cast<gid_t>(number);
    std::fprintf(stderr, "tarsa-sim: no group %s\n", name.c_str());
    return std::nullopt;
}

// Where the device goes: the root given (a tree a server that ended left there is
// removed by the device itself), or a fresh directory under the parent, which is first
// cleared of the trees of servers that ended without removing them (killed with
// SIGKILL).
sim::TreePlace PrepareTree(const Options& options) {
    if (!options.root.empty()) return {{}, options.root};
    const std::string parent =
        options.dir.empty() ? DefaultParent(!options.group.empty()) : options.dir;
    for (const std::string& root : sim::VirtualPciDevice::RemoveDeadTrees(parent))
        std::fprintf(stderr, "tarsa-sim: removed %s, left by a server that no longer runs\n",
                     root.c_str());
    return {parent, {}};
}

int Serve(const Options& options) {
    const std::optional<std::vector<Profile>> profiles = ReadProfiles(options);
    if (!profiles) return kExitUsage;
    std::optional<gid_t> group;
    if (!options.group.empty() && !(group = GroupOf(options.group))) return kExitUsage;
    const sigset_t endings = TakeEndings(false, nullptr);

    RunningCards card(*profiles, PrepareTree(options), group);
    if (!card.ok()) {
        std::fprintf(stderr, "tarsa-sim: %s\n", card.error().c_str());
        return kExitRunTime;
    }
    if (!StartTrace(card, options)) return kExitRunTime;
    if (options.json) {
        const sim::VirtualPciDevice& device = card.device();
        nlohmann::ordered_json ready;
        ready["ready"] = true;
        ready["sysfs_root"] = device.root();
        // The first card, and then every card with its device id and profile.
        ready["device"] = sim::VirtualPciDevice::kFunction;
        ready["resource"] = device.resourcePath();
        ready["pid"] = static_cast<int>(getpid());
        nlohmann::ordered_json cards = nlohmann::ordered_json::array();
        for (size_t i = 0; i < device.cardCount(); ++i) {
            char id[8];
            std::snprintf(id, sizeof id, "0x%04X", (*profiles)[i].deviceId);
            cards.push_back({{"device", sim::VirtualPciDevice::FunctionName(i)},
                             {"device_id", id},
                             {"resource", device.resourcePath(i)},
                             {"profile", options.profiles.empty() ? "" : options.profiles[i]}});
        }
        ready["cards"] = cards;
        std::printf("%s\n", ready.dump().c_str());
    } else {
        std::printf("TARSA300_SYSFS_ROOT=%s\n", card.device().root().c_str());
    }
    std::fflush(stdout);

    const int s = WaitFor(endings);
    if (!IsEndRequest(s)) g_endedBy = s;
    card.Stop();
    if (options.report) card.Report(stdout);
    return card.traceFailed() ? kExitRunTime : 0;
}

int ExitStatusOf(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return kExitRunTime;
}

// Runs the program the options name against `card` and waits for it: its exit status
// (128 + N when a signal N ended it, 127 when it cannot be started). The program starts
// with the signal mask and dispositions tarsa-sim was given (the faults' handler is not
// inherited across exec); the requests to end go to it.
int RunProgram(const Options& options, const sigset_t& endings, const sigset_t& previous) {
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
        const int s = WaitFor(endings);
        if (s == SIGCHLD) {
            const pid_t done = waitpid(child, &status, WNOHANG);
            if (done == child) break;
            if (done < 0 && errno != EINTR) {
                status = 0;
                break;
            }
        } else if (IsEndRequest(s)) {
            kill(child, s);  // the program decides how to end
        } else {
            g_endedBy = s;
            break;
        }
    }
    return ExitStatusOf(status);
}

int Run(const Options& options) {
    const std::optional<std::vector<Profile>> profiles = ReadProfiles(options);
    if (!profiles) return kExitUsage;
    sigset_t previous;
    const sigset_t endings = TakeEndings(true, &previous);

    RunningCards card(*profiles, PrepareTree(options), std::nullopt);
    if (!card.ok()) {
        std::fprintf(stderr, "tarsa-sim: %s\n", card.error().c_str());
        return kExitRunTime;
    }
    if (!StartTrace(card, options)) return kExitRunTime;
    setenv("TARSA300_SYSFS_ROOT", card.device().root().c_str(), 1);
    const int rc = RunProgram(options, endings, previous);
    card.Stop();
    std::fflush(stdout);
    if (options.report) card.Report(stdout);
    return rc == 0 && card.traceFailed() ? kExitRunTime : rc;
}

// The program against the recording's cards: the library in it replays the recording
// (TARSA300_REPLAY); the cards served are there for its discovery and, with
// --on-divergence continue, take over at a divergence.
int Replay(const Options& options, const simtool::ReplayRequest& request) {
    std::vector<Profile> given;
    if (!options.profiles.empty()) {
        const std::optional<std::vector<Profile>> read = ReadProfiles(options);
        if (!read) return kExitUsage;
        given = *read;
    }
    recording::Contents recorded;
    std::vector<Profile> profiles;
    std::string error;
    if (!simtool::PrepareReplay(request, given, recorded, profiles, error)) {
        std::fprintf(stderr, "tarsa-sim: %s\n", error.c_str());
        return kExitUsage;
    }
    sigset_t previous;
    const sigset_t endings = TakeEndings(true, &previous);
    RunningCards card(profiles, PrepareTree(options), std::nullopt);
    if (!card.ok()) {
        std::fprintf(stderr, "tarsa-sim: %s\n", card.error().c_str());
        return kExitRunTime;
    }
    if (!StartTrace(card, options)) return kExitRunTime;
    setenv("TARSA300_SYSFS_ROOT", card.device().root().c_str(), 1);
    // The report goes beside the tree, which is this run's alone.
    const std::string report = card.device().root() + "/replay-report.rec";
    simtool::SetReplayEnvironment(request, report);
    const int rc = RunProgram(options, endings, previous);
    card.Stop();
    std::fflush(stdout);
    if (options.report) card.Report(stdout);
    const int status = simtool::FinishReplay(request, recorded, report, rc, VersionText(), stderr);
    std::filesystem::remove(report);
    return status;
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

// The options of the two commands that serve a card (serve, run).
void AddCardOptions(CLI::App* sub, Options& options) {
    sub->add_option("--profile", options.profiles,
                    "The bench to simulate (a JSON profile); once per card, served as "
                    "0000:03:00.0, 0000:04:00.0, ... in the order given.")
        ->allow_extra_args(false);
    sub->add_option("--dir", options.dir,
                    "Where to create the device directory (default $XDG_RUNTIME_DIR, else /tmp).")
        ->check(CLI::ExistingDirectory);
    sub->add_option("--root", options.root,
                    "Serves the tree in this very directory, made afresh (it must not "
                    "exist, or hold a tree whose server ended): a program that keeps "
                    "TARSA300_SYSFS_ROOT finds the card again when it is served anew.")
        ->excludes("--dir");
    sub->add_flag("--report", options.report,
                  "Prints what the card saw once it stopped (one report per card).");
    CLI::Option* traceOption = sub->add_option(
        "--trace", options.trace,
        "Writes every change of the window, the host's and the card's, to FILE.vcd "
        "(a Value Change Dump, microseconds); with several cards one file per card, "
        "FILE-0000:03:00.0.vcd, ...");
    sub->add_flag("--trace-all", options.traceAll,
                  "Traces every byte, also those no protocol names.")
        ->needs(traceOption);
}

// The signal that stopped the card (SIGINT, SIGTERM, ...), raised again once the card is
// gone, so that tarsa-sim's parent sees it end by that signal.
int EndBySignal() {
    std::fflush(stdout);
    signal(g_endedBy, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, g_endedBy);
    pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    raise(g_endedBy);
    return 128 + g_endedBy;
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
    CLI::App* replay = app.add_subcommand(
        "replay",
        "Runs PROGRAM against a recording (TARSA300_RECORD): the library in it answers with "
        "what the card answered, and the replay fails at the first access that differs.");
    for (CLI::App* sub : {serve, run, replay}) AddCardOptions(sub, options);
    serve->add_flag("--json", options.json, "Prints the ready line as one JSON object.");
    serve->add_option("--group", options.group,
                      "Serves the device to this group too (its BARs are then regular files, "
                      "which any member can truncate; default directory /tmp).");
    run->add_option("command", options.command, "PROGRAM ARGS... (after --)")->required();
    simtool::ReplayRequest request;
    std::string onDivergence = "stop";
    replay->add_option("recording", request.file, "The recording (TARSA300_RECORD's FILE).")
        ->required()
        ->check(CLI::ExistingFile);
    replay
        ->add_option("--on-divergence", onDivergence,
                     "stop: the replay ends the program at a divergence (exit status 3); "
                     "continue: the cards go on with the profile's model, which saw every "
                     "write from the open.")
        ->check(CLI::IsMember({"stop", "continue"}));
    replay
        ->add_option("--ignore-offsets", request.ignoreOffsets,
                     "Window offsets the program may access otherwise than the recording "
                     "(FIRST-LAST, FIRST+COUNT, one offset; decimal or 0x; comma-separated; "
                     "e.g. an output area and the update byte 508); may be given again.")
        ->allow_extra_args(false);
    replay
        ->add_option("--timing-slack", request.timingSlackMs,
                     "How much earlier than in the recording a read may come, in ms "
                     "(default 1).")
        ->check(CLI::NonNegativeNumber);
    replay
        ->add_option("--diff-dir", request.diffDirectory,
                     "Where both sides of a divergence go as VCD (default the current "
                     "directory).")
        ->check(CLI::ExistingDirectory);
    replay->add_option("command", options.command, "PROGRAM ARGS... (after --)")->required();
    std::vector<std::string> profiles;
    CLI::App* check = app.add_subcommand("check", "Validates profiles and prints what they hold.");
    check->add_option("profile", profiles, "Profile files.")->required();

    std::vector<std::string> traceFiles;
    std::string svgFile, vcdFile;
    trace::DiagramOptions diagram;
    bool diff = false, traceAll = false;
    size_t session = 0;
    CLI::App* draw = app.add_subcommand(
        "trace",
        "Draws a stretch of a trace, or of a recording, as an SVG timing diagram; two of them "
        "one above the other from where they differ; or writes a recording as VCD.");
    draw->add_option("file", traceFiles,
                     "The trace (FILE.vcd) or recording; with --diff two of them.")
        ->required()
        ->expected(1, 2);
    CLI::Option* svgOption = draw->add_option("--svg", svgFile, "The picture to write.");
    CLI::Option* vcdOption =
        draw->add_option("--vcd", vcdFile, "Writes the recording as a Value Change Dump.");
    svgOption->excludes(vcdOption);
    draw->add_flag("--diff", diff,
                   "Draws the two files one above the other, each from shortly before where it "
                   "first differs from the other (a replay's divergence, when both mark it).")
        ->needs(svgOption);
    draw->add_option("--session", session,
                     "Which card session of a recording (0 = the first card it opened).");
    draw->add_flag("--all", traceAll, "With --vcd: every byte, also those no protocol names.")
        ->needs(vcdOption);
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
    if (*serve || *run) {
        const int rc = *serve ? Serve(options) : Run(options);
        return g_endedBy != 0 ? EndBySignal() : rc;  // the card is gone
    }
    if (*replay) {
        request.continueOnDivergence = onDivergence == "continue";
        const int rc = Replay(options, request);
        return g_endedBy != 0 ? EndBySignal() : rc;
    }
    if (*draw) {
        if (svgFile.empty() && vcdFile.empty()) {
            std::fprintf(stderr, "tarsa-sim trace: --svg or --vcd is required\n");
            return kExitUsage;
        }
        if (diff != (traceFiles.size() == 2)) {
            std::fprintf(stderr, "tarsa-sim trace: two files with --diff, one without\n");
            return kExitUsage;
        }
        if (diff) {
            trace::DiffOptions options;
            options.plotWidth = diagram.plotWidth;
            options.signals = diagram.signals;
            return trace::DrawTraceDiff(traceFiles[0], traceFiles[1], svgFile, options, std::cerr);
        }
        if (!vcdFile.empty())
            return trace::WriteRecordingAsVcd(traceFiles[0], session, vcdFile, traceAll, std::cerr);
        return trace::DrawTraceFile(traceFiles[0], svgFile, diagram, std::cerr, session);
    }
    return Check(profiles);
}
