// A hostile card: every read of the window returns the next bytes of the fuzzer's input
// (all ones once it is used up, as a card that dropped off the bus reads), while the
// library runs bring-up, station setup, a download, a module scan, an alarm clear, the
// extended bring-up, a mailbox exchange and channel commit, the word-register
// initialisation and the eHMI open. Whatever the card answers, every call must stay
// inside the windows (each lies between guard pages, and every access is checked here
// too), return one of its documented codes, and end within the virtual time its poll
// bounds allow.
//
// The input's first two bytes choose the station and the module type of the download;
// the rest are the card's answers, in the order the library reads them (words low byte
// first). Seeds (corpus/hostile_card): a card that answers only zeros, and the answers
// the simulated card gave to this sequence when it cooperated.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "CallBounds.h"
#include "CardState.h"
#include "GuardedWindow.h"
#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/DeviceMemory.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;
using namespace tarsa::bounds;

namespace {

[[noreturn]] void Die(const char* what, const char* call) {
    std::fprintf(stderr, "hostile card: %s during %s\n", what, call);
    std::abort();
}

sim::GuardedWindow& DeviceWindow() {
    static sim::GuardedWindow window(layout::kWindowSize);
    return window;
}
sim::GuardedWindow& EhmiWindow() {
    static sim::GuardedWindow window(layout::kWindowSize);
    return window;
}

// The call running now, its start on the virtual clock and its bound.
struct CallInProgress {
    const char* name = "";
    uint64_t startMs = 0;
    uint64_t boundMs = 0;
    uint64_t accesses = 0;
    uint64_t sleeps = 0;  // sleeps and yields
};
CallInProgress g_call;
// No call makes more accesses than this (the longest, a download, makes about 125000
// while it waits out its acceptance bound: two reads per poll).
constexpr uint64_t kMaxAccessesPerCall = 1000000;

class HostileCard : public board::AccessObserver {
  public:
    void Start(const uint8_t* data, size_t size) {
        data_ = data;
        size_ = size;
        next_ = 0;
    }
    void BeforeRead(uintptr_t address, uint8_t width) override {
        uint8_t* at = Locate(address, width);
        if (at == nullptr) Die("read outside the windows", g_call.name);
        for (uint8_t i = 0; i < width; ++i) at[i] = next_ < size_ ? data_[next_++] : 0xFF;
    }
    void Accessed(const board::WindowAccess& access) override {
        if (Locate(access.address, access.width) == nullptr)
            Die("write outside the windows", g_call.name);
        if (++g_call.accesses > kMaxAccessesPerCall) Die("too many accesses", g_call.name);
    }

  private:
    static uint8_t* Locate(uintptr_t address, uint8_t width) {
        for (sim::GuardedWindow* w : {&DeviceWindow(), &EhmiWindow()})
            if (address >= w->base() && address - w->base() + width <= w->size())
                return w->data() + (address - w->base());
        return nullptr;
    }
    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t next_ = 0;

  public:
    bool UsedUp() const { return next_ >= size_; }
};

HostileCard g_card;

// The result of a call not made: once the answers are used up the card reads all ones,
// and the calls after the one that used them up are skipped (a card that is gone
// answers each the same way, and the channel commit alone would poll 10000 times).
constexpr int16_t kSkipped = INT16_MIN;

// One call of the sequence: its result must be one of `codes`, its virtual time at most
// `boundMs`.
template <typename Fn>
int16_t Call(const char* name, uint64_t boundMs, const Codes& codes, Fn&& fn) {
    if (g_card.UsedUp()) return kSkipped;
    g_call = {name, platform::test::NowMs(), boundMs, 0, 0};
    const int16_t rc = fn();
    if (platform::test::NowMs() - g_call.startMs > boundMs) Die("time bound exceeded", name);
    if (OneOf(rc, codes)) return rc;
    std::fprintf(stderr, "hostile card: %s gave %d\n", name, rc);
    std::abort();
}
template <typename Fn>
int16_t Call(const char* name, uint64_t boundMs, std::initializer_list<int> codes, Fn&& fn) {
    return Call(name, boundMs, Codes{codes}, std::forward<Fn>(fn));
}

// A card record as at load time for every input, and the card's answers from `answers`
// on.
void StartRun(const uint8_t* answers, size_t size) {
    tarsa::DefaultCard() = tarsa::CardState{};
    platform::test::Reset();
    // Every wait is checked as it ends: a call that polls past its bound stops here, not
    // at the fuzzer's time-out.
    platform::test::SetSleepHook([](uint32_t) {
        if (platform::test::NowMs() - g_call.startMs > g_call.boundMs)
            Die("time bound exceeded", g_call.name);
        if (++g_call.sleeps > kMaxAccessesPerCall) Die("too many sleeps", g_call.name);
    });
    platform::test::PlugCard(0, 0);
    std::memset(DeviceWindow().data(), 0, layout::kWindowSize);
    std::memset(EhmiWindow().data(), 0, layout::kWindowSize);
    g_card.Start(answers, size);
    tarsa::DefaultCard().windowBases.observer = &g_card;
}

// The first-generation bus: open, bring-up, a station set up, its status and input.
void RunFirstGeneration(int16_t station) {
    Call("KQMT_Open_TS", 0, {TARSA_OK},
         [] { return KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, DeviceWindow().base()); });
    Call("CFG_BusInitial", kBringUpMs, kBringUpCodes, [] { return CFG_BusInitial(); });
    Call("CFG_ConfigStart", 0, {TARSA_OK}, [] { return CFG_ConfigStart(); });
    Call("CFG_Confige_HMI", kStationSetupMs, {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_ARGUMENT},
         [&] { return CFG_Confige_HMI(station, 8, 8, 2); });
    Call("CFG_Confige_HMI(7)", kStationSetupMs, {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_ARGUMENT},
         [] { return CFG_Confige_HMI(7, 4, 4, 0); });
    Call("CFG_AllConfigFinish", kFinishMs, {TARSA_OK, TARSA_ERR_ACCESS},
         [] { return CFG_AllConfigFinish(0); });
    uint16_t status = 0;
    Call("KQ_GetStsExtMdl", 0, {TARSA_OK}, [&] { return KQ_GetStsExtMdl(&status, station); });
    uint16_t value = 0;
    Call("KQ_GetExtAiValue", 0, {TARSA_OK, TARSA_ERR_NOT_FOUND},
         [&] { return KQ_GetExtAiValue(3, &value, station); });
}

// A module download to the station and its module list, the alarm clear, the analog
// mailbox, then the extended bring-up and finish.
void RunDownloadAndMailbox(int16_t station, uint16_t typeCode, uint8_t channel, uint8_t bank) {
    ModuleDescriptor descriptor{};
    descriptor.station = static_cast<uint16_t>(station);
    descriptor.typeCode = typeCode;
    Call("CFG_WriteModuleConfig", kDownloadMs, kDownloadCodes,
         [&] { return CFG_WriteModuleConfig(&descriptor, 127); });
    uint8_t count = 0;
    uint16_t codes[15];  // the documented room; an overrun is the sanitizer's to see
    if (Call("ScanStationConfig", kScanMs, kScanCodes,
             [&] { return ScanStationConfig(station, &count, codes); }) == TARSA_OK &&
        count > 15)
        Die("more than 15 module codes", "ScanStationConfig");
    Call("CFG_ClearStationAlarm", kAlarmClearMs, {TARSA_OK, TARSA_ERR_ACCESS},
         [&] { return CFG_ClearStationAlarm(station); });
    // The station's mailbox (an analog station), while the bring-up's presence holds.
    Call("TarsaSendOpen", 0, {TARSA_OK, TARSA_ERR_ACCESS},
         [&] { return TarsaSendOpen(static_cast<uint16_t>(station), 1); });
    const AnalogChannelRecord record{0x11, 0, -300, 4000};
    Call("Tarsa300AnalogChannelCfg(write)", kMailboxExchangeMs, {TARSA_OK, TARSA_ERR_NOT_FOUND},
         [&] {
             return Tarsa300AnalogChannelCfg(static_cast<uint16_t>(station), channel, bank, &record,
                                             0);
         });
    Call(
        "Tarsa300AnalogChannelCfg(commit)", kChannelCommitMs, {TARSA_OK, TARSA_ERR_NOT_FOUND},
        [&] { return Tarsa300AnalogChannelCfg(static_cast<uint16_t>(station), 0, 0, &record, 1); });
    Call("Tarsa300AnalogSetBaudRate", kStationSetupMs, {TARSA_OK, TARSA_ERR_ACCESS},
         [&] { return Tarsa300AnalogSetBaudRate(station, 2); });

    Call("CFG_BusInitialEx", kBringUpExMs, kBringUpCodes, [] { return CFG_BusInitialEx(); });
    Call("CFG_AllConfigFinishEx", kFinishMs, {TARSA_OK, TARSA_ERR_ACCESS},
         [] { return CFG_AllConfigFinishEx(0); });
}

// The word-register bus on the same window.
void RunWordRegisterBus() {
    Call("KQMT_Open_TS(301)", 0, {TARSA_OK}, [] {
        return KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, TARSA_BUS_TYPE_301, DeviceWindow().base());
    });
    uint16_t ids[64], moduleCount = 0, addresses[64], sizes[64];
    if (Call("CFG_BusInitial301", kBusInitial301Ms,
             {TARSA_OK, TARSA_ERR_READ_LENGTH, TARSA_ERR_ARGUMENT},
             [&] { return CFG_BusInitial301(ids, &moduleCount, addresses, sizes); }) == TARSA_OK &&
        moduleCount > 64)
        Die("more than 64 modules", "CFG_BusInitial301");
    uint16_t online = 0;  // the card's own count: any value
    Call("CFG_ReadOnlineSlaveNum", 0, {TARSA_OK}, [&] { return CFG_ReadOnlineSlaveNum(&online); });
    moduleCount = 0;
    Call("CFG_BusScan301", kBusScan301Ms, {TARSA_OK},
         [&] { return CFG_BusScan301(ids, &moduleCount); });
    if (moduleCount > 64) Die("more than 64 modules", "CFG_BusScan301");
    uint16_t registers[16];
    Call("CFG_ReadAll", 0, {TARSA_OK}, [&] { return CFG_ReadAll(registers); });
    EncoderChannelReadback readback{};
    Call("CFG_ReadTarsa301EncoderChannel", 0, {TARSA_OK},
         [&] { return CFG_ReadTarsa301EncoderChannel(2, &readback); });
}

void RunEhmi(int16_t station) {
    Call("KQMT_Open_EHMI(0)", 0, {TARSA_OK},
         [] { return KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, EhmiWindow().base()); });
    Call("KQMT_Open_EHMI(1)", kEhmiOpenMs, {TARSA_OK, TARSA_ERR_BRINGUP},
         [] { return KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0); });
    Call("CFG_Confige_eHMI", kStationSetupMs, {TARSA_OK, TARSA_ERR_ACCESS},
         [&] { return CFG_Confige_eHMI(station, 8, 8, 6); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int16_t station = data[0] & 0x0F;
    const uint16_t typeCode = static_cast<uint16_t>(10000 + data[1] % 29);
    StartRun(data + 2, size - 2);
    RunFirstGeneration(station);
    RunDownloadAndMailbox(station, typeCode, static_cast<uint8_t>(data[1] % 120),
                          static_cast<uint8_t>(data[0] >> 4));
    RunWordRegisterBus();
    RunEhmi(station);
    Call("KQMT_CloseExtMdl", 0, {TARSA_OK}, [] { return KQMT_CloseExtMdl(); });
    tarsa::DefaultCard().windowBases.observer = nullptr;
    return 0;
}
