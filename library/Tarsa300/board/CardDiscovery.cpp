// Finding the card on the PCI bus through the platform's driver loader.
#include "board/CardDiscovery.h"

#include "board/WindowLayout.h"
#include "platform/Platform.h"

namespace tarsa::board {

namespace {
constexpr uint32_t kVendorId = 0x11D4;
constexpr uint32_t kDeviceId = 0x1535;
constexpr uint32_t kDeviceIdAlternative = 0x1536;
constexpr uint32_t kInterfaceTypePci = 5;
}  // namespace

void CacheMailboxBase(CardState& card) {
    card.mailboxWindowRecorded = true;
}

void FindAndMapCard(CardState& card, uint32_t index) {
    // The mailbox must not write through the old window; the next bring-up records
    // the new one.
    card.mailboxWindowRecorded = false;
    if (card.mapping.address != 0) platform::UnloadPCISysDrv(&card.mapping);
    platform::LoadPCISysDrv();
    const platform::PciCardInfo* info = platform::SysPciGetCardInfo(kVendorId, kDeviceId, index);
    if (info == nullptr) info = platform::SysPciGetCardInfo(kVendorId, kDeviceIdAlternative, index);
    if (info == nullptr) {
        // The driver loader stays loaded.
        card.windowBases.device = 0;
        return;
    }
    uint32_t translated = 0;
    uintptr_t mapped = 0;
    platform::SysPciTranslateAndMapBusAddress(kInterfaceTypePci, info->location, info->barSelect,
                                              &translated, &mapped, layout::kWindowSize,
                                              &card.mapping);
    card.windowBases.device = mapped;
}

void ReleaseCard(CardState& card) {
    if (card.windowBases.device == 0) return;
    // A caller's window (mode 0) holds no mapping: the loader then releases nothing.
    platform::UnloadPCISysDrv(&card.mapping);
    card.windowBases.device = 0;
}

}  // namespace tarsa::board
