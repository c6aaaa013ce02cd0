// Pacing benchmark: the library's paced sequences against the simulated card on the
// real clock, with the Linux sleep, and how close their waits come to the mandated
// ones. Prints one row per sequence:
//   mandated  the sum of the waits the library asked for (ms, all runs)
//   ratio     the time the runs took over the mandated total (1.000 = no overshoot)
//   worst     the ratio of the slowest run
//   min gap   the shortest time between two window accesses that a 1 ms wait separates
//   mean gap  the mean of those times (what the waits alone add, without the work
//             between them)
//   early     gaps shorter than the waits between them (must be 0)
//   cpu       processor time of the calling thread over the time taken (% of a core)
//   margin    the calling thread's spin margin after the sequence: how long before a
//             deadline the sleep hands over to the spin, learned from its wake-ups (us)
//   busy      with --same-core-load: the busy process's share of the calling thread's
//             core while the sequence ran (%)
// A sequence of words alone (the word-register reset: 301 words, a yield after each and
// no wait) has no mandated time: its row gives the time per word instead (us/word).
//
// Then the same sequences with the recorder of TARSA300_RECORD in front of every access:
// their ratio, worst and early count, and their ratio over the one without it (the
// paced ones stay within 1% of their mandated waits).
//
// Then the trade-off the margin makes: the byte-write sequence again with the margin
// fixed at a row of values, its ratio and processor share beside each; and the yields
// the platform could make (platform/linux/PacedYield.h), each on the word-register
// initialisation and the word-register reset, in the fair class and, where the bench may
// take it, in the real-time class (SCHED_FIFO 50).
//
// Last, the window access path: a read of one input word through the C export, with
// recording off (nothing in front of the window but one predictable branch) and on,
// against the accessor's own read of the word and bare volatile loads of it.
//
// --same-core-load starts one busy process pinned to the calling thread's core (the
// calling thread is then pinned to that one core) and ends it before the bench does:
// the load that shows what a yield costs and whether it lets the other program run.
//
// The objects linked here are the shared library's own (the library's code and the
// Linux platform), so what is timed is what users run. Linking them directly rather
// than through libtarsa300.so lets the bench see what the shared object hides: the
// window accessor's observer stamps every access on the steady clock, and the link
// wraps platform::SleepMs to add up the mandated waits. The card's side is the
// simulated card on its real-time runner, opened in mode 0 on its window.
//
// The runner threads stand in for the card's firmware, which has a processor of its
// own: they get processors of their own, apart from the calling thread's (unless
// --no-pin), since a runner that shares the caller's processor takes it at every yield
// the library makes after a word access, and that would be counted against the waits.
//
// Not a test: the figures depend on the machine and its load. scripts/bench runs it.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "CardModel.h"
#include "CardState.h"
#include "RealTimeRunner.h"
#include "Tarsa300.h"
#include "board/AccessRecording.h"
#include "board/DeviceMemory.h"
#include "board/PacedAccess.h"
#include "platform/linux/PacedYield.h"
#include "platform/linux/SpinMargin.h"

using tarsa::sim::CardModel;
using tarsa::sim::RealTimeRunner;

namespace {

int64_t SteadyNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

int64_t ThreadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// The busy process of --same-core-load, and its processor clock (pid 0: none).
pid_t g_busy = 0;
clockid_t g_busyClock{};

int64_t BusyCpuNs() {
    if (g_busy == 0) return 0;
    timespec now{};
    clock_gettime(g_busyClock, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// A child that does nothing but run, pinned to `cpu`, in the fair class.
pid_t StartBusyProcess(int cpu) {
    const pid_t child = fork();
    if (child != 0) return child;
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives the bench
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    sched_setaffinity(0, sizeof one, &one);
    for (;;) asm volatile("" ::: "memory");
}

void StopBusyProcess() {
    if (g_busy == 0) return;
    kill(g_busy, SIGKILL);
    waitpid(g_busy, nullptr, 0);
    g_busy = 0;
}

// What the calling thread did, in order: window accesses and the waits asked for.
struct Event {
    int64_t ns;
    uint32_t waitMs;  // 0: an access
};

std::vector<Event> g_events;
bool g_recording = false;

class AccessStamps : public tarsa::board::AccessObserver {
  public:
    void BeforeRead(uintptr_t, uint8_t) override {}
    void Accessed(const tarsa::board::WindowAccess&) override {
        if (g_recording) g_events.push_back({SteadyNs(), 0});
    }
};

}  // namespace

// The link (-Wl,--wrap) sends the library's calls of platform::SleepMs here.
extern "C" void __real__ZN8platform7SleepMsEj(uint32_t ms);
extern "C" void __wrap__ZN8platform7SleepMsEj(uint32_t ms) {
    if (g_recording && ms > 0) g_events.push_back({SteadyNs(), ms});
    __real__ZN8platform7SleepMsEj(ms);
}

namespace {

struct Sequence {
    const char* name;
    int runs;
    std::function<void()> run;
    std::function<void()> prepare = [] {};    // once before the runs, not measured
    std::function<void()> beforeRun = [] {};  // before each run, not measured
    int words = 0;                            // a sequence of words alone: how many
};

struct Row {
    std::string name;
    int runs = 0;
    int64_t mandatedMs = 0;
    int64_t wallNs = 0;
    int64_t cpuNs = 0;
    double worstRatio = 0;
    int64_t minGapNs = INT64_MAX;  // after a 1 ms wait
    int64_t oneMsGaps = 0;
    int64_t oneMsGapNs = 0;  // their sum
    int64_t gaps = 0;
    int64_t early = 0;
    int64_t marginNs = 0;  // the calling thread's, after the runs
    int64_t busyNs = 0;    // the busy process's processor time during the runs
    int words = 0;         // of all runs
    int64_t worstRunNs = 0;
};

void Analyse(Row& row) {
    int64_t lastAccess = -1;
    int64_t pendingMs = 0;
    for (const Event& e : g_events) {
        if (e.waitMs > 0) {
            pendingMs += e.waitMs;
            row.mandatedMs += e.waitMs;
            continue;
        }
        if (lastAccess >= 0 && pendingMs > 0) {
            const int64_t gap = e.ns - lastAccess;
            ++row.gaps;
            if (gap < pendingMs * 1000000) ++row.early;
            if (pendingMs == 1) {
                row.minGapNs = std::min(row.minGapNs, gap);
                ++row.oneMsGaps;
                row.oneMsGapNs += gap;
            }
        }
        lastAccess = e.ns;
        pendingMs = 0;
    }
}

Row Measure(const Sequence& s) {
    Row row;
    row.name = s.name;
    row.words = s.words * s.runs;
    s.prepare();
    for (int r = 0; r < s.runs; ++r) {
        s.beforeRun();
        g_events.clear();
        const int64_t mandatedBefore = row.mandatedMs;
        const int64_t cpu0 = ThreadCpuNs();
        const int64_t busy0 = BusyCpuNs();
        const int64_t t0 = SteadyNs();
        g_recording = true;
        s.run();
        g_recording = false;
        const int64_t wall = SteadyNs() - t0;
        row.busyNs += BusyCpuNs() - busy0;
        row.worstRunNs = std::max(row.worstRunNs, wall);
        row.cpuNs += ThreadCpuNs() - cpu0;
        row.wallNs += wall;
        Analyse(row);
        const int64_t mandated = row.mandatedMs - mandatedBefore;
        if (mandated > 0)
            row.worstRatio = std::max(row.worstRatio, static_cast<double>(wall) / (mandated * 1e6));
        ++row.runs;
    }
    row.marginNs = platform::spin::CurrentMarginNs();
    return row;
}

int g_failures = 0;
void Check(int16_t result, const char* what) {
    if (result == TARSA_OK) return;
    ++g_failures;
    std::fprintf(stderr, "%s gave %d\n", what, result);
}

int FirstProcessor(const cpu_set_t& set) {
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &set)) return cpu;
    return 0;
}

// Splits the processors the bench may use: the last one (the last two from four on)
// for the card's runner threads, the rest for the calling thread, which the scheduler
// still moves among them as it would move an application's thread (or the first of
// them alone, `callerOnOne`). False when there is only one.
bool SplitProcessors(cpu_set_t& card, cpu_set_t& caller, bool callerOnOne) {
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0) return false;
    const int count = CPU_COUNT(&allowed);
    if (count < 2) return false;
    int forCard = count >= 4 ? 2 : 1;
    caller = allowed;
    CPU_ZERO(&card);
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && forCard > 0; --cpu) {
        if (!CPU_ISSET(cpu, &allowed)) continue;
        CPU_SET(cpu, &card);
        CPU_CLR(cpu, &caller);
        --forCard;
    }
    if (callerOnOne) {
        const int first = FirstProcessor(caller);
        CPU_ZERO(&caller);
        CPU_SET(first, &caller);
    }
    return true;
}

std::string SchedulingClass() {
    sched_param param{};
    int policy = 0;
    pthread_getschedparam(pthread_self(), &policy, &param);
    switch (policy) {
        case SCHED_FIFO:
            return "SCHED_FIFO " + std::to_string(param.sched_priority);
        case SCHED_RR:
            return "SCHED_RR " + std::to_string(param.sched_priority);
        default:
            return "SCHED_OTHER";
    }
}

// A yield the platform could make, as the yield trade-off names it.
struct YieldCandidate {
    const char* name;
    platform::yield::Choice choice;
    bool realTime;  // run in SCHED_FIFO 50
};

// Puts the calling thread into SCHED_FIFO 50 (true) or back into the class it had; false
// when the system refuses the real-time class.
bool RealTimeClass(bool on) {
    static int savedPolicy = SCHED_OTHER;
    static sched_param savedParam{};
    if (on) {
        pthread_getschedparam(pthread_self(), &savedPolicy, &savedParam);
        sched_param param{};
        param.sched_priority = 50;
        return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
    }
    return pthread_setschedparam(pthread_self(), savedPolicy, &savedParam) == 0;
}

double Ratio(const Row& r) {
    return r.mandatedMs ? static_cast<double>(r.wallNs) / (r.mandatedMs * 1e6) : 0;
}
double Share(int64_t ns, const Row& r) {
    return r.wallNs ? 100.0 * static_cast<double>(ns) / r.wallNs : 0;
}
std::string BusyShare(const Row& r) {
    if (g_busy == 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", Share(r.busyNs, r));
    return text;
}

// The word-register bus's scan against the card's runner: CFG_BusInitial301 from a
// stopped bus (the card must answer within the 1 ms between the run register and the
// reads), then CFG_BusScan301 on the bus it left running. Each finds the three modules
// or has missed the card's answer.
int RunScans(CardModel& card301, RealTimeRunner& runner301, int pairs, int cardLoad, int cardCpu) {
    if (cardLoad > 0 && cardCpu < 0) {
        std::fprintf(stderr, "--card-load needs the card runners pinned\n");
        return 2;
    }
    std::vector<pid_t> busy;
    for (int i = 0; i < cardLoad; ++i) busy.push_back(StartBusyProcess(cardCpu));
    Check(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, TARSA_BUS_TYPE_301, card301.base()),
          "KQMT_Open_TS 301");
    Check(CFG_BusReset301(), "CFG_BusReset301");
    runner301.Sync();
    int missedStopped = 0, missedRunning = 0;
    for (int i = 0; i < pairs; ++i) {
        uint16_t ids[64] = {}, count = 0, addresses[64] = {}, sizes[64] = {};
        if (CFG_BusInitial301(ids, &count, addresses, sizes) != TARSA_OK || count != 3) {
            ++missedStopped;
            // Start the next pair from a running bus all the same.
            CFG_BusInitial301(ids, &count, addresses, sizes);
        }
        if (CFG_BusScan301(ids, &count) != TARSA_OK || count != 3) ++missedRunning;
    }
    for (pid_t pid : busy) kill(pid, SIGKILL);
    for (pid_t pid : busy) waitpid(pid, nullptr, 0);
    runner301.Stop();
    KQMT_CloseExtMdl();
    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("word-register scans, load %.2f, %d busy processes on the card runners' core\n",
                load[0], cardLoad);
    std::printf("on a stopped bus: %d of %d missed the card's answer\n", missedStopped, pairs);
    std::printf("on a running bus: %d of %d missed the card's answer\n", missedRunning, pairs);
    return 0;
}

}  // namespace

// ---- The window access path ----

// What the measured reads gave, added up, so that none of them can be left out.
volatile uint32_t g_readSum = 0;

// The median time of one call of `call` (which returns what it read), over `rounds`
// rounds of `calls` calls each.
template <typename Call>
double MedianNsPerCall(Call&& call, int calls, int rounds) {
    std::vector<double> ns;
    for (int r = 0; r < rounds; ++r) {
        uint32_t sum = 0;
        const int64_t t0 = SteadyNs();
        for (int i = 0; i < calls; ++i) sum += call();
        ns.push_back(static_cast<double>(SteadyNs() - t0) / calls);
        g_readSum = g_readSum + sum;
    }
    std::sort(ns.begin(), ns.end());
    return ns[ns.size() / 2];
}

struct AccessCost {
    const char* name;
    double ns;
};

// The recorder of TARSA300_RECORD in front of the default card's observer (the bench's
// stamps, or none), into a scratch file that goes with it.
class BenchRecording {
  public:
    BenchRecording() {
        char path[] = "/tmp/tarsa-bench-XXXXXX";
        const int fd = mkstemp(path);
        if (fd >= 0) close(fd);
        path_ = path;
        recording_ = tarsa::board::AccessRecording::Start(path_.c_str(), uint64_t{256} << 20);
        if (recording_ == nullptr) return;
        tarsa::CardState& record = tarsa::DefaultCard();
        tap_ = new tarsa::board::RecordingTap(
            *recording_, recording_->OpenSession(record.taps.card), record.windowBases,
            record.windowBases.observer, record.operation);
        record.windowBases.observer = tap_;
    }
    ~BenchRecording() {
        if (tap_ != nullptr) tarsa::DefaultCard().windowBases.observer = tap_->inner();
        delete tap_;
        if (recording_ != nullptr) recording_->Finish();
        delete recording_;
        std::remove(path_.c_str());
    }
    bool ok() const { return tap_ != nullptr; }

  private:
    std::string path_;
    tarsa::board::AccessRecording* recording_ = nullptr;
    tarsa::board::RecordingTap* tap_ = nullptr;
};

// A read of one input word of the simulated card's window, per call: bare volatile loads
// of it (the floor), the accessor's read of it as its two bytes (the library's own
// path, board/PacedAccess.h), and the C export (KQ_GetExtIoValue: its checks, the two
// byte loads and the word put together) with no observer (recording off: what every
// program runs), with the recorder (recording on) and with the bench's own observer.
std::vector<AccessCost> MeasureAccessCost(const CardModel& card, int scale) {
    const int calls = 1 << 20;
    const int rounds = 9 * scale;
    constexpr int16_t kStation = 1;
    constexpr uint32_t kWord = kStation * 512;  // input word 0
    const auto* word = reinterpret_cast<volatile const uint16_t*>(card.base() + kWord);
    const auto* bytes = reinterpret_cast<volatile const uint8_t*>(card.base() + kWord);
    tarsa::CardState& record = tarsa::DefaultCard();
    tarsa::board::AccessObserver* const saved = record.windowBases.observer;
    const auto exportRead = [] {
        uint16_t value = 0;
        KQ_GetExtIoValue(0, &value, kStation);
        return value;
    };
    std::vector<AccessCost> costs;
    costs.push_back(
        {"bare volatile load of the word", MedianNsPerCall([&] { return *word; }, calls, rounds)});
    costs.push_back({"bare loads of its two bytes",
                     MedianNsPerCall([&] { return bytes[0] | bytes[1] << 8; }, calls, rounds)});
    record.windowBases.observer = nullptr;
    costs.push_back({"accessor: the word as two bytes", MedianNsPerCall(
                                                            [&record] {
                                                                uint16_t value = 0;
                                                                tarsa::board::WindowReadWordAsBytes(
                                                                    tarsa::DeviceWindow(record),
                                                                    kWord, value);
                                                                return value;
                                                            },
                                                            calls, rounds)});
    costs.push_back(
        {"KQ_GetExtIoValue, recording off", MedianNsPerCall(exportRead, calls, rounds)});
    {
        BenchRecording recording;
        if (recording.ok())
            costs.push_back({"KQ_GetExtIoValue, recording on",
                             MedianNsPerCall(exportRead, calls / 16, rounds)});
    }
    record.windowBases.observer = saved;
    costs.push_back(
        {"KQ_GetExtIoValue, bench observer", MedianNsPerCall(exportRead, calls / 8, rounds)});
    return costs;
}

int main(int argc, char** argv) {
    int scale = 1;
    bool pin = true;
    bool sameCoreLoad = false;
    int scans = 0;
    int cardLoad = 0;
    tarsa::sim::RunnerPace cardPace;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            scale = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-pin") == 0) {
            pin = false;
        } else if (std::strcmp(argv[i], "--same-core-load") == 0) {
            sameCoreLoad = true;
        } else if (std::strcmp(argv[i], "--scans") == 0 && i + 1 < argc) {
            scans = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--card-load") == 0 && i + 1 < argc) {
            cardLoad = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--card-fair") == 0) {
            cardPace.realTimeClass = false;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--runs N] [--no-pin] [--same-core-load] [--card-fair]\n"
                "          [--scans N [--card-load K]]\n"
                "  --runs N            N times the default runs of each sequence\n"
                "  --no-pin            let the card's runner threads share the caller's "
                "processor\n"
                "  --same-core-load    one busy process on the calling thread's core (the\n"
                "                      calling thread pinned to that core)\n"
                "  --scans N           only N pairs of word-register scans: one on a stopped\n"
                "                      bus, one on a running bus; counts those that missed\n"
                "  --card-load K       K busy processes on the card runners' first core\n"
                "  --card-fair         the card runners in the fair class, never real-time\n",
                argv[0]);
            return 2;
        }
    }
    cpu_set_t cardCpus, callerCpus;
    pin = pin && SplitProcessors(cardCpus, callerCpus, sameCoreLoad);
    if (sameCoreLoad && !pin) {
        std::fprintf(stderr, "--same-core-load needs two processors and the pinning\n");
        return 2;
    }
    // The runners started below inherit the mask in force when they start.
    if (pin) sched_setaffinity(0, sizeof cardCpus, &cardCpus);
    g_events.reserve(1 << 20);
    AccessStamps stamps;
    tarsa::DefaultCard().windowBases.observer = &stamps;

    CardModel card;
    for (uint32_t s = 0; s < 16; ++s) card.station(s).SetPresent(s == 1 || s == 4);
    // An analog station with its mailbox; its flag reads "answering" enabled or not.
    card.station(6).SetFlag(0x00, 0x00);
    card.station(6).mailbox.fitted = true;
    card.station(6).mailbox.commitBusyReads = 3;
    RealTimeRunner runner(card, cardPace);
    // A second-generation bus of three modules for the word-register initialisation.
    CardModel card301;
    card301.SetSecondGeneration({72, 38, 81});
    RealTimeRunner runner301(card301, cardPace);
    if (pin) sched_setaffinity(0, sizeof callerCpus, &callerCpus);
    if (scans > 0)
        return RunScans(card301, runner301, scans, cardLoad, pin ? FirstProcessor(cardCpus) : -1);
    if (sameCoreLoad) {
        g_busy = StartBusyProcess(FirstProcessor(callerCpus));
        if (g_busy < 0 || clock_getcpuclockid(g_busy, &g_busyClock) != 0) {
            std::fprintf(stderr, "the busy process could not be started\n");
            return 1;
        }
    }
    Check(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), "KQMT_Open_TS");

    uint16_t word = 0;
    uint8_t raw[200];
    const std::vector<Sequence> sequences = {
        {"bring-up (CFG_BusInitial)", 3, [] { Check(CFG_BusInitial(), "CFG_BusInitial"); }},
        {"50 word writes", 10,
         [&word] {
             for (int16_t i = 0; i < 50; ++i)
                 Check(KQ_SetExtIoValue(static_cast<int16_t>(i % 4), ++word, 1),
                       "KQ_SetExtIoValue");
         },
         [] {
             Check(CFG_ConfigStart(), "CFG_ConfigStart");
             Check(CFG_Confige_HMI(1, 8, 8, 2), "CFG_Confige_HMI");
             Check(CFG_AllConfigFinish(0), "CFG_AllConfigFinish");
         }},
        {"200-byte raw write", 5,
         [&raw] {
             for (uint8_t& b : raw) ++b;
             // Station 2's output bytes: absent, the card does not react.
             Check(KQ_WriteData(2 * 512 + 256, raw, sizeof raw), "KQ_WriteData");
         }},
        {"three-module download", 3,
         [] {
             ModuleDescriptor a{}, b{}, c{};
             a.station = b.station = c.station = 4;
             a.slot = 0, b.slot = 1, c.slot = 2;
             a.typeCode = 10007, b.typeCode = 10009, c.typeCode = 10011;
             Check(CFG_WriteModuleConfig(&a, 0), "CFG_WriteModuleConfig open");
             Check(CFG_WriteModuleConfig(&b, 1), "CFG_WriteModuleConfig continue");
             Check(CFG_WriteModuleConfig(&c, 255), "CFG_WriteModuleConfig last");
         }},
        {"alarm clear", 5, [] { Check(CFG_ClearStationAlarm(4), "CFG_ClearStationAlarm"); }},
        {"mailbox commit", 5,
         [] {
             const AnalogChannelRecord record{0x12, 0, -2, 0x3456};
             Check(Tarsa300AnalogChannelCfg(6, 0, 0, &record, 1),
                   "Tarsa300AnalogChannelCfg commit");
         },
         [] {},
         [] {
             // A channel record written before each commit, not measured.
             const AnalogChannelRecord record{0x12, 0, -2, 0x3456};
             Check(Tarsa300AnalogChannelCfg(6, 1, 1, &record, 0), "Tarsa300AnalogChannelCfg write");
         }},
        // Last two: they move the library to the second card.
        {"word-register initialisation", 5,
         [] {
             uint16_t ids[64] = {}, count = 0, addresses[64] = {}, sizes[64] = {};
             Check(CFG_BusInitial301(ids, &count, addresses, sizes), "CFG_BusInitial301");
             if (count != 3) Check(-99, "CFG_BusInitial301 module count");
         },
         [&card301] {
             Check(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, TARSA_BUS_TYPE_301, card301.base()),
                   "KQMT_Open_TS 301");
         },
         [&runner301] {
             // From a stopped bus, as after power-on.
             Check(CFG_BusReset301(), "CFG_BusReset301");
             runner301.Sync();
         }},
        {"word-register reset", 20, [] { Check(CFG_BusReset301(), "CFG_BusReset301"); }, [] {},
         [] {}, 301},
    };
    const Sequence& initialisation = sequences[sequences.size() - 2];
    const Sequence& reset = sequences.back();

    std::vector<Row> rows;
    for (const Sequence& s : sequences) {
        Sequence scaled = s;
        scaled.runs = s.runs * scale;
        rows.push_back(Measure(scaled));
    }
    // The same again with the recorder in front of every access (TARSA300_RECORD).
    std::vector<Row> recordedRows;
    Check(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), "KQMT_Open_TS");
    {
        BenchRecording recording;
        if (!recording.ok()) Check(-99, "the recording");
        for (const Sequence& s : sequences) {
            Sequence scaled = s;
            scaled.runs = s.runs * scale;
            recordedRows.push_back(Measure(scaled));
        }
    }
    // The yields the platform could make, on the two word-register sequences.
    const std::vector<YieldCandidate> candidates = {
        {"sched_yield", {platform::yield::Method::SchedYield}, false},
        {"sleep 1 ns", {platform::yield::Method::Sleep, 1}, false},
        {"sleep 10 us, every yield", {platform::yield::Method::Sleep, 10000}, false},
        {"paced (the library's)", {}, false},
        {"sched_yield, SCHED_FIFO", {platform::yield::Method::SchedYield}, true},
        {"paced, SCHED_FIFO", {}, true},
    };
    std::vector<std::pair<Row, Row>> yields;
    std::vector<std::string> yieldNames;
    for (const YieldCandidate& c : candidates) {
        if (c.realTime && !RealTimeClass(true)) {
            yieldNames.push_back(std::string(c.name) + ": no permission for SCHED_FIFO");
            yields.emplace_back();
            continue;
        }
        platform::yield::SetChoice(c.choice);
        Sequence init = initialisation;
        init.runs = 3 * scale;
        Sequence words = reset;
        words.runs = 20 * scale;
        Row a = Measure(init);
        Row b = Measure(words);
        yields.emplace_back(a, b);
        yieldNames.push_back(c.name);
        platform::yield::SetChoice({});
        if (c.realTime) RealTimeClass(false);
    }
    // The trade-off: byte writes (one 1 ms wait each) with the margin fixed.
    std::vector<Row> tradeoff;
    Check(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, card.base()), "KQMT_Open_TS");
    for (int64_t us : {1, 5, 10, 15, 20, 30, 45, 60}) {
        platform::spin::SetMarginBounds(us * 1000, us * 1000);
        Sequence bytes = sequences[2];
        bytes.runs = 3 * scale;
        tradeoff.push_back(Measure(bytes));
    }
    platform::spin::SetMarginBounds(platform::spin::kMinMarginNs, platform::spin::kMaxMarginNs);
    const std::vector<AccessCost> access = MeasureAccessCost(card, scale);
    runner.Stop();
    runner301.Stop();
    KQMT_CloseExtMdl();
    const bool loaded = g_busy != 0;

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Tarsa300 pacing, %u cores, load %.2f, calling thread %s%s%s\n",
                std::thread::hardware_concurrency(), load[0], SchedulingClass().c_str(),
                pin ? ", card runners on cores of their own" : "",
                loaded ? ", one busy process on the calling thread's core" : "");
    std::printf("%-28s %5s %9s %7s %7s %9s %9s %6s %6s %7s %6s\n", "sequence", "runs", "mandated",
                "ratio", "worst", "min gap", "mean gap", "early", "cpu", "margin", "busy");
    std::printf("%-28s %5s %9s %7s %7s %9s %9s %6s %6s %7s %6s\n", "", "", "ms", "", "", "ms", "ms",
                "", "%", "us", "%");
    for (const Row& r : rows) {
        char gap[16] = "-", meanGap[16] = "-";
        if (r.oneMsGaps) {
            std::snprintf(gap, sizeof gap, "%.3f", r.minGapNs / 1e6);
            std::snprintf(meanGap, sizeof meanGap, "%.4f",
                          static_cast<double>(r.oneMsGapNs) / r.oneMsGaps / 1e6);
        }
        if (r.words > 0) {
            // No mandated time: the time per word in the ratio's place, of the slowest run
            // in the worst's.
            std::printf("%-28s %5d %9s %7.2f %7.2f %9s %9s %6lld %6.2f %7.1f %6s  us/word\n",
                        r.name.c_str(), r.runs, "-", r.wallNs / 1e3 / r.words,
                        r.worstRunNs * r.runs / 1e3 / r.words, gap, meanGap,
                        static_cast<long long>(r.early), Share(r.cpuNs, r), r.marginNs / 1e3,
                        BusyShare(r).c_str());
            continue;
        }
        std::printf("%-28s %5d %9lld %7.3f %7.3f %9s %9s %6lld %6.2f %7.1f %6s\n", r.name.c_str(),
                    r.runs, static_cast<long long>(r.mandatedMs), Ratio(r), r.worstRatio, gap,
                    meanGap, static_cast<long long>(r.early), Share(r.cpuNs, r), r.marginNs / 1e3,
                    BusyShare(r).c_str());
    }
    std::printf(
        "\nrecording on (the recorder in front of every access), beside the ratios above:\n");
    std::printf("%-28s %7s %7s %6s %9s\n", "sequence", "ratio", "worst", "early", "on / off");
    for (size_t i = 0; i < recordedRows.size(); ++i) {
        const Row& on = recordedRows[i];
        const Row& off = rows[i];
        if (on.words > 0) {
            std::printf("%-28s %7.2f %7.2f %6lld %9.3f  us/word\n", on.name.c_str(),
                        on.wallNs / 1e3 / on.words, on.worstRunNs * on.runs / 1e3 / on.words,
                        static_cast<long long>(on.early),
                        static_cast<double>(on.wallNs) / on.words /
                            (static_cast<double>(off.wallNs) / off.words));
            continue;
        }
        std::printf("%-28s %7.3f %7.3f %6lld %9.3f\n", on.name.c_str(), Ratio(on), on.worstRatio,
                    static_cast<long long>(on.early), Ratio(on) / Ratio(off));
    }
    std::printf("\nyields, on the %s (ratio) and the %s (us/word):\n", initialisation.name,
                reset.name);
    std::printf("%-28s %7s %7s %6s %6s %9s %9s %6s\n", "yield", "ratio", "worst", "early", "busy",
                "us/word", "worst", "busy");
    std::printf("%-28s %7s %7s %6s %6s %9s %9s %6s\n", "", "", "", "", "%", "", "us/word", "%");
    for (size_t i = 0; i < yields.size(); ++i) {
        const Row& a = yields[i].first;
        const Row& b = yields[i].second;
        if (a.runs == 0) {
            std::printf("%s\n", yieldNames[i].c_str());
            continue;
        }
        std::printf("%-28s %7.3f %7.3f %6lld %6s %9.2f %9.2f %6s\n", yieldNames[i].c_str(),
                    Ratio(a), a.worstRatio, static_cast<long long>(a.early), BusyShare(a).c_str(),
                    b.wallNs / 1e3 / b.words, b.worstRunNs * b.runs / 1e3 / b.words,
                    BusyShare(b).c_str());
    }
    std::printf("\nmargin trade-off, %s with the margin fixed:\n", sequences[2].name);
    std::printf("%7s %7s %7s %9s %6s %6s\n", "margin", "ratio", "worst", "mean gap", "early",
                "cpu");
    std::printf("%7s %7s %7s %9s %6s %6s\n", "us", "", "", "ms", "", "%");
    for (const Row& r : tradeoff) {
        const double meanGap =
            r.oneMsGaps ? static_cast<double>(r.oneMsGapNs) / r.oneMsGaps / 1e6 : 0;
        std::printf("%7.0f %7.3f %7.3f %9.4f %6lld %6.2f\n", r.marginNs / 1e3, Ratio(r),
                    r.worstRatio, meanGap, static_cast<long long>(r.early), Share(r.cpuNs, r));
    }
    std::printf("\nwindow access cost, per call (median of rounds):\n");
    std::printf("%-36s %8s %7s\n", "access", "ns", "ratio");
    for (const AccessCost& a : access)
        std::printf("%-36s %8.2f %7.2f\n", a.name, a.ns, a.ns / access.front().ns);
    StopBusyProcess();
    if (g_failures) std::printf("%d calls failed (see above)\n", g_failures);
    return g_failures ? 1 : 0;
}
