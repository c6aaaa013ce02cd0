#include "DownloadProbe.h"

#include "CardModel.h"
#include "SimSession.h"

namespace tarsa::test {

DownloadOutcome DownloadOneModule(const ModuleDescriptor& descriptor) {
    sim::CardModel card;
    SimSession session(card);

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

    return outcome;
}

}  // namespace tarsa::test
