// Map of the card's 16 KB shared window as host and card firmware use it.
// The one place for these offsets: the library, the simulated card and the tools share it.
#pragma once

#include <cstdint>

namespace tarsa::layout {

constexpr uint32_t kWindowSize = 0x4000;
constexpr uint32_t kStationCount = 16;
constexpr uint32_t kStationAreaSize = 512;

// Window-wide registers of the first-generation bus.
constexpr uint32_t kOutputUpdate = 508;  // written 0 after every process output write
constexpr uint32_t kCardReady = 0x2000;  // card: 1 = firmware ready for the handshake
constexpr uint32_t kHandshake = 0x2002;  // host: 0x55 request, then 0xAA confirm
constexpr uint8_t kCardReadyValue = 1;
constexpr uint8_t kHandshakeRequest = 0x55;
constexpr uint8_t kHandshakeConfirm = 0xAA;

constexpr bool IsStation(int32_t station) {
    return station >= 0 && station < int32_t{kStationCount};
}
constexpr uint32_t StationBase(uint32_t station) {
    return station * kStationAreaSize;
}
// Read once, value ignored, before a station's bytes are set up.
constexpr uint32_t ProbeByte(uint32_t station) {
    return kCardReady + station * kStationAreaSize;
}

// Bytes of a station area (relative to StationBase).
namespace station {
constexpr uint32_t kInputData = 0;         // 0..239, written by the card
constexpr uint32_t kResponseStatus = 240;  // bit 1 block received, bit 2 parameters accepted
constexpr uint32_t kSequenceEcho = 241;
constexpr uint32_t kErrorCode = 242;
constexpr uint32_t kErrorFlag = 243;       // bit 0 = station reports an error
constexpr uint32_t kDownloadStatus = 244;  // 2 = download refused
constexpr uint32_t kStationFlag = 255;     // bit 1 set = station does not answer
constexpr uint32_t kOutputData = 256;      // 256..495, written by the host
constexpr uint32_t kDataAreaSize = 240;
constexpr uint32_t kDownloadControl = 496;
constexpr uint32_t kDownloadSequence = 497;
constexpr uint32_t kDownloadHandshake = 498;  // 0xFF no download, 1 download open
constexpr uint32_t kDownloadCommand = 499;
constexpr uint32_t kCpuControl = 500;
constexpr uint32_t kAlarmAux = 502;  // cleared by the alarm clear
constexpr uint32_t kControl = 509;   // bit 0 enable, bits 1-2 baud code
constexpr uint32_t kOutputLength = 510;
constexpr uint32_t kInputLength = 511;

// Download handshake byte (498): no download open, or a download open.
constexpr uint8_t kNoDownload = 0xFF;
constexpr uint8_t kHandshakeOpen = 1;
// Download command byte (499): start a download.
constexpr uint8_t kCommandDownloadStart = 2;
// Command byte (499) held at 1 and back to 0: the alarm clear pulse.
constexpr uint8_t kCommandAlarmClear = 1;
// CPU control byte (500): all run bits set at bring-up; bits 0-1 run the CPU.
constexpr uint8_t kCpuRun = 0xFF;
constexpr uint8_t kCpuRunBits = 0x03;
// Download status byte (244): the station refused the download.
constexpr uint8_t kDownloadRefused = 2;
// Count bytes (510/511) while a download is open.
constexpr uint8_t kCountsDuringDownload = 238;
// Download control byte (496).
constexpr uint8_t kControlDownloadOpen = 0x01;
constexpr uint8_t kControlBlockReady = 0x02;
constexpr uint8_t kControlLastBlock = 0x04;
constexpr uint8_t kControlAcceptanceSeen = 0xC0;  // written once the parameters were accepted
// The station's answers: response status (240) and error flag (243).
constexpr uint8_t kStatusBlockReceived = 0x02;
constexpr uint8_t kStatusParametersAccepted = 0x04;
constexpr uint8_t kErrorReported = 0x01;

constexpr uint8_t kEnableBit = 0x01;
constexpr uint8_t kBaudMask = 0x06;
constexpr uint8_t kNotAnsweringBit = 0x02;  // in the station flag byte

// Module-list request: a block of this kind in the output data; the station answers
// with the list's length and its module codes (high byte first) in the input data.
constexpr uint8_t kKindModuleList = 3;
constexpr uint32_t kReplyLength = kInputData + 1;
constexpr uint32_t kReplyCodes = kInputData + 2;
}  // namespace station

// A parameter block as it lies in a station's output data (relative to kOutputData).
namespace block {
constexpr uint32_t kLength = 0;  // bytes to transfer: 16 + 2 * wordCount
constexpr uint32_t kKind = 1;    // 1 = module parameters, 3 = module-list request
constexpr uint32_t kSlot = 2;
constexpr uint32_t kModuleId = 3;  // two bytes
constexpr uint32_t kWordCount = 15;
constexpr uint32_t kParamWords = 16;
constexpr uint8_t kKindModuleParameters = 1;
}  // namespace block

// Analog process data: 16-bit words in a station's 240-byte data area.
constexpr int32_t kAnalogChannels = 120;

// Analog mailbox of a first-generation analog station: the request the host writes at
// 496 onward, the answer the station writes at 240 onward (both relative to
// StationBase), the frame bits and the station's 12-bit mailbox address space.
namespace mailbox {
constexpr uint32_t kRequestHeader = 496;
constexpr uint32_t kRequestAddressHigh = 497;
constexpr uint32_t kRequestAddressLow = 498;
constexpr uint32_t kRequestData = 499;  // data bytes, then the checksum
constexpr uint32_t kResponseHeader = 240;
constexpr uint32_t kResponseAddressHigh = 241;
constexpr uint32_t kResponseAddressLow = 242;
constexpr uint32_t kResponseData = 243;            // data bytes, then the checksum byte
constexpr uint8_t kSendBit = station::kEnableBit;  // in the control byte (509)
constexpr uint32_t kMaxData = 8;

// Header: bits 0-2 data count - 1, bits 3-4 toggle, bits 5-7 frame kind.
constexpr uint8_t kCountMask = 0x07;
constexpr uint8_t kToggleShift = 3;
constexpr uint8_t kToggleMask = 0x18;
constexpr uint8_t kKindMask = 0xE0;
constexpr uint8_t kWriteRequest = 0xA0;  // kind 5
constexpr uint8_t kReadRequest = 0x60;   // kind 3
// Checksum byte: bits 0-6 the checksum, bit 7 set by the station once its answer is complete.
constexpr uint8_t kChecksumMask = 0x7F;
constexpr uint8_t kAnswerComplete = 0x80;
constexpr uint8_t kAddressHighMask = 0x0F;

// The station's mailbox address space.
constexpr uint32_t kAddressSpaceSize = 0x1000;
constexpr uint16_t kAddressMask = 0x0FFF;
constexpr uint32_t kChannelRecordSize = 8;
constexpr uint32_t kChannelRecordStride = 16;
constexpr uint32_t kBank0Records = 512;      // (channel + 32) * 16
constexpr uint32_t kOtherBankRecords = 608;  // (channel + 38) * 16
constexpr uint32_t kCommitRequest = 720;     // write 1 to start the station's commit
constexpr uint32_t kCommitStatus = 721;      // reads 0 once the commit has finished
constexpr uint8_t kCommitStart = 1;
}  // namespace mailbox

// Second-generation word-register bus.
namespace bus301 {
constexpr uint32_t kModuleIdRegisters = 0;  // 64 words at 0..126
constexpr uint32_t kModuleIdCount = 64;
constexpr uint32_t kModuleCount = 0x200;
constexpr uint32_t kRun = 0x202;
constexpr uint32_t kResetFirst = 2;
constexpr uint32_t kResetLast = 602;
constexpr uint16_t kScanModuleCount = 64;  // written to the count register before a scan
constexpr uint16_t kScanRequest = 0x0055;  // written to every ID register before a scan
constexpr uint16_t kHeaderMarker = 0x55;   // low byte of a module header word
constexpr uint16_t kRunStopped = 0;
constexpr uint16_t kRunRunning = 1;
constexpr uint32_t IdRegister(uint32_t index) {
    return kModuleIdRegisters + 2 * index;
}
// Header word of a module's register block: its number of data words, then the marker.
constexpr uint16_t HeaderWord(uint32_t dataWords) {
    return static_cast<uint16_t>(dataWords << 8 | kHeaderMarker);
}
}  // namespace bus301

}  // namespace tarsa::layout
