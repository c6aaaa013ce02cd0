// The open and close entry points: the one place that ties discovery, the bring-up
// and the settling wait together.
#include "Tarsa300.h"
#include "board/CardDiscovery.h"
#include "platform/Platform.h"

using tarsa::board::g_windowBases;

namespace {
// Settling time after the card was mapped and brought up.
constexpr uint32_t kOpenSettleMs = 100;
}  // namespace

extern "C" {

TARSA300_API int16_t KQMT_Open_TS(int16_t mode, int16_t busType, uintptr_t windowBase) {
    if (mode == TARSA_OPEN_CALLER_WINDOW) {
        g_windowBases.device = windowBase;
        return TARSA_OK;
    }
    if (mode != TARSA_OPEN_DISCOVER) return TARSA_OK;
    tarsa::board::FindAndMapCard();
    if (g_windowBases.device == 0) return TARSA_ERR_NO_WINDOW;
    if (busType != TARSA_BUS_TYPE_301 && CFG_BusInitial() != TARSA_OK) return TARSA_ERR_BRINGUP;
    platform::SleepMs(kOpenSettleMs);
    return TARSA_OK;
}

TARSA300_API int16_t KQ_OpenExtMdl(void) {
    return KQMT_Open_TS(TARSA_OPEN_DISCOVER, 0, 0);
}

TARSA300_API int16_t KQMT_CloseExtMdl(void) {
    tarsa::board::ReleaseCard();
    // Nothing may write through the released window, the mailbox's copy included.
    g_windowBases.mailbox = 0;
    return TARSA_OK;
}

TARSA300_API int16_t KQ_CloseExtMdl(void) {
    return KQMT_CloseExtMdl();
}

// The eHMI window has no close: KQMT_CloseExtMdl leaves its base alone.
TARSA300_API int16_t KQMT_Open_EHMI(int16_t mode, uintptr_t windowBase) {
    if (mode == TARSA_OPEN_CALLER_WINDOW) {
        g_windowBases.ehmi = windowBase;
        return TARSA_OK;
    }
    if (mode != TARSA_OPEN_DISCOVER) return TARSA_OK;
    // Discovery maps the DeviceWindow; the eHMI window is only ever given in mode 0.
    if (g_windowBases.ehmi == 0) tarsa::board::FindAndMapCard();
    if (CFG_BusInitial_eHMI() != TARSA_OK) return TARSA_ERR_BRINGUP;
    platform::SleepMs(kOpenSettleMs);
    return TARSA_OK;
}

}  // extern "C"
