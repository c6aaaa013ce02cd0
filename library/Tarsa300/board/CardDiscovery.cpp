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
// The record words the mapping call needs (see platform/PciCardInfo.h).
constexpr uint32_t kInfoLocationOffset = 8;
constexpr uint32_t kInfoBarOffset = 24;

uint32_t InfoWord(const void* info, uint32_t byteOffset) {
    uint32_t word;
    __builtin_memcpy(&word, static_cast<const uint8_t*>(info) + byteOffset, sizeof word);
    return word;
}
}  // namespace

void CacheMailboxBase() {
    g_windowBases.mailbox = g_windowBases.device;
}

void FindAndMapCard() {
    // Loading again releases a mapping still held, so the mailbox's copy of the old
    // base must not outlive it; the next bring-up records the new one.
    g_windowBases.mailbox = 0;
    platform::LoadPCISysDrv();
    const void* info = platform::SysPciGetCardInfo(kVendorId, kDeviceId, 0);
    if (info == nullptr) info = platform::SysPciGetCardInfo(kVendorId, kDeviceIdAlternative, 0);
    if (info == nullptr) {
        // The driver loader stays loaded.
        g_windowBases.device = 0;
        return;
    }
    uint32_t translated = 0;
    uintptr_t mapped = 0;
    platform::SysPciTranslateAndMapBusAddress(
        kInterfaceTypePci, InfoWord(info, kInfoLocationOffset), InfoWord(info, kInfoBarOffset),
        &translated, &mapped, layout::kWindowSize);
    g_windowBases.device = mapped;
}

void ReleaseCard() {
    if (g_windowBases.device == 0) return;
    platform::UnloadPCISysDrv();
    g_windowBases.device = 0;
}

}  // namespace tarsa::board
