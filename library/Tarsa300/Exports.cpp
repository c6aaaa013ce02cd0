// The 53 C exports: each one line over the default card record, which learns the
// export's name (a recording marks it). Their checks, waits and results are those of
// the internal operations they call.
#include "CardState.h"
#include "OpenClose.h"
#include "Tarsa300.h"
#include "board/PacedAccess.h"
#include "board/RawAccess.h"
#include "bus/BusBringUp.h"
#include "bus/StationMaintenance.h"
#include "bus/StationSetup.h"
#include "bus301/Bus301.h"
#include "config/StationListLoader.h"
#include "download/ModuleConfiguration.h"
#include "ehmi/Ehmi.h"
#include "io/ProcessIo.h"
#include "mailbox/AnalogChannelConfig.h"
#include "mailbox/MailboxExchange.h"

using namespace tarsa;

namespace {
// The default card, as the export `name` begins on it.
inline CardState& CardOf(const char* name) {
    CardState& card = DefaultCard();
    BeginOperation(card, name);
    return card;
}
}  // namespace

extern "C" {

// ---- Open and close ----

TARSA300_API int16_t KQMT_Open_TS(int16_t mode, int16_t busType, uintptr_t windowBase) {
    return OpenCard(CardOf(__func__), mode, busType, windowBase);
}
TARSA300_API int16_t KQ_OpenExtMdl(void) {
    return OpenCard(CardOf(__func__), TARSA_OPEN_DISCOVER, 0, 0);
}
TARSA300_API int16_t KQMT_CloseExtMdl(void) {
    return CloseCard(CardOf(__func__));
}
TARSA300_API int16_t KQ_CloseExtMdl(void) {
    return CloseCard(CardOf(__func__));
}
TARSA300_API int16_t KQMT_Open_EHMI(int16_t mode, uintptr_t windowBase) {
    return OpenEhmi(CardOf(__func__), mode, windowBase);
}

// ---- Raw window access ----

TARSA300_API int16_t KQ_ReadData(uint16_t offset, uint8_t* buffer, uint16_t length) {
    return board::WindowReadBytes(DeviceWindow(CardOf(__func__)), offset, buffer, length);
}
TARSA300_API int16_t KQ_WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length) {
    return board::WindowWriteBytes(DeviceWindow(CardOf(__func__)), offset, buffer, length);
}
TARSA300_API int16_t CFG_GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length) {
    return board::ReadStationArea(DeviceWindow(CardOf(__func__)), station, buffer, offset, length);
}
TARSA300_API int16_t CFG_SetAny(int16_t station, const uint8_t* buffer, int32_t offset,
                                int32_t length) {
    return board::WriteStationOutputs(DeviceWindow(CardOf(__func__)), station, buffer, offset,
                                      length);
}

// ---- Bring-up, station setup, status and maintenance ----

TARSA300_API int16_t CFG_BusInitial(void) {
    return bus::BusInitial(CardOf(__func__));
}
TARSA300_API int16_t CFG_BusInitialEx(void) {
    return bus::BusInitialEx(CardOf(__func__));
}
TARSA300_API int16_t CFG_ConfigStart(void) {
    return bus::ConfigStart(CardOf(__func__));
}
TARSA300_API int16_t CFG_Confige_HMI(int16_t station, int16_t inputLength, int16_t outputLength,
                                     int16_t control) {
    return bus::ConfigureStation(CardOf(__func__), station, inputLength, outputLength, control);
}
TARSA300_API int16_t CFG_Confige_Baudrate(int16_t station, int16_t baudBits) {
    return bus::ConfigureBaudrate(CardOf(__func__), station, baudBits);
}
TARSA300_API int16_t CFG_EnableStation(int16_t station, int16_t enable) {
    return bus::EnableStation(CardOf(__func__), station, enable);
}
TARSA300_API uint16_t CFG_ReadStationFlag(int16_t station) {
    return bus::ReadStationFlag(CardOf(__func__), station);
}
TARSA300_API int16_t CFG_AllOutputReset(void) {
    return bus::AllOutputReset(CardOf(__func__));
}
TARSA300_API int16_t CFG_AllConfigFinish(int16_t abortCode) {
    return bus::FinishConfiguration(CardOf(__func__), abortCode, false);
}
TARSA300_API int16_t CFG_AllConfigFinishEx(int16_t abortCode) {
    return bus::FinishConfiguration(CardOf(__func__), abortCode, true);
}
TARSA300_API int16_t KQ_GetStsExtMdl(uint16_t* status, int16_t station) {
    return bus::GetStationStatus(CardOf(__func__), status, station);
}
TARSA300_API int16_t CFG_CPUStop(int16_t station) {
    return bus::CpuStop(CardOf(__func__), station);
}
TARSA300_API int16_t CFG_ClearStationAlarm(int16_t station) {
    return bus::ClearStationAlarm(CardOf(__func__), station);
}

// ---- Process I/O ----

TARSA300_API int16_t KQ_SetExtIoValue(int16_t index, uint16_t value, int16_t station) {
    return io::SetIoValue(CardOf(__func__), index, value, station);
}
TARSA300_API int16_t KQ_GetExtIoValue(int16_t index, uint16_t* value, int16_t station) {
    return io::GetIoValue(CardOf(__func__), index, value, station);
}
TARSA300_API int16_t KQ_SetExtIoValueEx(int16_t start, const uint16_t* values, int16_t count,
                                        int16_t station) {
    return io::SetIoValues(CardOf(__func__), start, values, count, station);
}
TARSA300_API int16_t KQ_GetExtIoValueEx(int16_t start, uint16_t* values, int16_t count,
                                        int16_t station) {
    return io::GetIoValues(CardOf(__func__), start, values, count, station);
}
TARSA300_API int16_t KQ_SetExtAoValue(int16_t channel, uint16_t value, int16_t station) {
    return io::SetAoValue(CardOf(__func__), channel, value, station);
}
TARSA300_API int16_t KQ_GetExtAiValue(int16_t channel, uint16_t* value, int16_t station) {
    return io::GetAiValue(CardOf(__func__), channel, value, station);
}
TARSA300_API int16_t KQ_SetExtIoBit(int16_t index, int16_t bit, int16_t bitValue, int16_t station) {
    return io::SetIoBit(CardOf(__func__), index, bit, bitValue, station);
}
TARSA300_API int16_t KQ_GetExtIoBit(int16_t index, int16_t bit, uint16_t* value, int16_t station) {
    return io::GetIoBit(CardOf(__func__), index, bit, value, station);
}
TARSA300_API int16_t KQ_GetExtDoValue(int16_t index, uint16_t* value, int16_t station) {
    return io::GetDoValue(CardOf(__func__), index, value, station);
}
TARSA300_API int16_t KQ_GetExtDoValueBit(int16_t index, int16_t bit, uint16_t* value,
                                         int16_t station) {
    return io::GetDoValueBit(CardOf(__func__), index, bit, value, station);
}

// ---- Station list ----

TARSA300_API int16_t KQ_LoadExtConfig(const char* path) {
    return config::LoadExtConfig(CardOf(__func__), path);
}

// ---- Module parameterisation ----

TARSA300_API int16_t CFG_WriteModuleConfig(ModuleDescriptor* descriptor, int16_t mode) {
    return download::WriteModuleConfig(CardOf(__func__), descriptor, mode);
}
TARSA300_API int16_t ScanStationConfig(int16_t station, uint8_t* countOut, uint16_t* codesOut) {
    return download::ReadStationModuleList(CardOf(__func__), station, countOut, codesOut);
}
// Kept for callers of the older interface; the module types are taken from the
// descriptors of the download.
TARSA300_API int16_t CFG_SetStaionConfig(void) {
    return TARSA_OK;
}
TARSA300_API int16_t KQ_SetModuleType(void) {
    return TARSA_OK;
}

// ---- Analog stations ----

TARSA300_API int16_t TarsaSendOpen(uint16_t station, uint8_t baudCode) {
    return mailbox::SendOpen(CardOf(__func__), station, baudCode);
}
TARSA300_API int16_t Tarsa300AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                                              const AnalogChannelRecord* record, uint16_t mode) {
    return mailbox::AnalogChannelCfg(CardOf(__func__), station, channel, bank, record, mode);
}
TARSA300_API int16_t KQ_Tarsa300AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                                                 const AnalogChannelRecord* record, uint16_t mode) {
    return mailbox::AnalogChannelCfg(CardOf(__func__), station, channel, bank, record, mode);
}
TARSA300_API int16_t Tarsa300AnalogSetBaudRate(int16_t station, uint8_t baudCode) {
    return mailbox::AnalogSetBaudRate(CardOf(__func__), station, baudCode);
}
TARSA300_API int16_t KQ_Tarsa300AnalogSetBaudRate(int16_t station, uint8_t baudCode) {
    return mailbox::AnalogSetBaudRate(CardOf(__func__), station, baudCode);
}

// ---- Word-register bus ----

TARSA300_API int16_t CFG_BusReset301(void) {
    return bus301::BusReset301(CardOf(__func__));
}
TARSA300_API int16_t CFG_BusScan301(uint16_t* moduleIds, uint16_t* moduleCount) {
    return bus301::BusScan301(CardOf(__func__), moduleIds, moduleCount);
}
TARSA300_API int16_t CFG_BusInitial301(uint16_t* moduleIds, uint16_t* moduleCount,
                                       uint16_t* dataAddresses, uint16_t* dataSizes) {
    return bus301::BusInitial301(CardOf(__func__), moduleIds, moduleCount, dataAddresses,
                                 dataSizes);
}
TARSA300_API int16_t CFG_ReadOnlineSlaveNum(uint16_t* moduleCount) {
    return bus301::ReadOnlineSlaveNum(CardOf(__func__), moduleCount);
}
TARSA300_API int16_t CFG_WriteModule301(uint16_t address, const uint16_t* data, uint16_t length) {
    return bus301::WriteModule301(CardOf(__func__), address, data, length);
}
TARSA300_API int16_t CFG_ReadModule301(uint16_t address, uint16_t* data, uint16_t length) {
    return bus301::ReadModule301(CardOf(__func__), address, data, length);
}
TARSA300_API int16_t CFG_ReadAll(uint16_t* data) {
    return bus301::ReadAll(CardOf(__func__), data);
}
TARSA300_API int16_t CFG_Tarsa301EncoderChannelCfg(uint16_t address,
                                                   const EncoderChannelConfig* config) {
    return bus301::EncoderChannelCfg(CardOf(__func__), address, config);
}
TARSA300_API int16_t CFG_ReadTarsa301EncoderChannel(uint16_t address,
                                                    EncoderChannelReadback* readback) {
    return bus301::ReadEncoderChannel(CardOf(__func__), address, readback);
}

// ---- eHMI ----

TARSA300_API int16_t CFG_BusInitial_eHMI(void) {
    return ehmi::BusInitialEhmi(CardOf(__func__));
}
TARSA300_API int16_t CFG_Confige_eHMI(int16_t station, int16_t inputLength, int16_t outputLength,
                                      int16_t control) {
    return ehmi::ConfigureEhmiStation(CardOf(__func__), station, inputLength, outputLength,
                                      control);
}

}  // extern "C"
