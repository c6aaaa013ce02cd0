// The card's window as the tool reads it: the offsets it shows and decodes. The first-
// generation layout: 16 station areas of 512 bytes, then the window-wide registers.
#pragma once

#include <cstdint>

namespace tarsa::tool::window {

constexpr uint32_t kSize = 0x4000;
constexpr uint32_t kStationArea = 512;
constexpr uint32_t kCardReady = 0x2000;  // the card: 1 = ready for the bring-up
constexpr uint32_t kHandshake = 0x2002;  // the host: 0x55 request, 0xAA confirm
constexpr uint32_t kOutputUpdate = 508;  // window-wide, in station 0's area

// Offsets in a station's area.
constexpr uint32_t kInputData = 0;
constexpr uint32_t kDataSize = 240;  // input and output data, at most
constexpr uint32_t kResponse = 240;  // 240..244: status, echo, error code and flag, download status
constexpr uint32_t kErrorFlag = 243;
constexpr uint32_t kStationFlag = 255;  // bit 1 set: the station does not answer
constexpr uint32_t kOutputData = 256;
constexpr uint32_t kDownloadBytes = 496;  // 496..499: control, sequence, handshake, command
constexpr uint32_t kDownloadHandshake = 498;
constexpr uint32_t kCpuControl = 500;
constexpr uint32_t kAlarmByte = 502;
constexpr uint32_t kControl = 509;  // bit 0 enable, bits 1-2 baud code
constexpr uint32_t kOutputLength = 510;
constexpr uint32_t kInputLength = 511;

// A download (or a module-list scan) left open shows this in both count bytes.
constexpr uint8_t kDownloadOpenCount = 238;

}  // namespace tarsa::tool::window
