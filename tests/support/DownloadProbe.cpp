#include "DownloadProbe.h"

#include "LibraryState.h"
#include "SimCard.h"
#include "SimCardFixture.h"
#include "board/WindowBases.h"
#include "bus/StationTable.h"
#include "download/DownloadSession.h"
#include "io/OutputShadow.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {

DownloadOutcome DownloadOneModule(const ModuleDescriptor& descriptor) {
    const auto windows = board::g_windowBases;
    const auto stations = bus::g_stationTable;
    const auto session = download::g_downloadSession;
    const auto shadow = io::g_outputShadow;

    sim::SimCard card;
    SimCardBridge bridge(card);
    ResetLibraryState();
    platform::test::SetSleepHook([&card](uint32_t ms) { card.Advance(ms); });
    platform::test::PlugCard(0x1535, card.base());
    board::SetAccessObserver(&bridge);

    DownloadOutcome outcome{};
    outcome.descriptor = descriptor;
    outcome.descriptor.station = 0;
    if (KQ_OpenExtMdl() != TARSA_OK) {
        outcome.result = TARSA_ERR_BRINGUP;
    } else {
        outcome.result = CFG_WriteModuleConfig(&outcome.descriptor, 127);
        const auto& blocks = card.station(0).download.blocks;
        if (!blocks.empty()) outcome.block = blocks.front().bytes;
    }
    outcome.descriptor.station = descriptor.station;

    board::SetAccessObserver(nullptr);
    platform::test::SetSleepHook(nullptr);
    platform::test::PlugCard(0, 0);
    board::g_windowBases = windows;
    bus::g_stationTable = stations;
    download::g_downloadSession = session;
    io::g_outputShadow = shadow;
    return outcome;
}

}  // namespace tarsa::test
