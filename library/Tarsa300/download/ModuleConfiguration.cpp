// The exported entry points that parameterise a station's modules one descriptor at a
// time, and that read back the station's module list.
#include "download/ModuleConfiguration.h"

#include "board/StationBytes.h"
#include "download/ParameterDownload.h"
#include "modules/BuildParameterBlock.h"
#include "platform/Platform.h"

using namespace tarsa::layout::station;

namespace tarsa::download {

namespace {
constexpr uint16_t kMaxStation = 15;
constexpr uint16_t kMaxSlot = 31;
constexpr uint16_t kMaxParamCount = 128;

constexpr int16_t kModeOpen = 0;
constexpr int16_t kModeSingle = 127;  // open, last block, commit
constexpr int16_t kModeLast = 255;

// Module-list request and reply.
constexpr uint8_t kMaxModuleCodes = 15;
constexpr uint32_t kModuleListSettleMs = 100;

// Asks the open station for its module list and waits for the answer.
int16_t RequestModuleList(CardState& card, int32_t station) {
    const board::Window window = DeviceWindow(card);
    if (board::WriteStationByte(window, station, kOutputData + layout::block::kKind,
                                kKindModuleList) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    card.download.controlShadow =
        static_cast<uint8_t>(card.download.controlShadow | kControlBlockReady);
    if (board::WriteStationByte(window, station, kDownloadControl, card.download.controlShadow) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    return AwaitBlockAcknowledge(card, station, kModuleListAcknowledge);
}
}  // namespace

int16_t ValidateDescriptor(const ModuleDescriptor& descriptor) {
    if (descriptor.station > kMaxStation || descriptor.slot > kMaxSlot ||
        descriptor.paramCount > kMaxParamCount)
        return TARSA_ERR_ARGUMENT;
    return TARSA_OK;
}

int16_t WriteModuleConfig(CardState& card, ModuleDescriptor* descriptor, int16_t mode) {
    if (descriptor == nullptr) return TARSA_ERR_NULL_BLOCK;
    if (ValidateDescriptor(*descriptor) != TARSA_OK) return TARSA_ERR_ARGUMENT;
    const int32_t station = descriptor->station & 0xFF;

    if (mode == kModeOpen || mode == kModeSingle) {
        if (const int16_t rc = OpenParameterSession(card, station)) return rc;
    }
    modules::ParameterBlock block;
    modules::ModuleIdentity identity{};
    const int16_t built = modules::BuildParameterBlock(descriptor, &block, identity);
    if (built == TARSA_OK) AddModuleBytes(card.download, identity.inputBytes, identity.outputBytes);

    // A block that could not be built still goes out (all zero) as the last one, and
    // the download is ended with the build's result.
    int16_t end = (mode == kModeSingle || mode == kModeLast) ? 1 : 0;
    if (built != TARSA_OK) end = static_cast<int16_t>(built + 1);
    if (const int16_t rc = TransferBlock(card, block, station, end))
        return CommitParameters(card, station, rc);
    if (end != 0) return CommitParameters(card, station, static_cast<int16_t>(end - 1));
    return TARSA_OK;
}

int16_t ReadStationModuleList(CardState& card, int16_t station, uint8_t* countOut,
                              uint16_t* codesOut) {
    const board::Window window = DeviceWindow(card);
    if (!layout::IsStation(station) || countOut == nullptr || codesOut == nullptr)
        return TARSA_ERR_ARGUMENT;
    if (const int16_t rc = OpenParameterSession(card, station)) return rc;
    if (const int16_t rc = RequestModuleList(card, station)) return rc;

    // The download the request opened ends here without a commit.
    if (board::WriteStationByte(window, station, kDownloadHandshake, kNoDownload) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    card.download.controlShadow = 0;
    if (board::WriteStationByte(window, station, kDownloadControl, card.download.controlShadow) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    ++card.download.sequence;
    if (board::WriteStationByte(window, station, kDownloadSequence, card.download.sequence) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    platform::SleepMs(kModuleListSettleMs);

    uint8_t length = 0;
    if (board::ReadStationByte(window, station, kReplyLength, length) != TARSA_OK)
        return TARSA_ERR_ACCESS;
    const uint8_t count = static_cast<uint8_t>(static_cast<uint8_t>(length - 2) / 2);
    *countOut = count;
    // The station's count is checked before it indexes the caller's 15 codes.
    if (count > kMaxModuleCodes) return TARSA_ERR_ACCESS;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t high = 0, low = 0;
        if (board::ReadStationByte(window, station, kReplyCodes + 2 * i, high) != TARSA_OK ||
            board::ReadStationByte(window, station, kReplyCodes + 2 * i + 1, low) != TARSA_OK)
            return TARSA_ERR_ACCESS;
        codesOut[i] = static_cast<uint16_t>(high << 8 | low);
    }
    return TARSA_OK;
}

}  // namespace tarsa::download
