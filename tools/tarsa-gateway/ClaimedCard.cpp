// The gateway's card: a tarsa300::Card of its own, so the claim keeps any other
// writer off the card for as long as the gateway runs.
#include "ClaimedCard.h"

#include <algorithm>
#include <system_error>

#include "Log.h"
#include "Tarsa300.hpp"
#include "WindowLayout.h"

namespace gateway {
namespace {

tarsa300::Card OpenAndBringUp(const std::string& pciAddress) {
    tarsa300::OpenOptions options;
    options.pci_address = pciAddress;
    options.bring_up = true;
    return tarsa300::Card::open(options);
}

}  // namespace

ClaimedCard::ClaimedCard(const std::string& pciAddress, const std::filesystem::path& stationList)
    : pciAddress_(pciAddress), stationList_(stationList), card_(OpenAndBringUp(pciAddress)) {
    LoadStations();
    description_ = card_.pci_address().empty() ? "(found by discovery)" : card_.pci_address();
}

void ClaimedCard::LoadStations() {
    const tarsa300::StationListReport report = card_.load_station_list(stationList_);
    for (const tarsa300::Finding& finding : report.findings) {
        if (finding.severity == tarsa300::Severity::note) continue;
        LogWarning(stationList_.string() + ":" + std::to_string(finding.line) + ": " +
                   finding.text);
    }
    listed_ = {};
    for (const tarsa300::ListedStation& listed : report.stations) {
        if (listed.station >= 0 && listed.station < kStations)
            listed_[static_cast<std::size_t>(listed.station)] = listed;
    }
    // What the card runs with, from the station's own bytes: the finish enabled every
    // station the loader configured (a listed station that did not answer at the
    // bring-up is skipped), with its output and input byte counts.
    namespace area = tarsa::layout::station;
    for (int s = 0; s < kStations; ++s) {
        std::array<std::uint8_t, 3> bytes{};  // control, output length, input length
        card_.read_station_area(s, static_cast<int>(area::kControl), bytes);
        StationShape& shape = shapes_[static_cast<std::size_t>(s)];
        shape = StationShape{};
        shape.configured = (bytes[0] & area::kEnableBit) != 0;
        if (!shape.configured) continue;
        // The process words 0..3; bytes beyond them are no digital words.
        shape.outputWords = std::min(kWordsPerStation, (bytes[1] + 1) / 2);
        shape.inputWords = std::min(kWordsPerStation, (bytes[2] + 1) / 2);
    }
    // Said at the start and again after the card was opened anew: such a station stays
    // disabled, and only the next bring-up can find it.
    for (int s = 0; s < kStations; ++s) {
        if (listed_[static_cast<std::size_t>(s)] &&
            !shapes_[static_cast<std::size_t>(s)].configured)
            LogWarning("station " + std::to_string(s) +
                       " is listed but did not answer at the bring-up: not served");
    }
}

CardCondition ClaimedCard::Condition() {
    const tarsa300::CardHealth health = card_.health();
    return {health.ready, health.present};
}

void ClaimedCard::Reopen(const std::function<void()>& stepDone) {
    // The two steps, timed: the longer one bounds the service watchdog's interval.
    const auto since = [](Clock::time_point start) {
        return std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
    };
    card_.close();
    auto started = Clock::now();
    card_ = OpenAndBringUp(pciAddress_);
    const std::string openTook = since(started);
    stepDone();
    started = Clock::now();
    LoadStations();
    stepDone();
    LogDebug("card opened again: open, bring-up and settling " + openTook + " ms, station list " +
             since(started) + " ms");
}

void ClaimedCard::SetUpStation(int station) {
    const auto& listed = listed_.at(static_cast<std::size_t>(station));
    if (!listed) return;
    // Out of the exchange first, so that the card sees the station set up afresh.
    card_.enable_station(station, false);
    card_.configure_station(station, listed->input_length, listed->output_length,
                            static_cast<tarsa300::Baud>(listed->baud_code & 3));
}

ClaimedCard::~ClaimedCard() {
    Release();
}

void ClaimedCard::Release() {
    card_.close();
}

void ClaimedCard::ReadInputs(int station, int start, std::uint16_t* words, int count) {
    card_.input_words(station, start,
                      std::span<std::uint16_t>(words, static_cast<std::size_t>(count)));
}

void ClaimedCard::WriteOutputs(int station, int start, const std::uint16_t* words, int count) {
    card_.set_output_words(station, start,
                           std::span<const std::uint16_t>(words, static_cast<std::size_t>(count)));
}

std::uint8_t ClaimedCard::StationFlag(int station) {
    // The flag byte as the window holds it; station_flag gives 0 for a read that
    // failed, station_status throws.
    return static_cast<std::uint8_t>(card_.station_status(station));
}

}  // namespace gateway
