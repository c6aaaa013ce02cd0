// Second-generation bus bring-up: reset of the registers, the scan for Tarsa301 modules,
// and the initialisation that gives each module a header word and its data registers.
#include "Tarsa300.h"
#include "board/WindowLayout.h"
#include "bus301/ModuleTypes.h"
#include "bus301/WordRegisters.h"
#include "platform/Platform.h"

using namespace tarsa;
using namespace tarsa::layout::bus301;

namespace {

void Pause() {
    platform::SleepMs(1);
}

// The card answers a scan request in every ID register with the ID of the module at
// that position. Returns the number of known IDs, appended to `moduleIds` in order, with
// their types in `types` when given.
uint16_t Scan(uint16_t* moduleIds, const bus301::ModuleType** types = nullptr) {
    bus301::WriteRegister(kModuleCount, kScanModuleCount);
    Pause();
    for (uint32_t i = 0; i < kModuleIdCount; ++i) {
        bus301::WriteRegister(IdRegister(i), kScanRequest);
        Pause();
    }
    bus301::WriteRegister(kRun, kRunRunning);
    Pause();
    uint16_t found = 0;
    for (uint32_t i = 0; i < kModuleIdCount; ++i) {
        const uint16_t id = bus301::ReadRegister(IdRegister(i));
        const bus301::ModuleType* type = bus301::FindModuleType(id);
        if (type == nullptr) continue;
        if (types != nullptr) types[found] = type;
        moduleIds[found++] = id;
    }
    return found;
}

void StopAndClearIdRegisters() {
    bus301::WriteRegister(kRun, kRunStopped);
    Pause();
    for (uint32_t i = 0; i < kModuleIdCount; ++i) {
        bus301::WriteRegister(IdRegister(i), 0);
        Pause();
    }
}

}  // namespace

extern "C" {

TARSA300_API int16_t CFG_BusReset301(void) {
    if (!bus301::WindowMapped()) return TARSA_ERR_NO_WINDOW;
    for (uint32_t offset = kResetLast; offset >= kResetFirst; offset -= 2)
        bus301::WriteRegister(offset, 0);
    return TARSA_OK;
}

TARSA300_API int16_t CFG_BusScan301(uint16_t* moduleIds, uint16_t* moduleCount) {
    // Without a window the scan finds no module: a count of 0, and the code says why.
    if (!bus301::WindowMapped()) {
        if (moduleCount != nullptr) *moduleCount = 0;
        return TARSA_ERR_NO_WINDOW;
    }
    if (moduleIds == nullptr || moduleCount == nullptr) return TARSA_ERR_ARGUMENT;
    const uint16_t found = Scan(moduleIds);
    StopAndClearIdRegisters();
    *moduleCount = found;
    return TARSA_OK;
}

TARSA300_API int16_t CFG_BusInitial301(uint16_t* moduleIds, uint16_t* moduleCount,
                                       uint16_t* dataAddresses, uint16_t* dataSizes) {
    // Without a window the card's module count cannot be read: a mismatch, as ever.
    if (!bus301::WindowMapped()) {
        if (moduleCount != nullptr) *moduleCount = 0;
        return TARSA_ERR_READ_LENGTH;
    }
    if (moduleIds == nullptr || moduleCount == nullptr || dataAddresses == nullptr ||
        dataSizes == nullptr)
        return TARSA_ERR_ARGUMENT;
    const bus301::ModuleType* types[kModuleIdCount];
    const uint16_t found = Scan(moduleIds, types);
    *moduleCount = found;
    // The card disagrees with the IDs it answered: leave the bus as it is.
    if (bus301::ReadRegister(kModuleCount) != found) return TARSA_ERR_READ_LENGTH;

    StopAndClearIdRegisters();
    bus301::WriteRegister(kModuleCount, found);
    Pause();
    // The modules' blocks follow one another in scan order from offset 0.
    uint32_t header = 0;
    for (uint16_t i = 0; i < found; ++i) {
        const bus301::ModuleType& type = *types[i];
        bus301::WriteRegister(header, HeaderWord(type.dataWords));
        if (type.waitAfterHeader) Pause();
        dataAddresses[i] = static_cast<uint16_t>(header + 2);
        dataSizes[i] = static_cast<uint16_t>(2 * type.dataWords);
        if (type.clearDataOnLayout) {
            bus301::WriteRegister(header + 2, 0);
            Pause();
        }
        header += 2 * (1 + type.dataWords);
    }
    bus301::WriteRegister(kRun, kRunRunning);
    Pause();
    return TARSA_OK;
}

TARSA300_API int16_t CFG_ReadOnlineSlaveNum(uint16_t* moduleCount) {
    if (!bus301::WindowMapped()) {
        if (moduleCount != nullptr) *moduleCount = 0;
        return TARSA_ERR_NO_WINDOW;
    }
    if (moduleCount == nullptr) return TARSA_ERR_ARGUMENT;
    *moduleCount = bus301::ReadRegister(kModuleCount);
    return TARSA_OK;
}

}  // extern "C"
