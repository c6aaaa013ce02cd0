// Open entry point of the eHMI variant.
#include "Tarsa300.h"
#include "board/WindowBases.h"
#include "platform/Platform.h"

using tarsa::board::g_windowBases;

namespace {
constexpr uint32_t kOpenSettleMs = 100;
}  // namespace

extern "C" {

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
