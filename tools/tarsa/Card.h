// The one class that touches the card: a tarsa300::Card of the library's C++ interface,
// opened by discovery without a bring-up (read-only for the commands that only look),
// and every call the tool makes on it, each one traced for -v with its result code.
// The operations give the library's result code rather than throwing it, as the
// commands decide per step what a failure means.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Tarsa300.hpp"

namespace tarsa::tool {

class Card {
  public:
    // Read-only commands map the window read-only and take no claim: they cannot
    // change the card and never stand in a writing program's way.
    enum class Access { Read, Write };

    // `trace` receives each library call with its arguments and result.
    explicit Card(std::function<void(const std::string&)> trace) : trace_(std::move(trace)) {}
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Opens the card at `device` (empty: the one the library's discovery picks). A
    // writing open claims the card; with `force` it opens one another program holds.
    // Throws RunError with the library's code (-6 no card, 40 held by another program).
    void Open(const std::string& device, Access access, bool force);
    void Close();
    bool open() const { return card_.has_value() && card_->is_open(); }
    Access access() const { return access_; }
    const std::string& device() const { return device_; }  // as asked for
    // The PCI address of the card opened ("0000:03:00.0").
    const std::string& address() const;
    // Opens the card's eHMI window (a second 16 KB memory BAR), on first use.
    int16_t OpenEhmi();

    // ---- Window ----
    int16_t ReadData(uint16_t offset, uint8_t* buffer, uint16_t length);
    int16_t WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length);
    int16_t GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length);

    // ---- Bring-up and station setup ----
    int16_t BusInitial();
    int16_t BusInitialEx();
    // Whether the station answered the last bring-up of this card (false before any).
    bool StationPresent(int16_t station);
    int16_t ConfigStart();
    // `control` carries the baud code in bits 1-2, as the window's control byte.
    int16_t ConfigeHmi(int16_t station, int16_t input, int16_t output, int16_t control);
    int16_t EnableStation(int16_t station, int16_t enable);
    uint16_t ReadStationFlag(int16_t station);
    int16_t AllConfigFinish(int16_t abortCode);
    int16_t AllConfigFinishEx(int16_t abortCode);
    int16_t LoadExtConfig(const std::string& path);

    // ---- Status and maintenance ----
    int16_t GetStatus(uint16_t& status, int16_t station);
    int16_t CpuStop(int16_t station);
    int16_t ClearStationAlarm(int16_t station);

    // ---- Process I/O ----
    int16_t SetIoValue(int16_t index, uint16_t value, int16_t station);
    int16_t GetIoValue(int16_t index, uint16_t& value, int16_t station);
    int16_t GetIoValues(int16_t start, uint16_t* values, int16_t count, int16_t station);
    int16_t SetAoValue(int16_t channel, uint16_t value, int16_t station);
    int16_t GetAiValue(int16_t channel, uint16_t& value, int16_t station);
    int16_t SetIoBit(int16_t index, int16_t bit, int16_t value, int16_t station);
    int16_t GetIoBit(int16_t index, int16_t bit, uint16_t& value, int16_t station);
    int16_t GetDoValue(int16_t index, uint16_t& value, int16_t station);  // the output shadow

    // ---- Module parameterisation ----
    int16_t WriteModuleConfig(ModuleDescriptor& descriptor, int16_t mode);
    int16_t ScanStation(int16_t station, uint8_t& count, uint16_t* codes);

#ifdef TARSA_TOOL_MAILBOX
    // mode 0 writes the channel's record, 1 commits the station's channel settings.
    int16_t AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                             const AnalogChannelRecord& record, uint16_t mode);
    int16_t AnalogSetBaudRate(int16_t station, uint8_t baudCode);
#endif
#ifdef TARSA_TOOL_BUS301
    int16_t BusReset301();
    int16_t BusScan301(uint16_t* ids, uint16_t& count);
    int16_t BusInitial301(uint16_t* ids, uint16_t& count, uint16_t* addresses, uint16_t* sizes);
    int16_t ReadOnlineSlaveNum(uint16_t& count);
    int16_t WriteModule301(uint16_t address, const uint16_t* data, uint16_t length);
    int16_t ReadModule301(uint16_t address, uint16_t* data, uint16_t length);
    int16_t ReadAll(uint16_t* data);
    int16_t EncoderChannelCfg(uint16_t address, const EncoderChannelConfig& config);
    int16_t ReadEncoderChannel(uint16_t address, EncoderChannelReadback& readback);
#endif
#ifdef TARSA_TOOL_EHMI
    int16_t BusInitialEhmi();
    int16_t ConfigeEhmi(int16_t station, int16_t input, int16_t output, int16_t control);
#endif

  private:
    // Runs `operation` on the open card and traces `call`, what `operation` returned for
    // the trace (" -> 0x8001"), and the result code. The library's failures become
    // their code; a closed card gives -6.
    template <typename Operation>
    int16_t Call(const std::string& call, Operation&& operation);
    tarsa300::Card& card();

    std::function<void(const std::string&)> trace_;
    std::optional<tarsa300::Card> card_;
    std::string device_;
    Access access_ = Access::Read;
    void* ehmiMapping_ = nullptr;
};

}  // namespace tarsa::tool
