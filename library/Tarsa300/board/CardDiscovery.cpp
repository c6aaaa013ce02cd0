// Finding the card on the PCI bus through the platform's driver loader, and the
// library-wide window bases.
#include "board/CardDiscovery.h"

#include "board/WindowLayout.h"
#include "platform/Platform.h"

namespace tarsa::board {

WindowBases g_windowBases{};

namespace {
constexpr uint32_t kVendorId = 0x11D4;
constexpr uint32_t kDeviceId = 0x1535;
constexpr uint32_t kDeviceIdAlternative = 0x1536;
constexpr uint32_t kInterfaceTypePci = 5;
}  // namespace

void CacheMailboxBase() {
    g_windowBases.mailbox = g_windowBases.device;
}

void FindAndMapCard() {
    // A mapping still held from an earlier discovery is released first, and the
    // mailbox's copy of the old base must not outlive it; the next bring-up records
    // the new one.
    g_windowBases.mailbox = 0;
    if (g_windowBases.mapping.address != 0) platform::UnloadPCISysDrv(&g_windowBases.mapping);
    platform::LoadPCISysDrv();
    const platform::PciCardInfo* info = platform::SysPciGetCardInfo(kVendorId, kDeviceId, 0);
    if (info == nullptr) info = platform::SysPciGetCardInfo(kVendorId, kDeviceIdAlternative, 0);
    if (info == nullptr) {
        // The driver loader stays loaded.
        g_windowBases.device = 0;
        return;
    }
    uint32_t translated = 0;
    uintptr_t mapped = 0;
    platform::SysPciTranslateAndMapBusAddress(kInterfaceTypePci, info->location, info->barSelect,
                                              &translated, &mapped, layout::kWindowSize,
                                              &g_windowBases.mapping);
    g_windowBases.device = mapped;
}

void ReleaseCard() {
    if (g_windowBases.device == 0) return;
    // A caller's window (mode 0) holds no mapping: the loader then releases nothing.
    platform::UnloadPCISysDrv(&g_windowBases.mapping);
    g_windowBases.device = 0;
}

}  // namespace tarsa::board
