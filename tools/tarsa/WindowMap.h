// The card's window as the tool reads it: the offsets it shows and decodes, taken from
// the window layout the library and the simulated card share. The first-generation
// layout: 16 station areas of 512 bytes, then the window-wide registers.
#pragma once

#include <cstdint>

#include "WindowLayout.h"

namespace tarsa::tool::window {

namespace st = tarsa::layout::station;

constexpr uint32_t kSize = layout::kWindowSize;
constexpr uint32_t kStationArea = layout::kStationAreaSize;
constexpr uint32_t kCardReady = layout::kCardReady;        // the card: 1 = ready for the bring-up
constexpr uint32_t kHandshake = layout::kHandshake;        // the host: 0x55 request, 0xAA confirm
constexpr uint32_t kOutputUpdate = layout::kOutputUpdate;  // window-wide, in station 0's area

// Offsets in a station's area.
constexpr uint32_t kInputData = st::kInputData;
constexpr uint32_t kDataSize = st::kDataAreaSize;  // input and output data, at most
constexpr uint32_t kResponse =
    st::kResponseStatus;  // 240..244: status, echo, error, download status
constexpr uint32_t kErrorFlag = st::kErrorFlag;
constexpr uint32_t kStationFlag = st::kStationFlag;
constexpr uint8_t kNotAnswering = st::kNotAnsweringBit;  // in the station flag byte
constexpr uint32_t kOutputData = st::kOutputData;
constexpr uint32_t kDownloadBytes =
    st::kDownloadControl;  // 496..499: control, sequence, handshake, command
constexpr uint32_t kDownloadHandshake = st::kDownloadHandshake;
constexpr uint32_t kCpuControl = st::kCpuControl;
constexpr uint32_t kAlarmByte = st::kAlarmAux;
constexpr uint32_t kControl = st::kControl;  // bit 0 enable, bits 1-2 baud code
constexpr uint8_t kEnable = st::kEnableBit;
constexpr uint32_t kOutputLength = st::kOutputLength;
constexpr uint32_t kInputLength = st::kInputLength;

// A download (or a module-list scan) left open shows this in both count bytes.
constexpr uint8_t kDownloadOpenCount = st::kCountsDuringDownload;

}  // namespace tarsa::tool::window
