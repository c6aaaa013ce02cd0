// Every export against every bad input a caller can pass, as one table: null for each
// pointer, stations -1/16/255/32767, words, bits and channels out of range, window
// ranges that leave the window or wrap, and calls with no window (never opened, after
// close, no card). Each row gives the code the call must return (one of the codes
// documented beside its declaration); every row also checks that nothing was written
// to the card, that nothing outside the window was touched, and that the call took its
// time on the virtual clock: none for a bad input, turned away before any wait; the few
// rows that wait say how long.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <ostream>
#include <string>

#include "SimCardFixture.h"
#include "Tarsa300.h"
#include "WindowBoundsCheck.h"
#include "WindowLayout.h"
#include "platform/test/TestPlatform.h"

namespace tarsa::test {
namespace {

// The state a row runs in.
enum class State {
    Open,         // brought up, stations 1 and 2 configured, every station present, an eHMI window
    NeverOpened,  // a card on the bus, the library never opened
    Closed,       // as Open, then KQ_CloseExtMdl
    NoCard,       // nothing on the bus
};

const char* Name(State s) {
    switch (s) {
        case State::Open:
            return "open";
        case State::NeverOpened:
            return "never opened";
        case State::Closed:
            return "after close";
        case State::NoCard:
            return "no card";
    }
    return "?";
}

// The caller's buffers the rows pass.
uint8_t g_bytes[64];
uint16_t g_words[64];
uint16_t g_word;
uint8_t g_count;
ModuleDescriptor g_descriptor;
AnalogChannelRecord g_channelRecord{3, 0, -5, 7};
EncoderChannelConfig g_encoderConfig;
EncoderChannelReadback g_encoderReadback;
std::string g_stationList;  // a station list file that configures station 1

ModuleDescriptor* Descriptor(uint16_t station, uint16_t slot, uint16_t paramCount) {
    g_descriptor = {};
    g_descriptor.station = station;
    g_descriptor.slot = slot;
    g_descriptor.typeCode = 10000;
    g_descriptor.paramCount = paramCount;
    return &g_descriptor;
}

struct Row {
    const char* call;  // the call as a caller writes it
    State state;
    int16_t expected;
    int16_t (*run)();
    uint64_t boundMs = 0;  // virtual time the call may take; a bad input takes none
};

// How a row shows in test names and failures.
void PrintTo(const Row& row, std::ostream* os) {
    *os << row.call << ", " << Name(row.state);
}

// clang-format off
const Row kRows[] = {
    // ---- Open and close ----
    {"KQMT_Open_TS(2, 0, 0)", State::Open, TARSA_OK, [] { return KQMT_Open_TS(2, 0, 0); }},
    {"KQMT_Open_TS(-1, 0, 0)", State::Open, TARSA_OK, [] { return KQMT_Open_TS(-1, 0, 0); }},
    {"KQMT_Open_TS(32767, 301, 0)", State::Open, TARSA_OK, [] { return KQMT_Open_TS(32767, 301, 0); }},
    {"KQ_OpenExtMdl()", State::NoCard, TARSA_ERR_NO_WINDOW, [] { return KQ_OpenExtMdl(); }},
    {"KQMT_Open_TS(1, 0, 0)", State::NoCard, TARSA_ERR_NO_WINDOW, [] { return KQMT_Open_TS(1, 0, 0); }},
    {"KQMT_Open_TS(1, 301, 0)", State::NoCard, TARSA_ERR_NO_WINDOW, [] { return KQMT_Open_TS(1, 301, 0); }},
    {"KQMT_CloseExtMdl()", State::NeverOpened, TARSA_OK, [] { return KQMT_CloseExtMdl(); }},
    {"KQMT_CloseExtMdl()", State::Closed, TARSA_OK, [] { return KQMT_CloseExtMdl(); }},
    {"KQ_CloseExtMdl()", State::Closed, TARSA_OK, [] { return KQ_CloseExtMdl(); }},

    // ---- Raw window access ----
    {"KQ_ReadData(0, null, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_ReadData(0, nullptr, 4); }},
    {"KQ_ReadData(0, b, 0)", State::Open, TARSA_ERR_READ_LENGTH, [] { return KQ_ReadData(0, g_bytes, 0); }},
    {"KQ_ReadData(16380, b, 8)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_ReadData(16380, g_bytes, 8); }},
    {"KQ_ReadData(16384, b, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_ReadData(16384, g_bytes, 1); }},
    {"KQ_ReadData(65535, b, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_ReadData(65535, g_bytes, 2); }},
    {"KQ_ReadData(1, b, 65535)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_ReadData(1, g_bytes, 65535); }},
    {"KQ_ReadData(16383, b, 1)", State::Open, TARSA_OK, [] { return KQ_ReadData(16383, g_bytes, 1); }},
    {"KQ_ReadData(0, b, 4)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return KQ_ReadData(0, g_bytes, 4); }},
    {"KQ_ReadData(0, b, 4)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_ReadData(0, g_bytes, 4); }},
    {"KQ_WriteData(0, null, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_WriteData(0, nullptr, 4); }},
    {"KQ_WriteData(0, b, 0)", State::Open, TARSA_ERR_WRITE_LENGTH, [] { return KQ_WriteData(0, g_bytes, 0); }},
    {"KQ_WriteData(16380, b, 8)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_WriteData(16380, g_bytes, 8); }},
    {"KQ_WriteData(65535, b, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_WriteData(65535, g_bytes, 2); }},
    {"KQ_WriteData(2, b, 65535)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_WriteData(2, g_bytes, 65535); }},
    {"KQ_WriteData(0, b, 4)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return KQ_WriteData(0, g_bytes, 4); }},
    {"KQ_WriteData(0, b, 4)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_WriteData(0, g_bytes, 4); }},
    {"CFG_GetAny(-1, b, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(-1, g_bytes, 0, 4); }},
    // Any station whose bytes lie in the window: 16 reads from the card ready register.
    {"CFG_GetAny(16, b, 0, 4)", State::Open, TARSA_OK, [] { return CFG_GetAny(16, g_bytes, 0, 4); }},
    {"CFG_GetAny(32, b, 0, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(32, g_bytes, 0, 1); }},
    {"CFG_GetAny(255, b, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(255, g_bytes, 0, 4); }},
    {"CFG_GetAny(32767, b, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(32767, g_bytes, 0, 4); }},
    {"CFG_GetAny(0, null, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(0, nullptr, 0, 4); }},
    {"CFG_GetAny(0, b, 0, 0)", State::Open, TARSA_ERR_READ_LENGTH, [] { return CFG_GetAny(0, g_bytes, 0, 0); }},
    {"CFG_GetAny(0, b, 0, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(0, g_bytes, 0, -1); }},
    {"CFG_GetAny(0, b, -1, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(0, g_bytes, -1, 2); }},
    {"CFG_GetAny(15, b, 8704, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(15, g_bytes, 8704, 1); }},
    {"CFG_GetAny(15, b, 8700, 8)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(15, g_bytes, 8700, 8); }},
    {"CFG_GetAny(0, b, INT_MAX, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(0, g_bytes, INT_MAX, 2); }},
    {"CFG_GetAny(15, b, INT_MAX, INT_MAX)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(15, g_bytes, INT_MAX, INT_MAX); }},
    {"CFG_GetAny(1, b, INT_MIN, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(1, g_bytes, INT_MIN, 16); }},
    {"CFG_GetAny(0, b, 4, INT_MIN)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_GetAny(0, g_bytes, 4, INT_MIN); }},
    {"CFG_GetAny(0, b, 0, 4)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return CFG_GetAny(0, g_bytes, 0, 4); }},
    {"CFG_GetAny(0, b, 0, 4)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_GetAny(0, g_bytes, 0, 4); }},
    {"CFG_SetAny(-1, b, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(-1, g_bytes, 0, 4); }},
    {"CFG_SetAny(31, b, 256, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(31, g_bytes, 256, 1); }},
    {"CFG_SetAny(32, b, -256, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(32, g_bytes, -256, 1); }},
    {"CFG_SetAny(255, b, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(255, g_bytes, 0, 4); }},
    {"CFG_SetAny(32767, b, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(32767, g_bytes, 0, 4); }},
    {"CFG_SetAny(0, null, 0, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(0, nullptr, 0, 4); }},
    {"CFG_SetAny(0, b, 0, 0)", State::Open, TARSA_ERR_WRITE_LENGTH, [] { return CFG_SetAny(0, g_bytes, 0, 0); }},
    {"CFG_SetAny(0, b, 0, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(0, g_bytes, 0, -1); }},
    {"CFG_SetAny(0, b, -257, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(0, g_bytes, -257, 2); }},
    {"CFG_SetAny(15, b, 8448, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(15, g_bytes, 8448, 1); }},
    {"CFG_SetAny(15, b, INT_MAX, INT_MAX)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(15, g_bytes, INT_MAX, INT_MAX); }},
    {"CFG_SetAny(1, b, INT_MIN, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_SetAny(1, g_bytes, INT_MIN, 16); }},
    {"CFG_SetAny(0, b, 0, 4)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return CFG_SetAny(0, g_bytes, 0, 4); }},
    {"CFG_SetAny(0, b, 0, 4)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_SetAny(0, g_bytes, 0, 4); }},

    // ---- Bring-up ----
    {"CFG_BusInitial()", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_BusInitial(); }},
    {"CFG_BusInitial()", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_BusInitial(); }},
    {"CFG_BusInitialEx()", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_BusInitialEx(); }},
    {"CFG_BusInitialEx()", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_BusInitialEx(); }},

    // ---- Station setup ----
    {"CFG_ConfigStart()", State::Closed, TARSA_OK, [] { return CFG_ConfigStart(); }},
    {"CFG_Confige_HMI(-1, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_HMI(-1, 8, 8, 0); }},
    {"CFG_Confige_HMI(16, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_HMI(16, 8, 8, 0); }},
    {"CFG_Confige_HMI(255, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_HMI(255, 8, 8, 0); }},
    {"CFG_Confige_HMI(32767, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_HMI(32767, 8, 8, 0); }},
    {"CFG_Confige_HMI(7, 8, 8, 0)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_Confige_HMI(7, 8, 8, 0); }},
    {"CFG_Confige_HMI(1, 8, 8, 0)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_Confige_HMI(1, 8, 8, 0); }},
    {"CFG_Confige_Baudrate(-1, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_Baudrate(-1, 2); }},
    {"CFG_Confige_Baudrate(16, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_Baudrate(16, 2); }},
    {"CFG_Confige_Baudrate(255, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_Baudrate(255, 2); }},
    {"CFG_Confige_Baudrate(32767, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_Baudrate(32767, 2); }},
    {"CFG_Confige_Baudrate(1, 2)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_Confige_Baudrate(1, 2); }},
    {"CFG_EnableStation(-1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_EnableStation(-1, 1); }},
    {"CFG_EnableStation(16, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_EnableStation(16, 1); }},
    {"CFG_EnableStation(255, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_EnableStation(255, 0); }},
    {"CFG_EnableStation(32767, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_EnableStation(32767, 1); }},
    {"CFG_EnableStation(1, 1)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_EnableStation(1, 1); }},
    {"CFG_EnableStation(1, 1)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_EnableStation(1, 1); }},
    // Not a result code: the flag byte, 0 when it cannot be read.
    {"CFG_ReadStationFlag(-1)", State::Open, 0, [] { return static_cast<int16_t>(CFG_ReadStationFlag(-1)); }},
    {"CFG_ReadStationFlag(16)", State::Open, 0, [] { return static_cast<int16_t>(CFG_ReadStationFlag(16)); }},
    {"CFG_ReadStationFlag(255)", State::Open, 0, [] { return static_cast<int16_t>(CFG_ReadStationFlag(255)); }},
    {"CFG_ReadStationFlag(32767)", State::Open, 0, [] { return static_cast<int16_t>(CFG_ReadStationFlag(32767)); }},
    {"CFG_ReadStationFlag(1)", State::Closed, 0, [] { return static_cast<int16_t>(CFG_ReadStationFlag(1)); }},
    {"CFG_AllOutputReset()", State::NeverOpened, TARSA_OK, [] { return CFG_AllOutputReset(); }},
    {"CFG_AllOutputReset()", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_AllOutputReset(); }},
    {"CFG_AllConfigFinish(0)", State::NeverOpened, TARSA_OK, [] { return CFG_AllConfigFinish(0); }},
    {"CFG_AllConfigFinish(0)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_AllConfigFinish(0); }},
    {"CFG_AllConfigFinish(5)", State::Closed, 5, [] { return CFG_AllConfigFinish(5); }},
    {"CFG_AllConfigFinishEx(0)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_AllConfigFinishEx(0); }},
    {"CFG_AllConfigFinishEx(-3)", State::Closed, -3, [] { return CFG_AllConfigFinishEx(-3); }},

    // ---- Station status and maintenance ----
    {"KQ_GetStsExtMdl(null, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetStsExtMdl(nullptr, 0); }},
    {"KQ_GetStsExtMdl(s, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetStsExtMdl(&g_word, -1); }},
    {"KQ_GetStsExtMdl(s, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetStsExtMdl(&g_word, 16); }},
    {"KQ_GetStsExtMdl(s, 255)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetStsExtMdl(&g_word, 255); }},
    {"KQ_GetStsExtMdl(s, 32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetStsExtMdl(&g_word, 32767); }},
    {"KQ_GetStsExtMdl(s, 1)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return KQ_GetStsExtMdl(&g_word, 1); }},
    {"KQ_GetStsExtMdl(s, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_GetStsExtMdl(&g_word, 1); }},
    {"CFG_CPUStop(-1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_CPUStop(-1); }},
    {"CFG_CPUStop(16)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_CPUStop(16); }},
    {"CFG_CPUStop(255)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_CPUStop(255); }},
    {"CFG_CPUStop(32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_CPUStop(32767); }},
    {"CFG_CPUStop(1)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_CPUStop(1); }},
    {"CFG_ClearStationAlarm(-1)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ClearStationAlarm(-1); }},
    {"CFG_ClearStationAlarm(16)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ClearStationAlarm(16); }},
    {"CFG_ClearStationAlarm(255)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ClearStationAlarm(255); }},
    {"CFG_ClearStationAlarm(32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ClearStationAlarm(32767); }},
    {"CFG_ClearStationAlarm(1)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_ClearStationAlarm(1); }},
    {"CFG_ClearStationAlarm(1)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_ClearStationAlarm(1); }},

    // ---- Process I/O ----
    {"KQ_SetExtIoValue(0, 1, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(0, 1, -1); }},
    {"KQ_SetExtIoValue(0, 1, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(0, 1, 16); }},
    {"KQ_SetExtIoValue(0, 1, 255)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(0, 1, 255); }},
    {"KQ_SetExtIoValue(0, 1, 32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(0, 1, 32767); }},
    {"KQ_SetExtIoValue(-1, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(-1, 1, 1); }},
    {"KQ_SetExtIoValue(4, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(4, 1, 1); }},
    {"KQ_SetExtIoValue(32767, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValue(32767, 1, 1); }},
    {"KQ_SetExtIoValue(0, 1, 1)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return KQ_SetExtIoValue(0, 1, 1); }},
    {"KQ_SetExtIoValue(0, 1, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_SetExtIoValue(0, 1, 1); }},
    {"KQ_GetExtIoValue(0, null, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValue(0, nullptr, 1); }},
    {"KQ_GetExtIoValue(0, v, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValue(0, &g_word, 16); }},
    {"KQ_GetExtIoValue(0, v, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValue(0, &g_word, -1); }},
    {"KQ_GetExtIoValue(4, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValue(4, &g_word, 1); }},
    {"KQ_GetExtIoValue(-1, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValue(-1, &g_word, 1); }},
    {"KQ_GetExtIoValue(0, v, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_GetExtIoValue(0, &g_word, 1); }},
    {"KQ_SetExtIoValueEx(0, null, 2, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(0, nullptr, 2, 1); }},
    {"KQ_SetExtIoValueEx(0, w, 0, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(0, g_words, 0, 1); }},
    {"KQ_SetExtIoValueEx(0, w, -1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(0, g_words, -1, 1); }},
    {"KQ_SetExtIoValueEx(0, w, 5, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(0, g_words, 5, 1); }},
    {"KQ_SetExtIoValueEx(3, w, 2, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(3, g_words, 2, 1); }},
    {"KQ_SetExtIoValueEx(-1, w, 2, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(-1, g_words, 2, 1); }},
    {"KQ_SetExtIoValueEx(32767, w, 32767, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(32767, g_words, 32767, 1); }},
    {"KQ_SetExtIoValueEx(0, w, 2, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(0, g_words, 2, 16); }},
    {"KQ_SetExtIoValueEx(0, w, 2, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoValueEx(0, g_words, 2, -1); }},
    {"KQ_SetExtIoValueEx(0, w, 2, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_SetExtIoValueEx(0, g_words, 2, 1); }},
    {"KQ_GetExtIoValueEx(0, null, 2, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValueEx(0, nullptr, 2, 1); }},
    {"KQ_GetExtIoValueEx(0, w, 0, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValueEx(0, g_words, 0, 1); }},
    {"KQ_GetExtIoValueEx(2, w, 3, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValueEx(2, g_words, 3, 1); }},
    {"KQ_GetExtIoValueEx(32767, w, 32767, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValueEx(32767, g_words, 32767, 1); }},
    {"KQ_GetExtIoValueEx(0, w, 4, 255)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoValueEx(0, g_words, 4, 255); }},
    {"KQ_GetExtIoValueEx(0, w, 4, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_GetExtIoValueEx(0, g_words, 4, 1); }},
    {"KQ_SetExtAoValue(-1, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtAoValue(-1, 1, 1); }},
    {"KQ_SetExtAoValue(120, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtAoValue(120, 1, 1); }},
    {"KQ_SetExtAoValue(32767, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtAoValue(32767, 1, 1); }},
    {"KQ_SetExtAoValue(0, 1, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtAoValue(0, 1, 16); }},
    {"KQ_SetExtAoValue(0, 1, 32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtAoValue(0, 1, 32767); }},
    {"KQ_SetExtAoValue(0, 1, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_SetExtAoValue(0, 1, 1); }},
    {"KQ_GetExtAiValue(0, null, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtAiValue(0, nullptr, 1); }},
    {"KQ_GetExtAiValue(120, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtAiValue(120, &g_word, 1); }},
    {"KQ_GetExtAiValue(-1, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtAiValue(-1, &g_word, 1); }},
    {"KQ_GetExtAiValue(0, v, 255)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtAiValue(0, &g_word, 255); }},
    {"KQ_GetExtAiValue(0, v, 1)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return KQ_GetExtAiValue(0, &g_word, 1); }},
    {"KQ_GetExtAiValue(0, v, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_GetExtAiValue(0, &g_word, 1); }},
    {"KQ_SetExtIoBit(0, -1, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoBit(0, -1, 1, 1); }},
    {"KQ_SetExtIoBit(0, 16, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoBit(0, 16, 1, 1); }},
    {"KQ_SetExtIoBit(4, 0, 1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoBit(4, 0, 1, 1); }},
    {"KQ_SetExtIoBit(0, 0, 1, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoBit(0, 0, 1, 16); }},
    {"KQ_SetExtIoBit(0, 0, 1, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_SetExtIoBit(0, 0, 1, -1); }},
    {"KQ_SetExtIoBit(0, 0, 1, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_SetExtIoBit(0, 0, 1, 1); }},
    {"KQ_GetExtIoBit(0, 0, null, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoBit(0, 0, nullptr, 1); }},
    {"KQ_GetExtIoBit(0, 16, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoBit(0, 16, &g_word, 1); }},
    {"KQ_GetExtIoBit(0, 32767, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoBit(0, 32767, &g_word, 1); }},
    {"KQ_GetExtIoBit(-1, 0, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoBit(-1, 0, &g_word, 1); }},
    {"KQ_GetExtIoBit(0, 0, v, 32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtIoBit(0, 0, &g_word, 32767); }},
    {"KQ_GetExtIoBit(0, 0, v, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_GetExtIoBit(0, 0, &g_word, 1); }},
    {"KQ_GetExtDoValue(0, null, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValue(0, nullptr, 1); }},
    {"KQ_GetExtDoValue(4, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValue(4, &g_word, 1); }},
    {"KQ_GetExtDoValue(0, v, 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValue(0, &g_word, 16); }},
    {"KQ_GetExtDoValue(0, v, -1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValue(0, &g_word, -1); }},
    // The shadow needs no window.
    {"KQ_GetExtDoValue(0, v, 1)", State::Closed, TARSA_OK, [] { return KQ_GetExtDoValue(0, &g_word, 1); }},
    {"KQ_GetExtDoValueBit(0, 0, null, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValueBit(0, 0, nullptr, 1); }},
    {"KQ_GetExtDoValueBit(0, 16, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValueBit(0, 16, &g_word, 1); }},
    {"KQ_GetExtDoValueBit(0, -1, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValueBit(0, -1, &g_word, 1); }},
    {"KQ_GetExtDoValueBit(4, 0, v, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValueBit(4, 0, &g_word, 1); }},
    {"KQ_GetExtDoValueBit(0, 0, v, 255)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_GetExtDoValueBit(0, 0, &g_word, 255); }},
    {"KQ_GetExtDoValueBit(0, 0, v, 1)", State::NeverOpened, TARSA_OK, [] { return KQ_GetExtDoValueBit(0, 0, &g_word, 1); }},

    // ---- Station list file ----
    {"KQ_LoadExtConfig(null)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_LoadExtConfig(nullptr); }},
    {"KQ_LoadExtConfig(\"\")", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_LoadExtConfig(""); }},
    {"KQ_LoadExtConfig(missing file)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_LoadExtConfig("/nonexistent/stations.ini"); }},
    // Only a regular file is read: a directory or a device is a file that cannot be read.
    {"KQ_LoadExtConfig(\"/\")", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_LoadExtConfig("/"); }},
    {"KQ_LoadExtConfig(\"/dev/zero\")", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_LoadExtConfig("/dev/zero"); }},
    // With no window no station can be set up: the load fails before the file is read.
    {"KQ_LoadExtConfig(list)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return KQ_LoadExtConfig(g_stationList.c_str()); }},
    {"KQ_LoadExtConfig(list)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_LoadExtConfig(g_stationList.c_str()); }},
    {"KQ_LoadExtConfig(null)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return KQ_LoadExtConfig(nullptr); }},

    // ---- Module parameterisation ----
    {"CFG_WriteModuleConfig(null, 127)", State::Open, TARSA_ERR_NULL_BLOCK, [] { return CFG_WriteModuleConfig(nullptr, 127); }},
    {"CFG_WriteModuleConfig(null, 0)", State::Open, TARSA_ERR_NULL_BLOCK, [] { return CFG_WriteModuleConfig(nullptr, 0); }},
    {"CFG_WriteModuleConfig(station 16)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(16, 0, 0), 127); }},
    {"CFG_WriteModuleConfig(station 255)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(255, 0, 0), 127); }},
    {"CFG_WriteModuleConfig(station 32767)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(32767, 0, 0), 127); }},
    {"CFG_WriteModuleConfig(station 0xFFFF)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(0xFFFF, 0, 0), 127); }},
    {"CFG_WriteModuleConfig(slot 32)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(1, 32, 0), 127); }},
    {"CFG_WriteModuleConfig(slot 0xFFFF)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(1, 0xFFFF, 0), 0); }},
    {"CFG_WriteModuleConfig(paramCount 129)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModuleConfig(Descriptor(1, 0, 129), 127); }},
    {"CFG_WriteModuleConfig(station 1, 127)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_WriteModuleConfig(Descriptor(1, 0, 0), 127); }},
    {"CFG_WriteModuleConfig(station 1, 127)", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_WriteModuleConfig(Descriptor(1, 0, 0), 127); }},
    {"ScanStationConfig(-1, n, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return ScanStationConfig(-1, &g_count, g_words); }},
    {"ScanStationConfig(16, n, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return ScanStationConfig(16, &g_count, g_words); }},
    {"ScanStationConfig(255, n, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return ScanStationConfig(255, &g_count, g_words); }},
    {"ScanStationConfig(32767, n, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return ScanStationConfig(32767, &g_count, g_words); }},
    {"ScanStationConfig(1, null, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return ScanStationConfig(1, nullptr, g_words); }},
    {"ScanStationConfig(1, n, null)", State::Open, TARSA_ERR_ARGUMENT, [] { return ScanStationConfig(1, &g_count, nullptr); }},
    {"ScanStationConfig(1, n, c)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return ScanStationConfig(1, &g_count, g_words); }},
    {"ScanStationConfig(1, n, c)", State::Closed, TARSA_ERR_ACCESS, [] { return ScanStationConfig(1, &g_count, g_words); }},
    {"CFG_SetStaionConfig()", State::Closed, TARSA_OK, [] { return CFG_SetStaionConfig(); }},
    {"KQ_SetModuleType()", State::NeverOpened, TARSA_OK, [] { return KQ_SetModuleType(); }},

    // ---- Analog stations (mailbox) ----
    {"TarsaSendOpen(16, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return TarsaSendOpen(16, 0); }},
    {"TarsaSendOpen(255, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return TarsaSendOpen(255, 0); }},
    {"TarsaSendOpen(32767, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return TarsaSendOpen(32767, 0); }},
    {"TarsaSendOpen(0xFFFF, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return TarsaSendOpen(0xFFFF, 0); }},
    {"TarsaSendOpen(1, 0)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return TarsaSendOpen(1, 0); }},
    {"TarsaSendOpen(1, 0)", State::Closed, TARSA_ERR_ACCESS, [] { return TarsaSendOpen(1, 0); }},
    {"Tarsa300AnalogChannelCfg(1, 0, 0, null, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogChannelCfg(1, 0, 0, nullptr, 0); }},
    {"Tarsa300AnalogChannelCfg(1, 0, 0, null, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogChannelCfg(1, 0, 0, nullptr, 1); }},
    {"Tarsa300AnalogChannelCfg(16, 0, 0, r, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogChannelCfg(16, 0, 0, &g_channelRecord, 0); }},
    {"Tarsa300AnalogChannelCfg(255, 0, 0, r, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogChannelCfg(255, 0, 0, &g_channelRecord, 1); }},
    {"Tarsa300AnalogChannelCfg(32767, 0, 0, r, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogChannelCfg(32767, 0, 0, &g_channelRecord, 0); }},
    {"Tarsa300AnalogChannelCfg(0xFFFF, 0, 0, r, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogChannelCfg(0xFFFF, 0, 0, &g_channelRecord, 0); }},
    // Never brought up, no station is present: nothing is sent.
    {"Tarsa300AnalogChannelCfg(1, 0, 0, r, 0)", State::NeverOpened, TARSA_OK, [] { return Tarsa300AnalogChannelCfg(1, 0, 0, &g_channelRecord, 0); }},
    // After close the mailbox's window copy is gone: the write is not acknowledged.
    {"Tarsa300AnalogChannelCfg(1, 0, 0, r, 0)", State::Closed, TARSA_ERR_NOT_FOUND, [] { return Tarsa300AnalogChannelCfg(1, 0, 0, &g_channelRecord, 0); }},
    // The commit too returns at once: with no mailbox window no status read can succeed.
    {"Tarsa300AnalogChannelCfg(1, 0, 0, r, 1)", State::Closed, TARSA_ERR_NOT_FOUND, [] { return Tarsa300AnalogChannelCfg(1, 0, 0, &g_channelRecord, 1); }},
    {"KQ_Tarsa300AnalogChannelCfg(1, 0, 0, null, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_Tarsa300AnalogChannelCfg(1, 0, 0, nullptr, 0); }},
    {"KQ_Tarsa300AnalogChannelCfg(16, 0, 0, r, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_Tarsa300AnalogChannelCfg(16, 0, 0, &g_channelRecord, 0); }},
    {"KQ_Tarsa300AnalogChannelCfg(1, 0, 0, r, 1)", State::Closed, TARSA_ERR_NOT_FOUND, [] { return KQ_Tarsa300AnalogChannelCfg(1, 0, 0, &g_channelRecord, 1); }},
    {"Tarsa300AnalogSetBaudRate(-1, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogSetBaudRate(-1, 1); }},
    {"Tarsa300AnalogSetBaudRate(16, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogSetBaudRate(16, 1); }},
    {"Tarsa300AnalogSetBaudRate(255, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogSetBaudRate(255, 1); }},
    {"Tarsa300AnalogSetBaudRate(32767, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return Tarsa300AnalogSetBaudRate(32767, 1); }},
    {"Tarsa300AnalogSetBaudRate(1, 1)", State::Closed, TARSA_ERR_ACCESS, [] { return Tarsa300AnalogSetBaudRate(1, 1); }},
    {"KQ_Tarsa300AnalogSetBaudRate(16, 1)", State::Open, TARSA_ERR_ARGUMENT, [] { return KQ_Tarsa300AnalogSetBaudRate(16, 1); }},
    {"KQ_Tarsa300AnalogSetBaudRate(1, 1)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return KQ_Tarsa300AnalogSetBaudRate(1, 1); }},

    // ---- Second-generation word-register bus ----
    {"CFG_BusReset301()", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return CFG_BusReset301(); }},
    {"CFG_BusReset301()", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_BusReset301(); }},
    {"CFG_BusScan301(null, n)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_BusScan301(nullptr, &g_word); }},
    {"CFG_BusScan301(ids, null)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_BusScan301(g_words, nullptr); }},
    {"CFG_BusScan301(null, null)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_BusScan301(nullptr, nullptr); }},
    {"CFG_BusScan301(ids, n)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return CFG_BusScan301(g_words, &g_word); }},
    {"CFG_BusInitial301(null, n, a, s)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_BusInitial301(nullptr, &g_word, g_words, g_words); }},
    {"CFG_BusInitial301(ids, null, a, s)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_BusInitial301(g_words, nullptr, g_words, g_words); }},
    {"CFG_BusInitial301(ids, n, null, s)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_BusInitial301(g_words, &g_word, nullptr, g_words); }},
    {"CFG_BusInitial301(ids, n, a, null)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_BusInitial301(g_words, &g_word, g_words, nullptr); }},
    {"CFG_BusInitial301(ids, n, a, s)", State::NeverOpened, TARSA_ERR_READ_LENGTH, [] { return CFG_BusInitial301(g_words, &g_word, g_words, g_words); }},
    {"CFG_BusInitial301(ids, n, a, s)", State::Closed, TARSA_ERR_READ_LENGTH, [] { return CFG_BusInitial301(g_words, &g_word, g_words, g_words); }},
    {"CFG_ReadOnlineSlaveNum(null)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadOnlineSlaveNum(nullptr); }},
    {"CFG_ReadOnlineSlaveNum(n)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_ReadOnlineSlaveNum(&g_word); }},
    {"CFG_WriteModule301(2, null, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModule301(2, nullptr, 4); }},
    {"CFG_WriteModule301(16382, w, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModule301(16382, g_words, 4); }},
    {"CFG_WriteModule301(16384, w, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModule301(16384, g_words, 2); }},
    {"CFG_WriteModule301(65535, w, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModule301(65535, g_words, 2); }},
    {"CFG_WriteModule301(2, w, 65535)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_WriteModule301(2, g_words, 65535); }},
    {"CFG_WriteModule301(2, w, 1)", State::Open, TARSA_OK, [] { return CFG_WriteModule301(2, g_words, 1); }},
    // No word to move: nothing to refuse, a null buffer included.
    {"CFG_WriteModule301(16, null, 0)", State::Open, TARSA_OK, [] { return CFG_WriteModule301(16, nullptr, 0); }},
    {"CFG_ReadModule301(16, null, 1)", State::Open, TARSA_OK, [] { return CFG_ReadModule301(16, nullptr, 1); }},
    {"CFG_ReadModule301(16, null, 1)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_ReadModule301(16, nullptr, 1); }},
    {"CFG_WriteModule301(2, w, 4)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_WriteModule301(2, g_words, 4); }},
    {"CFG_ReadModule301(2, null, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadModule301(2, nullptr, 4); }},
    {"CFG_ReadModule301(16383, w, 2)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadModule301(16383, g_words, 2); }},
    {"CFG_ReadModule301(65534, w, 4)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadModule301(65534, g_words, 4); }},
    {"CFG_ReadModule301(16000, w, 65534)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadModule301(16000, g_words, 65534); }},
    {"CFG_ReadModule301(2, w, 4)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return CFG_ReadModule301(2, g_words, 4); }},
    {"CFG_ReadAll(null)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadAll(nullptr); }},
    {"CFG_ReadAll(w)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_ReadAll(g_words); }},
    {"CFG_Tarsa301EncoderChannelCfg(2, null)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Tarsa301EncoderChannelCfg(2, nullptr); }},
    {"CFG_Tarsa301EncoderChannelCfg(16380, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Tarsa301EncoderChannelCfg(16380, &g_encoderConfig); }},
    {"CFG_Tarsa301EncoderChannelCfg(65535, c)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Tarsa301EncoderChannelCfg(65535, &g_encoderConfig); }},
    {"CFG_Tarsa301EncoderChannelCfg(2, c)", State::Closed, TARSA_ERR_NO_WINDOW, [] { return CFG_Tarsa301EncoderChannelCfg(2, &g_encoderConfig); }},
    // A null configuration is refused as such, with or without a window.
    {"CFG_Tarsa301EncoderChannelCfg(2, null)", State::Closed, TARSA_ERR_ARGUMENT, [] { return CFG_Tarsa301EncoderChannelCfg(2, nullptr); }},
    {"CFG_Tarsa301EncoderChannelCfg(2, null)", State::NeverOpened, TARSA_ERR_ARGUMENT, [] { return CFG_Tarsa301EncoderChannelCfg(2, nullptr); }},
    {"CFG_ReadTarsa301EncoderChannel(2, null)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadTarsa301EncoderChannel(2, nullptr); }},
    {"CFG_ReadTarsa301EncoderChannel(16370, r)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadTarsa301EncoderChannel(16370, &g_encoderReadback); }},
    {"CFG_ReadTarsa301EncoderChannel(65535, r)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_ReadTarsa301EncoderChannel(65535, &g_encoderReadback); }},
    {"CFG_ReadTarsa301EncoderChannel(2, r)", State::NeverOpened, TARSA_ERR_NO_WINDOW, [] { return CFG_ReadTarsa301EncoderChannel(2, &g_encoderReadback); }},

    // ---- eHMI variant (the Open state has an eHMI window; the others have none) ----
    {"KQMT_Open_EHMI(2, 0)", State::Open, TARSA_OK, [] { return KQMT_Open_EHMI(2, 0); }},
    {"KQMT_Open_EHMI(-1, 0)", State::Closed, TARSA_OK, [] { return KQMT_Open_EHMI(-1, 0); }},
    {"KQMT_Open_EHMI(1, 0)", State::NoCard, TARSA_ERR_BRINGUP, [] { return KQMT_Open_EHMI(1, 0); }},
    {"KQMT_Open_EHMI(1, 0)", State::NeverOpened, TARSA_ERR_BRINGUP, [] { return KQMT_Open_EHMI(1, 0); }},
    {"CFG_BusInitial_eHMI()", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_BusInitial_eHMI(); }},
    {"CFG_BusInitial_eHMI()", State::Closed, TARSA_ERR_ACCESS, [] { return CFG_BusInitial_eHMI(); }},
    {"CFG_Confige_eHMI(-1, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_eHMI(-1, 8, 8, 0); }},
    {"CFG_Confige_eHMI(16, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_eHMI(16, 8, 8, 0); }},
    {"CFG_Confige_eHMI(255, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_eHMI(255, 8, 8, 0); }},
    {"CFG_Confige_eHMI(32767, 8, 8, 0)", State::Open, TARSA_ERR_ARGUMENT, [] { return CFG_Confige_eHMI(32767, 8, 8, 0); }},
    {"CFG_Confige_eHMI(1, 8, 8, 0)", State::NeverOpened, TARSA_ERR_ACCESS, [] { return CFG_Confige_eHMI(1, 8, 8, 0); }},
};
// clang-format on

class BadInputTest : public SimCardTest, public ::testing::WithParamInterface<Row> {
  protected:
    void Enter(State state) {
        if (state == State::NoCard) {
            platform::test::PlugCard(0, 0);
            return;
        }
        if (state == State::NeverOpened) return;
        OpenAndBringUp();
        ASSERT_EQ(CFG_ConfigStart(), TARSA_OK);
        ASSERT_EQ(CFG_Confige_HMI(1, 8, 8, 0), TARSA_OK);
        ASSERT_EQ(CFG_Confige_HMI(2, 4, 4, 0), TARSA_OK);
        ASSERT_EQ(CFG_AllConfigFinish(0), TARSA_OK);
        // The eHMI window has no close of its own: only the open state gets one.
        if (state == State::Closed) {
            ASSERT_EQ(KQ_CloseExtMdl(), TARSA_OK);
        } else {
            ASSERT_EQ(KQMT_Open_EHMI(TARSA_OPEN_CALLER_WINDOW, card.ehmi().base()), TARSA_OK);
        }
    }
};

TEST_P(BadInputTest, GivesItsCodeWritesNothingAndTakesItsTime) {
    const Row& row = GetParam();
    SCOPED_TRACE(std::string(row.call) + ", " + Name(row.state));
    if (g_stationList.empty()) {
        g_stationList = ::testing::TempDir() + "tarsa_bad_input_stations.ini";
        std::FILE* f = std::fopen(g_stationList.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs(
            "[TotalStations]\nTotalNumbers = 1\n[station0]\nstationNum = 1\n"
            "inputLength = 4\noutputLength = 4\n",
            f);
        std::fclose(f);
    }
    Enter(row.state);
    if (HasFatalFailure()) return;
    log().Clear();
    WindowBoundsCheck bounds(card.base(), layout::kWindowSize);
    bounds.AlsoAllowWindow(card.ehmi().base(), layout::kWindowSize);
    const uint64_t before = Now();

    EXPECT_EQ(row.run(), row.expected);

    EXPECT_LE(Now() - before, row.boundMs) << "virtual ms spent";
    EXPECT_TRUE(log().Writes().empty())
        << log().Writes().size() << " writes, the first at " << log().Writes().front().offset;
    EXPECT_TRUE(bounds.strays().empty()) << "access at offset " << bounds.strays().front().offset;
    // With no window there is nothing the library may touch at all.
    if (row.state != State::Open) {
        EXPECT_TRUE(log().entries().empty());
    }
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.call; *c && *c != '('; ++c) name += *c;
    return name;
}

INSTANTIATE_TEST_SUITE_P(EveryExport, BadInputTest, ::testing::ValuesIn(kRows), RowName);

}  // namespace
}  // namespace tarsa::test
