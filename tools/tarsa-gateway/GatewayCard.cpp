// The gateway's card: a tarsa300::Card of its own, so the claim keeps any other
// writer off the card for as long as the gateway runs.
#include "GatewayCard.h"

#include <algorithm>
#include <system_error>

#include "Log.h"
#include "Tarsa300.hpp"
#include "WindowLayout.h"

namespace gateway {

struct GatewayCard::Held {
    tarsa300::Card card;
};

GatewayCard::GatewayCard(const std::string& pciAddress, const std::filesystem::path& stationList) {
    tarsa300::OpenOptions options;
    options.pci_address = pciAddress;
    options.bring_up = true;
    held_ = std::make_unique<Held>(Held{tarsa300::Card::open(options)});
    tarsa300::Card& card = held_->card;
    const tarsa300::StationListReport report = card.load_station_list(stationList);
    for (const tarsa300::Finding& finding : report.findings) {
        if (finding.severity == tarsa300::Severity::note) continue;
        LogWarning(stationList.string() + ":" + std::to_string(finding.line) + ": " + finding.text);
    }
    // What the card runs with, from the station's own bytes: the finish enabled every
    // station the loader configured (a listed station that did not answer at the
    // bring-up is skipped), with its output and input byte counts.
    namespace area = tarsa::layout::station;
    for (int s = 0; s < kStations; ++s) {
        std::array<std::uint8_t, 3> bytes{};  // control, output length, input length
        card.read_station_area(s, static_cast<int>(area::kControl), bytes);
        StationShape& shape = shapes_[static_cast<std::size_t>(s)];
        shape.configured = (bytes[0] & area::kEnableBit) != 0;
        if (!shape.configured) continue;
        // The process words 0..3; bytes beyond them are no digital words.
        shape.outputWords = std::min(kWordsPerStation, (bytes[1] + 1) / 2);
        shape.inputWords = std::min(kWordsPerStation, (bytes[2] + 1) / 2);
    }
    for (const tarsa300::ListedStation& listed : report.stations) {
        if (listed.station >= 0 && listed.station < kStations &&
            !shapes_[static_cast<std::size_t>(listed.station)].configured) {
            LogWarning("station " + std::to_string(listed.station) +
                       " is listed but did not answer at the bring-up: not served");
        }
    }
    description_ = card.pci_address().empty() ? "(found by discovery)" : card.pci_address();
}

GatewayCard::~GatewayCard() {
    Release();
}

void GatewayCard::Release() {
    if (held_) held_->card.close();
}

void GatewayCard::ReadInputs(int station, int start, std::uint16_t* words, int count) {
    held_->card.input_words(station, start,
                            std::span<std::uint16_t>(words, static_cast<std::size_t>(count)));
}

void GatewayCard::WriteOutputs(int station, int start, const std::uint16_t* words, int count) {
    held_->card.set_output_words(
        station, start, std::span<const std::uint16_t>(words, static_cast<std::size_t>(count)));
}

std::uint8_t GatewayCard::StationFlag(int station) {
    // The flag byte as the window holds it; station_flag gives 0 for a read that
    // failed, station_status throws.
    return static_cast<std::uint8_t>(held_->card.station_status(station));
}

}  // namespace gateway
