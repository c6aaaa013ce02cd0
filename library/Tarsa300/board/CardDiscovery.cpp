// Finding the card on the PCI bus through the platform's driver loader.
#include "board/CardDiscovery.h"

#include "PciIds.h"
#include "Tarsa300.h"
#include "WindowLayout.h"

namespace tarsa::board {

namespace {
constexpr uint32_t kInterfaceTypePci = 5;
}  // namespace

void CacheMailboxBase(WindowBases& windows) {
    windows.mailboxWindowRecorded = true;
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

// Releases what `mapping` held, asks the platform for the card (`find`) and maps the
// one found.
template <typename Find>
void MapFoundCard(WindowBases& windows, platform::PciMapping& mapping, Find find,
                  platform::MapAccess access, platform::MapClaim* claim, FoundCard* found) {
    // The mailbox must not write through the old window; the next bring-up records
    // the new one.
    windows.mailboxWindowRecorded = false;
    if (mapping.address != 0) platform::UnloadPCISysDrv(&mapping);
    platform::LoadPCISysDrv();
    const platform::PciCardInfo* info = find();
    if (info == nullptr) {
        // The driver loader stays loaded.
        windows.device = 0;
        return;
    }
    if (found != nullptr)
        *found = {info->location, info->deviceId, info->ehmiBarSelect != platform::kNoBar};
    uint32_t translated = 0;
    uintptr_t mapped = 0;
    platform::SysPciTranslateAndMapBusAddress(kInterfaceTypePci, info->location, info->barSelect,
                                              &translated, &mapped, layout::kWindowSize, &mapping,
                                              access, claim);
    windows.device = mapped;
}

}  // namespace

void FindAndMapCard(WindowBases& windows, platform::PciMapping& mapping, uint32_t index,
                    platform::MapAccess access, platform::MapClaim* claim, FoundCard* found) {
    MapFoundCard(
        windows, mapping,
        [index] {
            return QueryCard([index](uint32_t deviceId) {
                return platform::SysPciGetCardInfo(pci::kVendorId, deviceId, index);
            });
        },
        access, claim, found);
}

void FindAndMapCardAt(WindowBases& windows, platform::PciMapping& mapping, uint32_t location,
                      platform::MapAccess access, platform::MapClaim* claim, FoundCard* found) {
    MapFoundCard(
        windows, mapping, [location] { return CardAt(location); }, access, claim, found);
}

int16_t MapEhmiWindowAt(WindowBases& windows, platform::PciMapping& ehmiMapping, uint32_t location,
                        platform::MapAccess access, bool& noSecondWindow) {
    noSecondWindow = false;
    ReleaseEhmiWindow(windows, ehmiMapping);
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
                                              layout::kWindowSize, &ehmiMapping, access);
    if (mapped == 0) return TARSA_ERR_NO_WINDOW;
    windows.ehmi = mapped;
    return TARSA_OK;
}

void ReleaseEhmiWindow(WindowBases& windows, platform::PciMapping& ehmiMapping) {
    if (ehmiMapping.address == 0) return;
    platform::UnloadPCISysDrv(&ehmiMapping);
    windows.ehmi = 0;
}

void ReleaseCard(WindowBases& windows, platform::PciMapping& mapping) {
    if (windows.device == 0) return;
    // A caller's window (mode 0) holds no mapping: the loader then releases nothing.
    platform::UnloadPCISysDrv(&mapping);
    windows.device = 0;
}

}  // namespace tarsa::board
