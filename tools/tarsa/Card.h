// The one class that touches the card. It finds the card in the sysfs tree, maps its
// window, opens the library on it in mode 0 (the caller's window: no discovery, no
// bring-up) and makes every library call the tool makes, each one traced for -v.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Discovery.h"
#include "Tarsa300.h"

namespace tarsa::tool {

class Card {
  public:
    // Read-only commands map the window read-only: they cannot change the card.
    enum class Access { Read, Write };

    // `trace` receives each library call with its arguments and result.
    explicit Card(std::function<void(const std::string&)> trace) : trace_(std::move(trace)) {}
    ~Card();
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;

    // Finds the card (`device` empty: the one the library's discovery picks), maps its
    // window and opens the library on it. Throws RunError.
    void Open(const std::string& device, Access access);
    // Opens the library on a window in this process (an in-process simulated card).
    void OpenWindow(uintptr_t base);
    void Close();
    bool open() const { return base_ != 0; }
    Access access() const { return access_; }
    const PciCard& pci() const { return pci_; }
    const std::string& device() const { return device_; }
    // The card's second window for the eHMI variant, mapped on first use.
    uintptr_t EhmiBase();

    // ---- Window ----
    int16_t ReadData(uint16_t offset, uint8_t* buffer, uint16_t length);
    int16_t WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length);
    int16_t GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length);

    // ---- Bring-up and station setup ----
    int16_t BusInitial();
    int16_t BusInitialEx();
    int16_t ConfigStart();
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
    int16_t OpenEhmi();
    int16_t BusInitialEhmi();
    int16_t ConfigeEhmi(int16_t station, int16_t input, int16_t output, int16_t control);
#endif

  private:
    int16_t Traced(const std::string& call, int16_t result);
    void Unmap();

    std::function<void(const std::string&)> trace_;
    PciCard pci_;
    std::string device_;
    Access access_ = Access::Read;
    void* mapping_ = nullptr;
    void* ehmiMapping_ = nullptr;
    uintptr_t base_ = 0;
};

}  // namespace tarsa::tool
