// The open and close steps: the one place that ties discovery, the bring-up and the
// settling wait together.
#include "OpenClose.h"

#include "CardSession.h"
#include "Tarsa300.h"
#include "board/CardDiscovery.h"
#include "bus/BusBringUp.h"
#include "ehmi/Ehmi.h"
#include "platform/Platform.h"

namespace tarsa {

namespace {
// Settling time after the card was mapped and brought up.
constexpr uint32_t kOpenSettleMs = 100;
}  // namespace

int16_t OpenCard(CardState& card, int16_t mode, int16_t busType, uintptr_t windowBase,
                 uint32_t index) {
    if (mode == TARSA_OPEN_CALLER_WINDOW) {
        // The caller's window is no card of a recording's: a session of the card it
        // replaces ends.
        EndCardSession(card);
        card.windowBases.device = windowBase;
        return TARSA_OK;
    }
    if (mode != TARSA_OPEN_DISCOVER) return TARSA_OK;
    CardChoice choice;
    choice.index = index;
    choice.access = platform::MapAccess::Shared;
    // The second-generation bus has a bring-up of its own; the settling wait stays.
    choice.afterMapping =
        busType == TARSA_BUS_TYPE_301 ? AfterMapping::Settle : AfterMapping::BringUpAndSettle;
    return OpenChosenCard(card, choice);
}

int16_t OpenChosenCard(CardState& card, const CardChoice& choice, platform::MapClaim* claim,
                       uint32_t* location) {
    // A session of this record that is still open ends here: the new open replaces it.
    EndCardSession(card);
    if (location != nullptr) *location = choice.location;
    board::FoundCard found;
    if (ReplaysUnmapped()) {
        // The recording's card stands in for one on the bus; no card is mapped.
        if (!OpenReplayedCard(card, choice, found)) return TARSA_ERR_NO_WINDOW;
    } else {
        if (choice.byLocation)
            board::FindAndMapCardAt(card.windowBases, card.mapping, choice.location, choice.access,
                                    claim, &found);
        else
            board::FindAndMapCard(card.windowBases, card.mapping, choice.index, choice.access,
                                  claim, &found);
        // Also for a card found and not mapped (another program holds it).
        if (location != nullptr && found.deviceId != 0) *location = found.location;
        if (card.windowBases.device == 0) return TARSA_ERR_NO_WINDOW;
        BeginCardSession(card, choice, found);
    }
    if (location != nullptr) *location = found.location;
    if (choice.afterMapping == AfterMapping::Nothing) return TARSA_OK;
    if (choice.afterMapping == AfterMapping::BringUpAndSettle && bus::BusInitial(card) != TARSA_OK)
        return TARSA_ERR_BRINGUP;
    platform::SleepMs(kOpenSettleMs);
    return TARSA_OK;
}

int16_t CloseCard(CardState& card) {
    EndCardSession(card);
    board::ReleaseCard(card.windowBases, card.mapping);
    // An eHMI window the loader mapped for this record goes with the card; one the
    // caller gave stays, as KQMT_CloseExtMdl leaves it.
    board::ReleaseEhmiWindow(card.windowBases, card.ehmiMapping);
    // Nothing may write through the released window, the mailbox included.
    card.windowBases.mailboxWindowRecorded = false;
    return TARSA_OK;
}

// The eHMI window has no close: CloseCard leaves its base alone.
int16_t OpenEhmi(CardState& card, int16_t mode, uintptr_t windowBase) {
    if (mode == TARSA_OPEN_CALLER_WINDOW) {
        board::ReleaseEhmiWindow(card.windowBases, card.ehmiMapping);
        card.windowBases.ehmi = windowBase;
        return TARSA_OK;
    }
    if (mode != TARSA_OPEN_DISCOVER) return TARSA_OK;
    // Discovery maps the DeviceWindow; the eHMI window is only ever given in mode 0.
    if (card.windowBases.ehmi == 0) {
        CardChoice choice;
        choice.access = platform::MapAccess::Shared;
        choice.afterMapping = AfterMapping::Nothing;
        OpenChosenCard(card, choice);
    }
    if (ehmi::BusInitialEhmi(card) != TARSA_OK) return TARSA_ERR_BRINGUP;
    platform::SleepMs(kOpenSettleMs);
    return TARSA_OK;
}

}  // namespace tarsa

namespace tarsa {

int16_t MapEhmiWindow(CardState& card, uint32_t location, platform::MapAccess access,
                      bool& noSecondWindow) {
    int16_t result = TARSA_OK;
    if (MapReplayedEhmi(card, result, noSecondWindow)) return result;
    return board::MapEhmiWindowAt(card.windowBases, card.ehmiMapping, location, access,
                                  noSecondWindow);
}

}  // namespace tarsa
