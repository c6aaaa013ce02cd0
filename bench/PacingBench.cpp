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
//
// Then the trade-off the margin makes: the byte-write sequence again with the margin
// fixed at a row of values, its ratio and processor share beside each.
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
#include "board/DeviceMemory.h"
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
    int failures = 0;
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
    s.prepare();
    for (int r = 0; r < s.runs; ++r) {
        s.beforeRun();
        g_events.clear();
        const int64_t mandatedBefore = row.mandatedMs;
        const int64_t cpu0 = ThreadCpuNs();
        const int64_t t0 = SteadyNs();
        g_recording = true;
        s.run();
        g_recording = false;
        const int64_t wall = SteadyNs() - t0;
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

// Splits the processors the bench may use: the last one (the last two from four on)
// for the card's runner threads, the rest for the calling thread, which the scheduler
// still moves among them as it would move an application's thread. False when there
// is only one.
bool SplitProcessors(cpu_set_t& card, cpu_set_t& caller) {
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

}  // namespace

int main(int argc, char** argv) {
    int scale = 1;
    bool pin = true;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            scale = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--no-pin") == 0) {
            pin = false;
        } else {
            std::fprintf(
                stderr,
                "usage: %s [--runs N] [--no-pin]\n"
                "  --runs N   N times the default runs of each sequence\n"
                "  --no-pin   let the card's runner threads share the caller's processor\n",
                argv[0]);
            return 2;
        }
    }
    cpu_set_t cardCpus, callerCpus;
    pin = pin && SplitProcessors(cardCpus, callerCpus);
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
    RealTimeRunner runner(card);
    // A second-generation bus of three modules for the word-register initialisation.
    CardModel card301;
    card301.SetSecondGeneration({72, 38, 81});
    RealTimeRunner runner301(card301);
    if (pin) sched_setaffinity(0, sizeof callerCpus, &callerCpus);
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
        // Last: it moves the library to the second card.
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
    };

    std::vector<Row> rows;
    for (const Sequence& s : sequences) {
        Sequence scaled = s;
        scaled.runs = s.runs * scale;
        rows.push_back(Measure(scaled));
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
    runner.Stop();
    runner301.Stop();
    KQMT_CloseExtMdl();

    double load[3] = {0, 0, 0};
    getloadavg(load, 3);
    std::printf("Tarsa300 pacing, %u cores, load %.2f, calling thread %s%s\n",
                std::thread::hardware_concurrency(), load[0], SchedulingClass().c_str(),
                pin ? ", card runners on cores of their own" : "");
    std::printf("%-28s %5s %9s %7s %7s %9s %9s %6s %6s %7s\n", "sequence", "runs", "mandated",
                "ratio", "worst", "min gap", "mean gap", "early", "cpu", "margin");
    std::printf("%-28s %5s %9s %7s %7s %9s %9s %6s %6s %7s\n", "", "", "ms", "", "", "ms", "ms", "",
                "%", "us");
    for (const Row& r : rows) {
        const double ratio =
            r.mandatedMs ? static_cast<double>(r.wallNs) / (r.mandatedMs * 1e6) : 0;
        const double cpu = r.wallNs ? 100.0 * static_cast<double>(r.cpuNs) / r.wallNs : 0;
        char gap[16] = "-", meanGap[16] = "-";
        if (r.oneMsGaps) {
            std::snprintf(gap, sizeof gap, "%.3f", r.minGapNs / 1e6);
            std::snprintf(meanGap, sizeof meanGap, "%.4f",
                          static_cast<double>(r.oneMsGapNs) / r.oneMsGaps / 1e6);
        }
        std::printf("%-28s %5d %9lld %7.3f %7.3f %9s %9s %6lld %6.2f %7.1f\n", r.name.c_str(),
                    r.runs, static_cast<long long>(r.mandatedMs), ratio, r.worstRatio, gap, meanGap,
                    static_cast<long long>(r.early), cpu, r.marginNs / 1e3);
    }
    std::printf("\nmargin trade-off, %s with the margin fixed:\n", sequences[2].name);
    std::printf("%7s %7s %7s %9s %6s %6s\n", "margin", "ratio", "worst", "mean gap", "early",
                "cpu");
    std::printf("%7s %7s %7s %9s %6s %6s\n", "us", "", "", "ms", "", "%");
    for (const Row& r : tradeoff) {
        const double ratio =
            r.mandatedMs ? static_cast<double>(r.wallNs) / (r.mandatedMs * 1e6) : 0;
        const double cpu = r.wallNs ? 100.0 * static_cast<double>(r.cpuNs) / r.wallNs : 0;
        const double meanGap =
            r.oneMsGaps ? static_cast<double>(r.oneMsGapNs) / r.oneMsGaps / 1e6 : 0;
        std::printf("%7.0f %7.3f %7.3f %9.4f %6lld %6.2f\n", r.marginNs / 1e3, ratio, r.worstRatio,
                    meanGap, static_cast<long long>(r.early), cpu);
    }
    if (g_failures) std::printf("%d calls failed (see above)\n", g_failures);
    return g_failures ? 1 : 0;
}
