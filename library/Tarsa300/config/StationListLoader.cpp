// Station list loader and the whole load from a file. A station section is configured only when
// it names its station number, a known station type and, for every type, a known baud
// rate; a general station without length keys takes the lengths of the last section of
// a known type before it, configured or not.
#include "config/StationListLoader.h"

#include <cstdio>
#include <cstring>

#include "Tarsa300.h"
#include "bus/StationSetup.h"
#include "config/IniReader.h"
#include "io/ProcessIo.h"

namespace tarsa::config {

namespace {

constexpr uint32_t kPathCopySize = 1024;

struct CarriedLengths {
    int16_t input;
    int16_t output;
};

bool ReadKind(CardState& card, const char* path, const char* section, StationKind& kind) {
    const char* text = nullptr;
    if (IniReadString(card, path, section, "stationType", &text) != TARSA_OK) return false;
    if (std::strcmp(text, "HMI") == 0 || std::strcmp(text, "generalIO") == 0) {
        kind = StationKind::General;
        return true;
    }
    if (std::strcmp(text, "analogModule") == 0) {
        kind = StationKind::Analog;
        return true;
    }
    return false;
}

bool ReadBaudCode(CardState& card, const char* path, const char* section, uint8_t& baudCode) {
    static constexpr const char* kNames[] = {"0.5M", "1M", "1.5M", "2M"};
    const char* text = nullptr;
    if (IniReadString(card, path, section, "baudrate", &text) != TARSA_OK) return false;
    for (uint8_t code = 0; code < 4; ++code) {
        if (std::strcmp(text, kNames[code]) == 0) {
            baudCode = code;
            return true;
        }
    }
    return false;
}

// An empty value would read as 0 and put the section on station 0: not a number here.
bool ReadStationNumber(CardState& card, const char* path, const char* section, uint8_t& station) {
    const char* text = nullptr;
    if (IniReadString(card, path, section, "stationNum", &text) != TARSA_OK) return false;
    int32_t number = 0;
    if (text[0] == '\0' || !IniTextToInt(text, number)) return false;
    station = static_cast<uint8_t>(number);
    return true;
}

// A section of a known type always reads its lengths and passes them on as the carried
// lengths, also when it names no usable station number or baud rate and so configures
// nothing. A section of unknown or missing type reads nothing and carries nothing.
bool ReadStation(CardState& card, const char* path, const char* section, CarriedLengths& carried,
                 StationListRecord& record) {
    const bool numbered = ReadStationNumber(card, path, section, record.station);
    if (!ReadKind(card, path, section, record.kind)) return false;
    const bool baudKnown = ReadBaudCode(card, path, section, record.baudCode);
    const bool general = record.kind == StationKind::General;
    record.inputLength = static_cast<int16_t>(
        IniReadInt(card, path, section, "inputLength", general ? carried.input : 0));
    record.outputLength = static_cast<int16_t>(
        IniReadInt(card, path, section, "outputLength", general ? carried.output : 0));
    carried = {record.inputLength, record.outputLength};
    return numbered && baudKnown;
}

void ConfigureListedStations(CardState& card, const char* path) {
    const int16_t total =
        static_cast<int16_t>(IniReadInt(card, path, "TotalStations", "TotalNumbers", 0));
    const int32_t count = total < int16_t{kMaxListedStations} ? total : kMaxListedStations;
    CarriedLengths carried{0, 0};
    for (int32_t i = 0; i < count; ++i) {
        char section[16];
        std::snprintf(section, sizeof(section), "station%d", static_cast<int>(i));
        StationListRecord record{};
        if (!ReadStation(card, path, section, carried, record)) continue;
        // Baud code in bits 1-2 of the control byte; the result is not reported.
        bus::ConfigureStation(card, record.station, record.inputLength, record.outputLength,
                              static_cast<int16_t>(static_cast<uint8_t>(record.baudCode * 2)));
    }
}

}  // namespace

bool LoadStationList(CardState& card, const char* path) {
    if (path == nullptr) return false;
    // Held open while the lookups run; each lookup opens the file again on its own.
    std::FILE* handle = OpenRegularFile(path);
    char shortened[kPathCopySize] = {};
    if (handle == nullptr) {
        // A path that carries one stray last character is retried without it.
        const size_t length = strnlen(path, kMaxListPathLength + 1);
        if (length > kMaxListPathLength || length == 0) return false;
        std::memcpy(shortened, path, length - 1);
        handle = OpenRegularFile(shortened);
        if (handle == nullptr) return false;
        path = shortened;
    }
    ConfigureListedStations(card, path);
    std::fclose(handle);
    return true;
}

int16_t LoadExtConfig(CardState& card, const char* path) {
    // With no window no station can be configured, and the finish would still give 0:
    // the load fails before the file is read, and leaves the setup as it was.
    if (card.windowBases.device == 0) return TARSA_ERR_NO_WINDOW;
    bus::ConfigStart(card);
    const bool read = LoadStationList(card, path);
    io::ClearOutputShadow(card);
    const int16_t result = bus::FinishConfiguration(card, 0, false);
    // A file that was never read is not a successful load.
    return read ? result : int16_t{TARSA_ERR_ARGUMENT};
}

}  // namespace tarsa::config
