// Second-generation bus bring-up: reset of the registers, the scan for Tarsa301 modules,
// and the initialisation that gives each module a header word and its data registers.
#include "Tarsa300.h"
#include "WindowLayout.h"
#include "bus301/Bus301.h"
#include "bus301/ModuleTypes.h"
#include "bus301/WordRegisters.h"
#include "platform/Platform.h"

using namespace tarsa::layout::bus301;

namespace tarsa::bus301 {

namespace {

void Pause() {
    platform::SleepMs(1);
}

// The card answers a scan request in every ID register with the ID of the module at
// that position. Returns the number of known IDs, appended to `moduleIds` in order, with
// their types in `types` when given.
uint16_t Scan(const CardState& card, uint16_t* moduleIds, const ModuleType** types = nullptr) {
    WriteRegister(card, kModuleCount, kScanModuleCount);
    Pause();
    for (uint32_t i = 0; i < kModuleIdCount; ++i) {
        WriteRegister(card, IdRegister(i), kScanRequest);
        Pause();
    }
    WriteRegister(card, kRun, kRunRunning);
    Pause();
    uint16_t found = 0;
    for (uint32_t i = 0; i < kModuleIdCount; ++i) {
        const uint16_t id = ReadRegister(card, IdRegister(i));
        const ModuleType* type = FindModuleType(id);
        if (type == nullptr) continue;
        if (types != nullptr) types[found] = type;
        moduleIds[found++] = id;
    }
    return found;
}

void StopAndClearIdRegisters(const CardState& card) {
    WriteRegister(card, kRun, kRunStopped);
    Pause();
    for (uint32_t i = 0; i < kModuleIdCount; ++i) {
        WriteRegister(card, IdRegister(i), 0);
        Pause();
    }
}

}  // namespace

int16_t BusReset301(CardState& card) {
    if (!WindowMapped(card)) return TARSA_ERR_NO_WINDOW;
    for (uint32_t offset = kResetLast; offset >= kResetFirst; offset -= 2)
        WriteRegister(card, offset, 0);
    return TARSA_OK;
}

int16_t BusScan301(CardState& card, uint16_t* moduleIds, uint16_t* moduleCount) {
    // Without a window the scan finds no module: a count of 0, and the code says why.
    if (!WindowMapped(card)) {
        if (moduleCount != nullptr) *moduleCount = 0;
        return TARSA_ERR_NO_WINDOW;
    }
    if (moduleIds == nullptr || moduleCount == nullptr) return TARSA_ERR_ARGUMENT;
    const uint16_t found = Scan(card, moduleIds);
    StopAndClearIdRegisters(card);
    *moduleCount = found;
    return TARSA_OK;
}

int16_t BusInitial301(CardState& card, uint16_t* moduleIds, uint16_t* moduleCount,
                      uint16_t* dataAddresses, uint16_t* dataSizes) {
    // Without a window the card's module count cannot be read: a mismatch, as ever.
    if (!WindowMapped(card)) {
        if (moduleCount != nullptr) *moduleCount = 0;
        return TARSA_ERR_READ_LENGTH;
    }
    if (moduleIds == nullptr || moduleCount == nullptr || dataAddresses == nullptr ||
        dataSizes == nullptr)
        return TARSA_ERR_ARGUMENT;
    const ModuleType* types[kModuleIdCount];
    const uint16_t found = Scan(card, moduleIds, types);
    *moduleCount = found;
    // The card disagrees with the IDs it answered: leave the bus as it is.
    if (ReadRegister(card, kModuleCount) != found) return TARSA_ERR_READ_LENGTH;

    StopAndClearIdRegisters(card);
    WriteRegister(card, kModuleCount, found);
    Pause();
    // The modules' blocks follow one another in scan order from offset 0.
    uint32_t header = 0;
    for (uint16_t i = 0; i < found; ++i) {
        const ModuleType& type = *types[i];
        WriteRegister(card, header, HeaderWord(type.dataWords));
        if (type.waitAfterHeader) Pause();
        dataAddresses[i] = static_cast<uint16_t>(header + 2);
        dataSizes[i] = static_cast<uint16_t>(2 * type.dataWords);
        if (type.clearDataOnLayout) {
            WriteRegister(card, header + 2, 0);
            Pause();
        }
        header += 2 * (1 + type.dataWords);
    }
    WriteRegister(card, kRun, kRunRunning);
    Pause();
    return TARSA_OK;
}

int16_t ReadOnlineSlaveNum(CardState& card, uint16_t* moduleCount) {
    if (!WindowMapped(card)) {
        if (moduleCount != nullptr) *moduleCount = 0;
        return TARSA_ERR_NO_WINDOW;
    }
    if (moduleCount == nullptr) return TARSA_ERR_ARGUMENT;
    *moduleCount = ReadRegister(card, kModuleCount);
    return TARSA_OK;
}

}  // namespace tarsa::bus301
