// The card as the gateway holds it: opened and claimed by discovery with the bus brought
// up, the station list loaded with the library's loader, and the process words and flag
// bytes of the stations for the cycle; opened again after it went away, and a station
// set up again after it came back. Released when the object goes.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

#include "ProcessImage.h"
#include "StationBus.h"
#include "Tarsa300.hpp"

namespace gateway {

class ClaimedCard : public StationBus {
  public:
    // Opens the card at pciAddress (empty: the first one discovery finds), brings the bus
    // up and loads the station list. Throws std::system_error.
    ClaimedCard(const std::string& pciAddress, const std::filesystem::path& stationList);
    ~ClaimedCard() override;
    ClaimedCard(const ClaimedCard&) = delete;
    ClaimedCard& operator=(const ClaimedCard&) = delete;

    // What the station list configured, station by station.
    const std::array<StationShape, kStations>& shapes() const { return shapes_; }
    std::string description() const { return description_; }

    void ReadInputs(int station, int start, std::uint16_t* words, int count) override;
    void WriteOutputs(int station, int start, const std::uint16_t* words, int count) override;
    std::uint8_t StationFlag(int station) override;
    CardCondition Condition() override;
    void Reopen(const std::function<void()>& stepDone) override;
    void SetUpStation(int station) override;

    // Releases the card now (the destructor does it otherwise).
    void Release();

  private:
    // Loads the station list onto the open card and reads back what it configured.
    void LoadStations();

    std::string pciAddress_;
    std::filesystem::path stationList_;
    tarsa300::Card card_;
    std::array<StationShape, kStations> shapes_{};
    // Each station's entry of the station list, as the loader configured it.
    std::array<std::optional<tarsa300::ListedStation>, kStations> listed_{};
    std::string description_;
};

}  // namespace gateway
