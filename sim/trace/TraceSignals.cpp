#include "TraceSignals.h"

#include <cstdio>

#include "WindowLayout.h"

namespace tarsa::trace {

namespace {

using namespace tarsa::layout;

struct NamedByte {
    const char* name;
    uint32_t offset;  // station-relative in a station area, else window offset
    uint8_t width;
};

// A station's bytes as the bring-up, station setup, process I/O, the download
// handshake and the alarm clear use them.
constexpr NamedByte kStationBytes[] = {
    {"input_word0", station::kInputData + 0, 2},
    {"input_word1", station::kInputData + 2, 2},
    {"input_word2", station::kInputData + 4, 2},
    {"input_word3", station::kInputData + 6, 2},
    {"response_status", station::kResponseStatus, 1},
    {"sequence_echo", station::kSequenceEcho, 1},
    {"error_code", station::kErrorCode, 1},
    {"error_flag", station::kErrorFlag, 1},
    {"download_status", station::kDownloadStatus, 1},
    {"flag", station::kStationFlag, 1},
    {"output_word0", station::kOutputData + 0, 2},
    {"output_word1", station::kOutputData + 2, 2},
    {"output_word2", station::kOutputData + 4, 2},
    {"output_word3", station::kOutputData + 6, 2},
    {"dl_control", station::kDownloadControl, 1},
    {"dl_sequence", station::kDownloadSequence, 1},
    {"dl_handshake", station::kDownloadHandshake, 1},
    {"dl_command", station::kDownloadCommand, 1},
    {"cpu_control", station::kCpuControl, 1},
    {"alarm_aux", station::kAlarmAux, 1},
    {"control", station::kControl, 1},
    {"output_length", station::kOutputLength, 1},
    {"input_length", station::kInputLength, 1},
};

// The analog mailbox lays its frames over the download bytes: the request from 496, the
// response from 240, each a header, the address high and low bytes, up to 8 data bytes
// and the checksum right after the last of them.
constexpr NamedByte kMailboxBytes[] = {
    {"request_header", mailbox::kRequestHeader, 1},
    {"request_address_high", mailbox::kRequestAddressHigh, 1},
    {"request_address_low", mailbox::kRequestAddressLow, 1},
    {"response_header", mailbox::kResponseHeader, 1},
    {"response_address_high", mailbox::kResponseAddressHigh, 1},
    {"response_address_low", mailbox::kResponseAddressLow, 1},
};
constexpr uint32_t kMailboxDataBytes = mailbox::kMaxData + 1;  // the checksum included

constexpr NamedByte kCardRegisters[] = {
    {"ready", kCardReady, 1},
    {"handshake", kHandshake, 1},
    {"output_update", kOutputUpdate, 1},
};

std::string Format(const char* fmt, uint32_t value) {
    char text[32];
    std::snprintf(text, sizeof text, fmt, value);
    return text;
}

void AddFirstGeneration(std::vector<TraceSignal>& out, bool all) {
    std::vector<bool> named(kWindowSize, false);
    auto add = [&](std::string scope, std::string name, uint32_t offset, uint8_t width) {
        for (uint32_t i = 0; i < width; ++i) named[offset + i] = true;
        out.push_back({std::move(scope), std::move(name), offset, width});
    };
    for (const auto& r : kCardRegisters) add("card", r.name, r.offset, r.width);
    for (uint32_t s = 0; s < kStationCount; ++s) {
        const std::string scope = Format("st%02u", s);
        const uint32_t base = StationBase(s);
        for (const auto& b : kStationBytes) add(scope, b.name, base + b.offset, b.width);
        for (const auto& b : kMailboxBytes) add(scope + ".mailbox", b.name, base + b.offset, 1);
        for (uint32_t i = 0; i < kMailboxDataBytes; ++i)
            add(scope + ".mailbox", Format("request_data%u", i), base + mailbox::kRequestData + i,
                1);
        for (uint32_t i = 0; i < kMailboxDataBytes; ++i)
            add(scope + ".mailbox", Format("response_data%u", i), base + mailbox::kResponseData + i,
                1);
    }
    if (!all) return;
    for (uint32_t s = 0; s < kStationCount; ++s) {
        const std::string scope = Format("st%02u.unnamed", s);
        for (uint32_t b = 0; b < kStationAreaSize; ++b)
            if (!named[StationBase(s) + b])
                add(scope, Format("byte%03u", b), StationBase(s) + b, 1);
    }
    for (uint32_t at = kStationCount * kStationAreaSize; at < kWindowSize; ++at)
        if (!named[at]) add("window", Format("byte_%04X", at), at, 1);
}

void AddWordRegisterBus(std::vector<TraceSignal>& out, bool all) {
    std::vector<bool> named(kWindowSize, false);
    auto add = [&](std::string name, uint32_t offset) {
        named[offset] = named[offset + 1] = true;
        out.push_back({"bus301", std::move(name), offset, 2});
    };
    for (uint32_t i = 0; i < bus301::kModuleIdCount; ++i)
        add(Format("module_id%02u", i), bus301::kModuleIdRegisters + 2 * i);
    add("module_count", bus301::kModuleCount);
    add("run", bus301::kRun);
    // Beyond the ID registers the module blocks go on (header and data words); the
    // bus reset clears them up to kResetLast.
    for (uint32_t at = bus301::kResetFirst; at <= bus301::kResetLast; at += 2)
        if (!named[at]) add(Format("word_%03X", at), at);
    if (!all) return;
    for (uint32_t at = 0; at < kWindowSize; at += 2)
        if (!named[at]) out.push_back({"bus301.unnamed", Format("word_%04X", at), at, 2});
}

}  // namespace

std::vector<TraceSignal> BuildTraceSignals(const TraceSignalOptions& options) {
    std::vector<TraceSignal> out;
    if (options.layout == TraceLayout::FirstGeneration)
        AddFirstGeneration(out, options.all);
    else
        AddWordRegisterBus(out, options.all);
    return out;
}

}  // namespace tarsa::trace
