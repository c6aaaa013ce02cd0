// Seeded fault schedules: for each of a fixed set of seeds, whole sequences run on the
// simulated card (open and bring-up, a station list, downloads, a module scan, an alarm
// clear, process I/O, an analog station's mailbox, the extended bring-up, the
// word-register bus) while the card's
// knobs make its answers late, absent, wrong or refusals, at random. Every call must give
// a code of its documented set within its bound on the virtual clock, and touch nothing
// outside the station it addresses (the bytes every station shares excepted, as named
// per call). A failing seed is named in the failure.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "CallBounds.h"
#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "WindowLayout.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {
namespace {

using namespace tarsa::bounds;
using namespace tarsa::layout::station;
using sim::BlockAnswer;
using sim::CommitAnswer;
using sim::LoggedAccess;

// Draws from the seed; the raw engine output only, so every platform draws alike.
class Draw {
  public:
    explicit Draw(uint32_t seed) : engine_(seed) {}
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(engine_() % n); }
    bool OneIn(uint32_t n) { return Below(n) == 0; }
    template <typename T>
    T Pick(std::initializer_list<T> values) {
        return values.begin()[Below(static_cast<uint32_t>(values.size()))];
    }

  private:
    std::mt19937 engine_;
};

using Allowed = std::function<bool(const LoggedAccess&)>;

// Offsets of the first-generation layout: station areas, the ready and handshake
// registers.
bool FirstGenerationLayout(const LoggedAccess& a) {
    return a.offset < layout::kStationCount * layout::kStationAreaSize ||
           a.offset == layout::kCardReady || a.offset == layout::kHandshake ||
           (a.offset >= layout::ProbeByte(0) && (a.offset - layout::kCardReady) % 512 == 0);
}

Allowed InStation(uint32_t s) {
    return [s](const LoggedAccess& a) {
        return a.offset >= layout::StationBase(s) && a.offset < layout::StationBase(s + 1);
    };
}
// A download's first open after a finish resets the download bytes of every station and
// pulses its enable bit.
Allowed DownloadOf(uint32_t s) {
    return [s](const LoggedAccess& a) {
        const uint32_t byte = a.offset % layout::kStationAreaSize;
        const bool reset =
            a.offset < layout::StationBase(layout::kStationCount) &&
            ((byte >= kDownloadControl && byte <= kDownloadCommand) || byte == kControl);
        return InStation(s)(a) || reset;
    };
}
// Outputs end with the output update byte, which every station shares.
Allowed OutputsOf(uint32_t s) {
    return
        [s](const LoggedAccess& a) { return InStation(s)(a) || a.offset == layout::kOutputUpdate; };
}
Allowed Registers(uint32_t first, uint32_t bytes) {
    return [first, bytes](const LoggedAccess& a) {
        return a.offset >= first && a.offset + a.width <= first + bytes;
    };
}
Allowed Anywhere() {
    return [](const LoggedAccess&) { return true; };
}

class FaultScheduleTest : public SimCardTest, public ::testing::WithParamInterface<uint32_t> {
  protected:
    // One call: its code, its time, its accesses.
    template <typename Fn>
    int16_t Step(const char* name, std::initializer_list<int> codes, uint64_t boundMs,
                 const Allowed& allowed, Fn fn) {
        return Step(name, Codes{codes}, boundMs, allowed, fn);
    }
    template <typename Fn>
    int16_t Step(const char* name, const Codes& codes, uint64_t boundMs, const Allowed& allowed,
                 Fn fn) {
        const size_t first = log().entries().size();
        const uint64_t start = Now();
        // A call that polls on far past its bound would never return: it is stopped at
        // the wait that passes twice the bound, with the seed named.
        platform::test::SetSleepHook([this, name, start, boundMs](uint32_t ms) {
            card.Advance(ms);
            if (Now() - start > 2 * boundMs + 10) {
                std::fprintf(stderr, "seed %u: %s still waiting after %llu ms\n", GetParam(), name,
                             static_cast<unsigned long long>(Now() - start));
                std::abort();
            }
        });
        const int16_t rc = fn();
        platform::test::SetSleepHook([this](uint32_t ms) { card.Advance(ms); });
        EXPECT_TRUE(OneOf(rc, codes)) << name << " gave " << rc;
        EXPECT_LE(Now() - start, boundMs) << name << " took too long";
        const auto& entries = log().entries();
        for (size_t i = first; i < entries.size(); ++i)
            if (!allowed(entries[i])) {
                ADD_FAILURE() << name << ": " << (entries[i].write ? "write" : "read") << " at "
                              << entries[i].offset << ", outside what it addresses";
                break;
            }
        return rc;
    }

    void FaultyCard(Draw& d) {
        switch (d.Below(4)) {
            case 0:
                card.SetReadyBeforeRequest();
                break;
            case 1:
                card.SetReadyAfterRequest(d.Below(40));
                break;
            case 2:
                card.SetReadyAfterRequest(95 + d.Below(10));
                break;  // about the bound
            default:
                card.SetNeverReady();
                break;
        }
        for (uint32_t s = 0; s < layout::kStationCount; ++s)
            card.station(s).SetPresent(!d.OneIn(4));
    }

    // Each fault is switched on for about one call in three.
    void FaultyDownloadFirmware(Draw& d, uint32_t s) {
        auto& fw = card.station(s).download;
        card.station(s).SetPresent(!d.OneIn(8));
        if (d.OneIn(3)) {
            switch (d.Below(3)) {
                case 0:
                    fw.flagBusyReads = 20 + d.Below(16);
                    break;  // about the 28 reads
                case 1:
                    fw.flagBusyMs = d.Below(40);
                    break;
                default:
                    fw.flagNeverClears = true;
                    break;
            }
        }
        fw.refuse = d.OneIn(8);
        for (int b = 0; b < 4; ++b) {
            BlockAnswer answer;
            if (d.OneIn(3))
                answer.kind = d.Pick({BlockAnswer::Kind::StaleSequence, BlockAnswer::Kind::Never,
                                      BlockAnswer::Kind::Error});
            answer.delayMs = d.OneIn(4) ? 1990 + d.Below(20) : d.Below(50);  // about the bound
            answer.errorCode = static_cast<uint8_t>(
                d.OneIn(2) ? d.Pick<uint8_t>({0x01, 0x08, 0x40, 0x84}) : d.Below(256));
            fw.blockAnswers.push_back(answer);
        }
        CommitAnswer commit;
        if (d.OneIn(3))
            commit.kind = d.Pick({CommitAnswer::Kind::Never, CommitAnswer::Kind::Error});
        commit.delayMs = d.OneIn(5) ? 59990 + d.Below(20) : d.Below(300);
        commit.errorCode = static_cast<uint8_t>(d.Below(256));
        fw.commitAnswers.push_back(commit);
        fw.moduleListLength = d.Pick<uint8_t>({0, 1, 2, 8, 32, 33, 255});
        fw.moduleCodes = {10000, 10005, 10012};
        for (int a = 0; a < 12; ++a)
            card.station(s).alarmAnswers.push_back(
                {static_cast<uint8_t>(d.OneIn(3) ? 1 : 0), d.Pick<uint8_t>({0x00, 0x04})});
    }

    void FaultyMailboxFirmware(Draw& d, uint32_t s) {
        auto& mb = card.station(s).mailbox;
        mb.fitted = !d.OneIn(6);
        using Kind = sim::MailboxAnswer::Kind;
        for (int a = 0; a < 8; ++a) {
            sim::MailboxAnswer answer;
            if (d.OneIn(3))
                answer.kind = d.Pick({Kind::Never, Kind::WrongChecksum, Kind::Incomplete,
                                      Kind::PreviousToggle, Kind::OtherCount});
            answer.afterPolls = d.OneIn(4) ? 18 + d.Below(4) : d.Below(3);  // about the 20 polls
            answer.count = static_cast<uint8_t>(d.Below(9));
            mb.answers.push_back(answer);
        }
        if (d.OneIn(3)) {
            if (d.OneIn(2))
                mb.commitNeverFinishes = true;
            else
                mb.commitBusyReads = 495 + d.Below(10);  // about the 500 status reads
        }
    }

    std::string StationList(Draw& d) {
        const std::string path =
            ::testing::TempDir() + "tarsa_fault_schedule_" + std::to_string(GetParam()) + ".ini";
        std::FILE* f = std::fopen(path.c_str(), "w");
        const uint32_t count = 1 + d.Below(4);
        std::fprintf(f, "[TotalStations]\nTotalNumbers = %u\n", count);
        for (uint32_t i = 0; i < count; ++i)
            std::fprintf(f, "[station%u]\nstationNum = %u\nbaudrate = 1M\ninputLength = %u\n", i,
                         d.Below(20), 2 * d.Below(12));
        std::fclose(f);
        return path;
    }
};

TEST_P(FaultScheduleTest, EveryCallGivesADocumentedCodeInBoundedTime) {
    const uint32_t seed = GetParam();
    SCOPED_TRACE("seed " + std::to_string(seed));
    Draw d(seed);
    FaultyCard(d);
    Step("KQ_OpenExtMdl", {TARSA_OK, TARSA_ERR_BRINGUP}, kOpenMs, FirstGenerationLayout,
         [] { return KQ_OpenExtMdl(); });

    const std::string list = StationList(d);
    Step("KQ_LoadExtConfig", {TARSA_OK, TARSA_ERR_ARGUMENT, TARSA_ERR_ACCESS}, kLoadMs,
         FirstGenerationLayout, [&] { return KQ_LoadExtConfig(list.c_str()); });
    std::remove(list.c_str());

    // Downloads: one module in one call, or three in a series.
    const uint32_t s = d.Below(16);
    FaultyDownloadFirmware(d, s);
    ModuleDescriptor m{};
    m.station = static_cast<uint16_t>(s);
    m.typeCode = d.Pick<uint16_t>({10000, 10001, 10005, 10012, 10026});
    if (d.OneIn(2)) {
        Step("CFG_WriteModuleConfig(127)", kDownloadCodes, kDownloadMs, DownloadOf(s),
             [&] { return CFG_WriteModuleConfig(&m, 127); });
    } else {
        for (int16_t mode : {0, 1, 255}) {
            m.slot = static_cast<uint16_t>(mode == 0 ? 0 : mode == 1 ? 1 : 2);
            const int16_t rc = Step("CFG_WriteModuleConfig(series)", kDownloadCodes, kDownloadMs,
                                    DownloadOf(s), [&] { return CFG_WriteModuleConfig(&m, mode); });
            if (rc != TARSA_OK) break;
        }
    }
    uint8_t count = 0;
    uint16_t codes[15];
    if (Step("ScanStationConfig", kScanCodes, kScanMs, DownloadOf(s), [&] {
            return ScanStationConfig(static_cast<int16_t>(s), &count, codes);
        }) == TARSA_OK) {
        EXPECT_LE(count, 15);
    }
    Step("CFG_ClearStationAlarm", {TARSA_OK, TARSA_ERR_ACCESS}, kAlarmClearMs, InStation(s),
         [&] { return CFG_ClearStationAlarm(static_cast<int16_t>(s)); });

    // Process I/O: an analog input the card changes between readings.
    const auto io = static_cast<int16_t>(d.Below(16));
    Step("KQ_SetExtIoValue", {TARSA_OK}, 2 + 1, OutputsOf(io),
         [&] { return KQ_SetExtIoValue(static_cast<int16_t>(d.Below(4)), 0x1234, io); });
    const auto channel = static_cast<int16_t>(d.Below(120));
    card.QueueWordReads(layout::StationBase(io) + 2 * channel,
                        {static_cast<uint16_t>(d.Below(3)), static_cast<uint16_t>(d.Below(3)),
                         static_cast<uint16_t>(d.Below(3))});
    uint16_t value = 0;
    Step("KQ_GetExtAiValue", {TARSA_OK, TARSA_ERR_NOT_FOUND}, 0, InStation(io),
         [&] { return KQ_GetExtAiValue(channel, &value, io); });

    // An analog station's mailbox: the send bit, a channel record, the commit, the baud
    // rate, all inside the station's area.
    const uint32_t a = d.Below(16);
    FaultyMailboxFirmware(d, a);
    const auto analog = static_cast<uint16_t>(a);
    Step("TarsaSendOpen", {TARSA_OK, TARSA_ERR_ACCESS}, 0, InStation(a),
         [&] { return TarsaSendOpen(analog, 1); });
    const AnalogChannelRecord record{0x21, 0, -1200, 3000};
    Step("Tarsa300AnalogChannelCfg(write)", {TARSA_OK, TARSA_ERR_NOT_FOUND}, kMailboxExchangeMs,
         InStation(a), [&] {
             return Tarsa300AnalogChannelCfg(analog, static_cast<int32_t>(d.Below(8)),
                                             static_cast<uint8_t>(d.Below(2)), &record, 0);
         });
    Step("Tarsa300AnalogChannelCfg(commit)", {TARSA_OK, TARSA_ERR_NOT_FOUND}, kChannelCommitMs,
         InStation(a), [&] { return Tarsa300AnalogChannelCfg(analog, 0, 0, &record, 1); });
    Step(
        "Tarsa300AnalogSetBaudRate", {TARSA_OK, TARSA_ERR_ACCESS}, kStationSetupMs,
        [a](const LoggedAccess& e) { return InStation(a)(e) || e.offset == layout::ProbeByte(a); },
        [&] { return Tarsa300AnalogSetBaudRate(static_cast<int16_t>(a), 2); });

    Step("CFG_BusInitialEx", kBringUpCodes, kBringUpExMs, FirstGenerationLayout,
         [] { return CFG_BusInitialEx(); });
    Step("CFG_AllConfigFinishEx", {TARSA_OK, TARSA_ERR_ACCESS}, kFinishMs, FirstGenerationLayout,
         [] { return CFG_AllConfigFinishEx(0); });

    // The word-register bus: known and unknown modules, a card that may miscount.
    std::vector<uint16_t> ids;
    for (uint32_t i = 0, n = d.Below(8); i < n; ++i)
        ids.push_back(d.Pick<uint16_t>({38, 39, 55, 72, 81, 82, 99, 0xFFFF}));
    card.SetSecondGeneration(ids);
    if (d.OneIn(4)) card.bus301().SetReportedCount(static_cast<uint16_t>(d.Below(10)));
    ASSERT_EQ(KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, TARSA_BUS_TYPE_301, card.base()), TARSA_OK);
    uint16_t moduleIds[64] = {}, moduleCount = 0, addresses[64] = {}, sizes[64] = {};
    const int16_t initial =
        Step("CFG_BusInitial301", {TARSA_OK, TARSA_ERR_READ_LENGTH}, kBusInitial301Ms, Anywhere(),
             [&] { return CFG_BusInitial301(moduleIds, &moduleCount, addresses, sizes); });
    ASSERT_LE(moduleCount, 64);
    if (initial == TARSA_OK) {
        for (uint16_t i = 0; i < moduleCount; ++i) {
            uint16_t data[32] = {};
            ASSERT_LE(sizes[i], sizeof data);
            Step("CFG_ReadModule301", {TARSA_OK}, 0, Registers(addresses[i], sizes[i]),
                 [&] { return CFG_ReadModule301(addresses[i], data, sizes[i]); });
            Step("CFG_WriteModule301", {TARSA_OK}, 0, Registers(addresses[i], sizes[i]),
                 [&] { return CFG_WriteModule301(addresses[i], data, sizes[i]); });
        }
    }
    uint16_t online = 0;
    Step("CFG_ReadOnlineSlaveNum", {TARSA_OK}, 0, Registers(layout::bus301::kModuleCount, 2),
         [&] { return CFG_ReadOnlineSlaveNum(&online); });
    Step("CFG_BusScan301", {TARSA_OK}, kBusScan301Ms, Anywhere(),
         [&] { return CFG_BusScan301(moduleIds, &moduleCount); });
    EXPECT_EQ(moduleCount, [&] {
        uint16_t known = 0;
        for (uint16_t id : ids) known += (id != 99 && id != 0xFFFF);
        return known;
    }());
    EXPECT_EQ(KQMT_CloseExtMdl(), TARSA_OK);
}

std::vector<uint32_t> Seeds() {
    std::vector<uint32_t> seeds;
    for (uint32_t seed = 1; seed <= 64; ++seed) seeds.push_back(seed);
    return seeds;
}

INSTANTIATE_TEST_SUITE_P(Seeds, FaultScheduleTest, ::testing::ValuesIn(Seeds()));

}  // namespace
}  // namespace tarsa::test
