// A hostile card: every read of the window returns the next bytes of the fuzzer's input
// (all ones once it is used up, as a card that dropped off the bus reads), while the
// library runs bring-up, station setup, a download, a module scan, an alarm clear, the
// extended bring-up, the word-register initialisation and the eHMI open. Whatever the
// card answers, every call must stay inside the windows (each lies between guard
// pages, and every access is checked here too), return one of its documented codes, and
// end within the virtual time its poll bounds allow.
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

#include "GuardedWindow.h"
#include "LibraryState.h"
#include "Tarsa300.h"
#include "board/DeviceMemory.h"
#include "board/WindowLayout.h"
#include "platform/test/TestPlatform.h"

using namespace tarsa;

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
};
CallInProgress g_call;
// No call makes more accesses than this (the longest, a download, makes about 65000
// reads while it waits out its acceptance bound).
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
};

// One call of the sequence: its result must be one of `codes`, its virtual time at most
// `boundMs`.
template <typename Fn>
int16_t Call(const char* name, uint64_t boundMs, std::initializer_list<int> codes, Fn&& fn) {
    g_call = {name, platform::test::NowMs(), boundMs, 0};
    const int16_t rc = fn();
    if (platform::test::NowMs() - g_call.startMs > boundMs) Die("time bound exceeded", name);
    for (int code : codes)
        if (rc == code) return rc;
    std::fprintf(stderr, "hostile card: %s gave %d\n", name, rc);
    std::abort();
}

// The documented result sets, and bounds worked out from each call's waits and polls.
const std::initializer_list<int> kBringUpCodes = {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_TIMEOUT};
const std::initializer_list<int> kDownloadCodes = {TARSA_OK,
                                                   TARSA_ERR_ACCESS,
                                                   TARSA_ERR_NOT_FOUND,
                                                   TARSA_ERR_NULL_BLOCK,
                                                   TARSA_ERR_BYTE_SUM,
                                                   TARSA_ERR_ARGUMENT,
                                                   TARSA_ERR_TIMEOUT,
                                                   11,
                                                   12,
                                                   13,
                                                   14,
                                                   15,
                                                   16,
                                                   17,
                                                   18,
                                                   19,
                                                   20,
                                                   21,
                                                   22,
                                                   23,
                                                   24,
                                                   25,
                                                   26,
                                                   27,
                                                   TARSA_ERR_FLAG_NOT_CLEAR};
const std::initializer_list<int> kScanCodes = {TARSA_OK,
                                               TARSA_ERR_ACCESS,
                                               TARSA_ERR_ARGUMENT,
                                               TARSA_ERR_TIMEOUT,
                                               11,
                                               12,
                                               13,
                                               14,
                                               15,
                                               16,
                                               17,
                                               18,
                                               19,
                                               20,
                                               21,
                                               22,
                                               23,
                                               24,
                                               25,
                                               26,
                                               27,
                                               TARSA_ERR_FLAG_NOT_CLEAR};
// 100 ready polls, 16 disables, the two handshake bytes, 16 presence tests of 8 ms.
constexpr uint64_t kBringUpMs = 100 + 16 + 2 + 16 * 8;
// Per station: the download byte, 3 ms, the disable, two lengths, the CPU byte; then the
// ready polls and the handshake.
constexpr uint64_t kBringUpExMs = 16 * (1 + 3 + 1 + 2 + 1) + 100 + 2;
// Ten attempts of a 50 ms pulse and a 20 ms answer time, with their writes.
constexpr uint64_t kAlarmClearMs = 5 + 10 * (1 + 50 + 1 + 20) + 1;
// The first open resets every station (4 bytes, a 3 ms enable pulse), then the station's
// own bytes, 20 ms settling and the alarm clear.
constexpr uint64_t kOpenMs = 16 * (4 + 1 + 3 + 1) + 7 + 20 + kAlarmClearMs + 4;
// A block of at most 240 bytes, 2000 polls for the acknowledgement, its control writes;
// the commit: two 100 ms pauses, 60000 polls for the acceptance, 100 ms, the block area
// cleared, the byte counts.
constexpr uint64_t kDownloadMs =
    kOpenMs + 240 + 1 + 2001 + 5 + 1 + 100 + 1 + 100 + 60001 + 1 + 100 + 240 + 2;
// The list request, 15000 polls, the end of the download, 100 ms.
constexpr uint64_t kScanMs = kOpenMs + 2 + 15001 + 3 + 100;
// Scan: the count register, 64 ID registers, the run register, 1 ms each; stop and
// clear them again; the count; per module at most two pauses; run.
constexpr uint64_t kBusInitial301Ms = 1 + 64 + 1 + 1 + 64 + 1 + 2 * 64 + 1;
constexpr uint64_t kBusScan301Ms = 1 + 64 + 1 + 1 + 64;
// eHMI bring-up as the first generation's, without the presence tests, and 100 ms.
constexpr uint64_t kEhmiOpenMs = 16 + 32 + 2 + 100 + 100;

HostileCard g_card;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const int16_t station = data[0] & 0x0F;
    const uint16_t typeCode = static_cast<uint16_t>(10000 + data[1] % 29);
    ResetLibraryState();
    platform::test::Reset();
    platform::test::PlugCard(0, 0);
    std::memset(DeviceWindow().data(), 0, layout::kWindowSize);
    std::memset(EhmiWindow().data(), 0, layout::kWindowSize);
    g_card.Start(data + 2, size - 2);
    board::SetAccessObserver(&g_card);

    // ---- First generation ----
    Call("KQMT_Open_TS", 0, {TARSA_OK},
         [] { return KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, DeviceWindow().base()); });
    Call("CFG_BusInitial", kBringUpMs, kBringUpCodes, [] { return CFG_BusInitial(); });
    Call("CFG_ConfigStart", 0, {TARSA_OK}, [] { return CFG_ConfigStart(); });
    Call("CFG_Confige_HMI", 4, {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_ARGUMENT},
         [&] { return CFG_Confige_HMI(station, 8, 8, 2); });
    Call("CFG_Confige_HMI(7)", 4, {TARSA_OK, TARSA_ERR_ACCESS, TARSA_ERR_ARGUMENT},
         [] { return CFG_Confige_HMI(7, 4, 4, 0); });
    Call("CFG_AllConfigFinish", 16, {TARSA_OK, TARSA_ERR_ACCESS},
         [] { return CFG_AllConfigFinish(0); });
    uint16_t status = 0;
    Call("KQ_GetStsExtMdl", 0, {TARSA_OK}, [&] { return KQ_GetStsExtMdl(&status, station); });
    uint16_t value = 0;
    Call("KQ_GetExtAiValue", 3, {TARSA_OK, TARSA_ERR_NOT_FOUND},
         [&] { return KQ_GetExtAiValue(3, &value, station); });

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
    Call("CFG_BusInitialEx", kBringUpExMs, kBringUpCodes, [] { return CFG_BusInitialEx(); });
    Call("CFG_AllConfigFinishEx", 32, {TARSA_OK, TARSA_ERR_ACCESS},
         [] { return CFG_AllConfigFinishEx(0); });

    // ---- Second generation: the word-register bus on the same window ----
    Call("KQMT_Open_TS(301)", 0, {TARSA_OK}, [] {
        return KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, TARSA_BUS_TYPE_301, DeviceWindow().base());
    });
    uint16_t ids[64], moduleCount = 0, addresses[64], sizes[64];
    if (Call("CFG_BusInitial301", kBusInitial301Ms,
             {TARSA_OK, TARSA_ERR_READ_LENGTH, TARSA_ERR_ARGUMENT},
             [&] { return CFG_BusInitial301(ids, &moduleCount, addresses, sizes); }) == TARSA_OK &&
        moduleCount > 64)
        Die("more than 64 modules", "CFG_BusInitial301");
    Call("CFG_ReadOnlineSlaveNum", 0, {TARSA_OK},
         [&] { return CFG_ReadOnlineSlaveNum(&moduleCount); });
    Call("CFG_BusScan301", kBusScan301Ms, {TARSA_OK},
         [&] { return CFG_BusScan301(ids, &moduleCount); });
    if (moduleCount > 64) Die("more than 64 modules", "CFG_BusScan301");
    uint16_t registers[16];
    Call("CFG_ReadAll", 0, {TARSA_OK}, [&] { return CFG_ReadAll(registers); });
    EncoderChannelReadback readback{};
    Call("CFG_ReadTarsa301EncoderChannel", 0, {TARSA_OK},
         [&] { return CFG_ReadTarsa301EncoderChannel(2, &readback); });

    // ---- eHMI window ----
    Call("KQMT_Open_EHMI(0)", 0, {TARSA_OK},
         [] { return KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, EhmiWindow().base()); });
    Call("KQMT_Open_EHMI(1)", kEhmiOpenMs, {TARSA_OK, TARSA_ERR_BRINGUP},
         [] { return KQMT_Open_EHMI(TARSA_OPEN_DISCOVER, 0); });
    Call("CFG_Confige_eHMI", 4, {TARSA_OK, TARSA_ERR_ACCESS},
         [&] { return CFG_Confige_eHMI(station, 8, 8, 6); });

    Call("KQMT_CloseExtMdl", 0, {TARSA_OK}, [] { return KQMT_CloseExtMdl(); });
    board::SetAccessObserver(nullptr);
    return 0;
}
