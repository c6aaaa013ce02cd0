// Finding the card on the PCI bus through the platform's driver loader.
#include "board/CardDiscovery.h"

#include "PciIds.h"
#include "Tarsa300.h"
#include "WindowLayout.h"
#include "platform/Platform.h"

namespace tarsa::board {

namespace {
constexpr uint32_t kInterfaceTypePci = 5;
}  // namespace

void CacheMailboxBase(CardState& card) {
    card.mailboxWindowRecorded = true;
}

namespace {

// The record of the card `query` finds for a device id, asked for each of the card's
// device ids in turn; null when there is none.
template <typename Query>
const platform::PciCardInfo* QueryCard(Query query) {
    for (const uint16_t deviceId : pci::kDeviceIds)
        if (const platform::PciCardInfo* info = query(deviceId)) return info;
    return nullptr;
}

const platform::PciCardInfo* CardAt(uint32_t location) {
    return QueryCard([location](uint32_t deviceId) {
        return platform::SysPciGetCardInfoAt(pci::kVendorId, deviceId, location);
    });
}

// Releases what the record held, asks the platform for the card (`find`) and maps the
// one found.
template <typename Find>
void MapFoundCard(CardState& card, Find find, platform::MapAccess access, platform::MapClaim* claim,
                  uint32_t* found) {
    // The mailbox must not write through the old window; the next bring-up records
    // the new one.
    card.mailboxWindowRecorded = false;
    if (card.mapping.address != 0) platform::UnloadPCISysDrv(&card.mapping);
    platform::LoadPCISysDrv();
    const platform::PciCardInfo* info = find();
    if (info == nullptr) {
        // The driver loader stays loaded.
        card.windowBases.device = 0;
        return;
    }
    if (found != nullptr) *found = info->location;
    uint32_t translated = 0;
    uintptr_t mapped = 0;
    platform::SysPciTranslateAndMapBusAddress(kInterfaceTypePci, info->location, info->barSelect,
                                              &translated, &mapped, layout::kWindowSize,
                                              &card.mapping, access, claim);
    card.windowBases.device = mapped;
}

}  // namespace

void FindAndMapCard(CardState& card, uint32_t index, platform::MapAccess access,
                    platform::MapClaim* claim, uint32_t* found) {
    MapFoundCard(
        card,
        [index] {
            return QueryCard([index](uint32_t deviceId) {
                return platform::SysPciGetCardInfo(pci::kVendorId, deviceId, index);
            });
        },
        access, claim, found);
}

void FindAndMapCardAt(CardState& card, uint32_t location, platform::MapAccess access,
                      platform::MapClaim* claim) {
    MapFoundCard(
        card, [location] { return CardAt(location); }, access, claim, nullptr);
}

int16_t MapEhmiWindowAt(CardState& card, uint32_t location, platform::MapAccess access,
                        bool& noSecondWindow) {
    noSecondWindow = false;
    ReleaseEhmiWindow(card);
    const platform::PciCardInfo* info = CardAt(location);
    if (info == nullptr) return TARSA_ERR_NO_WINDOW;
    if (info->ehmiBarSelect == platform::kNoBar) {
        noSecondWindow = true;
        return TARSA_ERR_NO_WINDOW;
    }
    uint32_t translated = 0;
    uintptr_t mapped = 0;
    platform::SysPciTranslateAndMapBusAddress(kInterfaceTypePci, info->location,
                                              info->ehmiBarSelect, &translated, &mapped,
                                              layout::kWindowSize, &card.ehmiMapping, access);
    if (mapped == 0) return TARSA_ERR_NO_WINDOW;
    card.windowBases.ehmi = mapped;
    return TARSA_OK;
}

void ReleaseEhmiWindow(CardState& card) {
    if (card.ehmiMapping.address == 0) return;
    platform::UnloadPCISysDrv(&card.ehmiMapping);
    card.windowBases.ehmi = 0;
}

void ReleaseCard(CardState& card) {
    if (card.windowBases.device == 0) return;
    // A caller's window (mode 0) holds no mapping: the loader then releases nothing.
    platform::UnloadPCISysDrv(&card.mapping);
    card.windowBases.device = 0;
}

}  // namespace tarsa::board
