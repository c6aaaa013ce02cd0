#include "Card.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Numbers.h"
#include "Tool.h"

namespace tarsa::tool {

namespace {

std::string Args(std::initializer_list<long long> values) {
    std::string text;
    for (long long v : values) {
        if (!text.empty()) text += ", ";
        text += std::to_string(v);
    }
    return text;
}

std::string Words(const uint16_t* values, int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i) text += (i ? ", " : "") + Hex(values[i], 4);
    return text + "}";
}

void* MapResource(const std::string& path, Card::Access access) {
    const bool write = access == Card::Access::Write;
    const int fd = open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0) throw RunError("cannot open " + path + ": " + std::strerror(errno), -6);
    void* address =
        mmap(nullptr, kWindowSize, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, fd, 0);
    const int error = errno;
    close(fd);
    if (address == MAP_FAILED)
        throw RunError("cannot map " + path + ": " + std::strerror(error), -6);
    return address;
}

}  // namespace

Card::~Card() {
    Close();
}

int16_t Card::Traced(const std::string& call, int16_t result) {
    trace_(call + " = " + std::to_string(result) + " " + ResultName(result));
    return result;
}

void Card::Open(const std::string& device, Access access) {
    Close();
    const auto cards = FindCards();
    const PciCard* chosen = nullptr;
    for (const auto& card : cards) {
        if (device.empty() ? card.bar >= 0 : card.address == device) {
            chosen = &card;
            break;
        }
    }
    if (chosen == nullptr)
        throw RunError(device.empty() ? "no Tarsa300 card found under " + SysfsRoot()
                                      : "no Tarsa300 card at " + device + " under " + SysfsRoot(),
                       -6);
    if (chosen->bar < 0) throw RunError("card " + chosen->address + ": no 16 KB memory BAR", -6);
    mapping_ = MapResource(chosen->ResourcePath(chosen->bar), access);
    pci_ = *chosen;
    device_ = device;
    access_ = access;
    base_ = reinterpret_cast<uintptr_t>(mapping_);
    trace_("mapped " + pci_.ResourcePath(pci_.bar) + (access == Access::Read ? " read-only" : ""));
    Traced("KQMT_Open_TS(0, 0, window)", KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, base_));
}

void Card::OpenWindow(uintptr_t base) {
    Close();
    access_ = Access::Write;
    base_ = base;
    Traced("KQMT_Open_TS(0, 0, window)", KQMT_Open_TS(TARSA_OPEN_CALLER_WINDOW, 0, base_));
}

void Card::Unmap() {
    if (mapping_ != nullptr) munmap(mapping_, kWindowSize);
    if (ehmiMapping_ != nullptr) munmap(ehmiMapping_, kWindowSize);
    mapping_ = ehmiMapping_ = nullptr;
}

void Card::Close() {
    if (base_ != 0) Traced("KQMT_CloseExtMdl()", KQMT_CloseExtMdl());
    base_ = 0;
    Unmap();
}

uintptr_t Card::EhmiBase() {
    if (ehmiMapping_ == nullptr) {
        if (pci_.secondBar < 0)
            throw RunError("card " + pci_.address + " has no second window (eHMI)", -6);
        ehmiMapping_ = MapResource(pci_.ResourcePath(pci_.secondBar), Access::Write);
        trace_("mapped " + pci_.ResourcePath(pci_.secondBar));
    }
    return reinterpret_cast<uintptr_t>(ehmiMapping_);
}

int16_t Card::ReadData(uint16_t offset, uint8_t* buffer, uint16_t length) {
    return Traced("KQ_ReadData(" + Args({offset}) + ", buffer, " + Args({length}) + ")",
                  KQ_ReadData(offset, buffer, length));
}
int16_t Card::WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length) {
    return Traced("KQ_WriteData(" + Args({offset}) + ", buffer, " + Args({length}) + ")",
                  KQ_WriteData(offset, buffer, length));
}
int16_t Card::GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length) {
    return Traced("CFG_GetAny(" + Args({station}) + ", buffer, " + Args({offset, length}) + ")",
                  CFG_GetAny(station, buffer, offset, length));
}

int16_t Card::BusInitial() {
    return Traced("CFG_BusInitial()", CFG_BusInitial());
}
int16_t Card::BusInitialEx() {
    return Traced("CFG_BusInitialEx()", CFG_BusInitialEx());
}
int16_t Card::ConfigStart() {
    return Traced("CFG_ConfigStart()", CFG_ConfigStart());
}
int16_t Card::ConfigeHmi(int16_t station, int16_t input, int16_t output, int16_t control) {
    return Traced("CFG_Confige_HMI(" + Args({station, input, output, control}) + ")",
                  CFG_Confige_HMI(station, input, output, control));
}
int16_t Card::EnableStation(int16_t station, int16_t enable) {
    return Traced("CFG_EnableStation(" + Args({station, enable}) + ")",
                  CFG_EnableStation(station, enable));
}
uint16_t Card::ReadStationFlag(int16_t station) {
    const uint16_t flag = CFG_ReadStationFlag(station);
    trace_("CFG_ReadStationFlag(" + Args({station}) + ") = " + Hex(flag, 2) + " (the flag byte)");
    return flag;
}
int16_t Card::AllConfigFinish(int16_t abortCode) {
    return Traced("CFG_AllConfigFinish(" + Args({abortCode}) + ")", CFG_AllConfigFinish(abortCode));
}
int16_t Card::AllConfigFinishEx(int16_t abortCode) {
    return Traced("CFG_AllConfigFinishEx(" + Args({abortCode}) + ")",
                  CFG_AllConfigFinishEx(abortCode));
}
int16_t Card::LoadExtConfig(const std::string& path) {
    return Traced("KQ_LoadExtConfig(\"" + path + "\")", KQ_LoadExtConfig(path.c_str()));
}

int16_t Card::GetStatus(uint16_t& status, int16_t station) {
    const int16_t result = KQ_GetStsExtMdl(&status, station);
    return Traced("KQ_GetStsExtMdl(-> " + Hex(status, 2) + ", " + Args({station}) + ")", result);
}
int16_t Card::CpuStop(int16_t station) {
    return Traced("CFG_CPUStop(" + Args({station}) + ")", CFG_CPUStop(station));
}
int16_t Card::ClearStationAlarm(int16_t station) {
    return Traced("CFG_ClearStationAlarm(" + Args({station}) + ")", CFG_ClearStationAlarm(station));
}

int16_t Card::SetIoValue(int16_t index, uint16_t value, int16_t station) {
    return Traced(
        "KQ_SetExtIoValue(" + Args({index}) + ", " + Hex(value, 4) + ", " + Args({station}) + ")",
        KQ_SetExtIoValue(index, value, station));
}
int16_t Card::GetIoValue(int16_t index, uint16_t& value, int16_t station) {
    const int16_t result = KQ_GetExtIoValue(index, &value, station);
    return Traced("KQ_GetExtIoValue(" + Args({index}) + ", -> " + Hex(value, 4) + ", " +
                      Args({station}) + ")",
                  result);
}
int16_t Card::GetIoValues(int16_t start, uint16_t* values, int16_t count, int16_t station) {
    const int16_t result = KQ_GetExtIoValueEx(start, values, count, station);
    return Traced("KQ_GetExtIoValueEx(" + Args({start}) + ", -> " +
                      Words(values, result == 0 ? count : 0) + ", " + Args({count, station}) + ")",
                  result);
}
int16_t Card::SetAoValue(int16_t channel, uint16_t value, int16_t station) {
    return Traced(
        "KQ_SetExtAoValue(" + Args({channel}) + ", " + Hex(value, 4) + ", " + Args({station}) + ")",
        KQ_SetExtAoValue(channel, value, station));
}
int16_t Card::GetAiValue(int16_t channel, uint16_t& value, int16_t station) {
    const int16_t result = KQ_GetExtAiValue(channel, &value, station);
    return Traced("KQ_GetExtAiValue(" + Args({channel}) + ", -> " + Hex(value, 4) + ", " +
                      Args({station}) + ")",
                  result);
}
int16_t Card::SetIoBit(int16_t index, int16_t bit, int16_t value, int16_t station) {
    return Traced("KQ_SetExtIoBit(" + Args({index, bit, value, station}) + ")",
                  KQ_SetExtIoBit(index, bit, value, station));
}
int16_t Card::GetIoBit(int16_t index, int16_t bit, uint16_t& value, int16_t station) {
    const int16_t result = KQ_GetExtIoBit(index, bit, &value, station);
    return Traced("KQ_GetExtIoBit(" + Args({index, bit}) + ", -> " + Args({value}) + ", " +
                      Args({station}) + ")",
                  result);
}
int16_t Card::GetDoValue(int16_t index, uint16_t& value, int16_t station) {
    const int16_t result = KQ_GetExtDoValue(index, &value, station);
    return Traced("KQ_GetExtDoValue(" + Args({index}) + ", -> " + Hex(value, 4) + ", " +
                      Args({station}) + ")",
                  result);
}

int16_t Card::WriteModuleConfig(ModuleDescriptor& descriptor, int16_t mode) {
    return Traced("CFG_WriteModuleConfig({station " + Args({descriptor.station}) + ", slot " +
                      Args({descriptor.slot}) + ", type " + Args({descriptor.typeCode}) + "}, " +
                      Args({mode}) + ")",
                  CFG_WriteModuleConfig(&descriptor, mode));
}
int16_t Card::ScanStation(int16_t station, uint8_t& count, uint16_t* codes) {
    const int16_t result = ScanStationConfig(station, &count, codes);
    return Traced("ScanStationConfig(" + Args({station}) + ", -> " + Args({count}) + ", codes)",
                  result);
}

#ifdef TARSA_TOOL_MAILBOX
int16_t Card::AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                               const AnalogChannelRecord& record, uint16_t mode) {
    return Traced("Tarsa300AnalogChannelCfg(" + Args({station, channel, bank}) + ", {" +
                      Hex(record.byteValue, 2) + ", " + Args({record.signedValue}) + ", " +
                      Hex(record.unsignedValue, 4) + "}, " + Args({mode}) + ")",
                  Tarsa300AnalogChannelCfg(station, channel, bank, &record, mode));
}
int16_t Card::AnalogSetBaudRate(int16_t station, uint8_t baudCode) {
    return Traced("Tarsa300AnalogSetBaudRate(" + Args({station, baudCode}) + ")",
                  Tarsa300AnalogSetBaudRate(station, baudCode));
}
#endif

#ifdef TARSA_TOOL_BUS301
int16_t Card::BusReset301() {
    return Traced("CFG_BusReset301()", CFG_BusReset301());
}
int16_t Card::BusScan301(uint16_t* ids, uint16_t& count) {
    const int16_t result = CFG_BusScan301(ids, &count);
    return Traced("CFG_BusScan301(ids, -> " + Args({count}) + ")", result);
}
int16_t Card::BusInitial301(uint16_t* ids, uint16_t& count, uint16_t* addresses, uint16_t* sizes) {
    const int16_t result = CFG_BusInitial301(ids, &count, addresses, sizes);
    return Traced("CFG_BusInitial301(ids, -> " + Args({count}) + ", addresses, sizes)", result);
}
int16_t Card::ReadOnlineSlaveNum(uint16_t& count) {
    const int16_t result = CFG_ReadOnlineSlaveNum(&count);
    return Traced("CFG_ReadOnlineSlaveNum(-> " + Args({count}) + ")", result);
}
int16_t Card::WriteModule301(uint16_t address, const uint16_t* data, uint16_t length) {
    return Traced("CFG_WriteModule301(" + Args({address}) + ", " + Words(data, length / 2) + ", " +
                      Args({length}) + ")",
                  CFG_WriteModule301(address, data, length));
}
int16_t Card::ReadModule301(uint16_t address, uint16_t* data, uint16_t length) {
    const int16_t result = CFG_ReadModule301(address, data, length);
    return Traced("CFG_ReadModule301(" + Args({address}) + ", -> " + Words(data, length / 2) +
                      ", " + Args({length}) + ")",
                  result);
}
int16_t Card::ReadAll(uint16_t* data) {
    const int16_t result = CFG_ReadAll(data);
    return Traced("CFG_ReadAll(-> " + Words(data, 16) + ")", result);
}
int16_t Card::EncoderChannelCfg(uint16_t address, const EncoderChannelConfig& config) {
    return Traced("CFG_Tarsa301EncoderChannelCfg(" + Args({address}) + ", config)",
                  CFG_Tarsa301EncoderChannelCfg(address, &config));
}
int16_t Card::ReadEncoderChannel(uint16_t address, EncoderChannelReadback& readback) {
    return Traced("CFG_ReadTarsa301EncoderChannel(" + Args({address}) + ", readback)",
                  CFG_ReadTarsa301EncoderChannel(address, &readback));
}
#endif

#ifdef TARSA_TOOL_EHMI
int16_t Card::OpenEhmi() {
    return Traced("KQMT_Open_EHMI(0, ehmi window)",
                  KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, EhmiBase()));
}
int16_t Card::BusInitialEhmi() {
    return Traced("CFG_BusInitial_eHMI()", CFG_BusInitial_eHMI());
}
int16_t Card::ConfigeEhmi(int16_t station, int16_t input, int16_t output, int16_t control) {
    return Traced("CFG_Confige_eHMI(" + Args({station, input, output, control}) + ")",
                  CFG_Confige_eHMI(station, input, output, control));
}
#endif

}  // namespace tarsa::tool
