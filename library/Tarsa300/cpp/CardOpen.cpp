// Opening a Card: the card by its address or the one the C open chooses, the claim or
// the read-only mapping, and the bring-up.
#include "cpp/CardOpen.h"

#include <atomic>
#include <system_error>

#include "OpenClose.h"
#include "platform/PciCardInfo.h"

namespace tarsa300 {

bool ParsePciAddress(const std::string& text, uint32_t& location) {
    const std::optional<PciAddress> address = parse_pci_address(text);
    if (!address) return false;
    location = platform::PackPciLocation(address->domain, address->bus, address->device,
                                         address->function);
    return true;
}

namespace {

std::atomic<tarsa::board::AccessObserver*> g_observer{nullptr};

}  // namespace

std::unique_ptr<Card::Opened> NewOpened() {
    auto opened = std::make_unique<Card::Opened>();
    opened->card.windowBases.observer = g_observer.load();
    return opened;
}

void SetRecordObserver(tarsa::board::AccessObserver* observer) {
    g_observer.store(observer);
}

std::unique_ptr<Card::Opened> Open(const Card::Operation& op, const OpenOptions& options) {
    tarsa::CardChoice choice;
    if (!options.pci_address.empty()) {
        if (!ParsePciAddress(options.pci_address, choice.location))
            op.Fail(TARSA_ERR_ARGUMENT,
                    "\"" + options.pci_address + "\" is not a PCI address such as 0000:03:00.0");
        choice.byLocation = true;
    }
    choice.access = options.read_only ? platform::MapAccess::ReadOnly
                    : options.force   ? platform::MapAccess::Shared
                                      : platform::MapAccess::Exclusive;
    // The bring-up writes: a read-only open only maps.
    choice.afterMapping = options.bring_up && !options.read_only
                              ? tarsa::AfterMapping::BringUpAndSettle
                              : tarsa::AfterMapping::Nothing;

    auto opened = NewOpened();
    opened->readOnly = options.read_only;
    tarsa::BeginOperation(opened->card, op.name);
    platform::MapClaim claim;
    uint32_t location = 0;
    const int16_t result = tarsa::OpenChosenCard(opened->card, choice, &claim, &location);
    const std::string where = choice.byLocation ? options.pci_address : std::string("card");
    if (result == TARSA_ERR_NO_WINDOW && claim.held) {
        // The record holds nothing: the platform mapped nothing.
        std::string holder = "another program";
        if (claim.holder > 0) {
            holder = "process " + std::to_string(claim.holder);
            if (claim.holderName[0] != '\0') holder += std::string(" (") + claim.holderName + ")";
        }
        // Said as it is, without the operation's name: the holder is the news.
        throw std::system_error(make_error_code(TARSA_ERR_CARD_HELD),
                                platform::PciLocationName(location) + " is held by " + holder);
    }
    if (result == TARSA_ERR_NO_WINDOW)
        op.Fail(result, choice.byLocation ? "no usable card at " + options.pci_address
                                          : std::string("no usable Tarsa300 card"));
    opened->address = platform::PciLocationName(location);
    opened->location = location;
    if (result != TARSA_OK) {
        // The Card that would close it never exists: release the window here.
        tarsa::CloseCard(opened->card);
        op.Fail(result, "the bring-up of " + opened->address + " failed");
    }
    return opened;
}

}  // namespace tarsa300
