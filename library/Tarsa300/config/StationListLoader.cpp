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

struct CarriedLengths {
    int16_t input;
    int16_t output;
};

ValueRead ReadKind(CardState& card, const char* path, const char* section, StationKind& kind) {
    const char* text = nullptr;
    if (IniReadString(card, path, section, "stationType", &text) != TARSA_OK)
        return ValueRead::Missing;
    if (std::strcmp(text, "HMI") == 0 || std::strcmp(text, "generalIO") == 0) {
        kind = StationKind::General;
        return ValueRead::Read;
    }
    if (std::strcmp(text, "analogModule") == 0) {
        kind = StationKind::Analog;
        return ValueRead::Read;
    }
    return ValueRead::Unusable;
}

ValueRead ReadBaudCode(CardState& card, const char* path, const char* section, uint8_t& baudCode) {
    static constexpr const char* kNames[] = {"0.5M", "1M", "1.5M", "2M"};
    const char* text = nullptr;
    if (IniReadString(card, path, section, "baudrate", &text) != TARSA_OK)
        return ValueRead::Missing;
    for (uint8_t code = 0; code < 4; ++code) {
        if (std::strcmp(text, kNames[code]) == 0) {
            baudCode = code;
            return ValueRead::Read;
        }
    }
    return ValueRead::Unusable;
}

// An empty value would read as 0 and put the section on station 0: not a number here.
ValueRead ReadStationNumber(CardState& card, const char* path, const char* section,
                            int32_t& number) {
    const char* text = nullptr;
    if (IniReadString(card, path, section, "stationNum", &text) != TARSA_OK)
        return ValueRead::Missing;
    if (text[0] == '\0' || !IniTextToInt(text, number)) return ValueRead::Unusable;
    return ValueRead::Read;
}

// IniReadInt's reading, telling a missing key from an unusable value.
ValueRead ReadInt(CardState& card, const char* path, const char* section, const char* key,
                  int32_t defaultValue, int32_t& value) {
    value = defaultValue;
    const char* text = nullptr;
    if (IniReadString(card, path, section, key, &text) != TARSA_OK) return ValueRead::Missing;
    int32_t number = 0;
    if (!IniTextToInt(text, number)) return ValueRead::Unusable;
    value = number;
    return ValueRead::Read;
}

// A section of a known type always reads its lengths and passes them on as the carried
// lengths, also when it names no usable station number or baud rate and so configures
// nothing. A section of unknown or missing type reads nothing and carries nothing.
void ReadSection(CardState& card, const char* path, const char* section, CarriedLengths& carried,
                 ListedSection& out) {
    out.number = ReadStationNumber(card, path, section, out.stationNumber);
    out.record.station = static_cast<uint8_t>(out.stationNumber);
    out.kind = ReadKind(card, path, section, out.record.kind);
    if (out.kind != ValueRead::Read) return;
    out.baud = ReadBaudCode(card, path, section, out.record.baudCode);
    const bool general = out.record.kind == StationKind::General;
    int32_t input = 0;
    int32_t output = 0;
    out.input = ReadInt(card, path, section, "inputLength", general ? carried.input : 0, input);
    out.output = ReadInt(card, path, section, "outputLength", general ? carried.output : 0, output);
    out.record.inputLength = static_cast<int16_t>(input);
    out.record.outputLength = static_cast<int16_t>(output);
    carried = {out.record.inputLength, out.record.outputLength};
    out.configured = out.number == ValueRead::Read && out.baud == ValueRead::Read;
}

void ReadSections(CardState& card, const char* path, StationListContents& contents) {
    int32_t total = 0;
    contents.totalRead = ReadInt(card, path, "TotalStations", "TotalNumbers", 0, total);
    contents.total = static_cast<int16_t>(total);
    const int32_t count =
        contents.total < int16_t{kMaxListedStations} ? contents.total : kMaxListedStations;
    contents.sectionCount = count > 0 ? static_cast<uint32_t>(count) : 0;
    CarriedLengths carried{0, 0};
    for (uint32_t i = 0; i < contents.sectionCount; ++i) {
        char section[16];
        std::snprintf(section, sizeof(section), "station%d", static_cast<int>(i));
        ReadSection(card, path, section, carried, contents.sections[i]);
    }
}

}  // namespace

bool ReadStationList(CardState& card, const char* path, StationListContents& contents) {
    contents = StationListContents{};
    if (path == nullptr) return false;
    // Held open while the lookups run; each lookup opens the file again on its own.
    const char* lookupPath = path;
    std::FILE* handle = OpenRegularFile(path);
    if (handle == nullptr) {
        // A path that carries one stray last character is retried without it.
        const size_t length = strnlen(path, kMaxListPathLength + 1);
        if (length > kMaxListPathLength || length == 0) return false;
        std::memcpy(contents.path, path, length - 1);
        handle = OpenRegularFile(contents.path);
        if (handle == nullptr) {
            contents.path[0] = '\0';
            return false;
        }
        lookupPath = contents.path;
    } else {
        // For the report; the lookups read the path as given, however long.
        std::snprintf(contents.path, sizeof(contents.path), "%s", path);
    }
    contents.read = true;
    ReadSections(card, lookupPath, contents);
    std::fclose(handle);
    return true;
}

void ApplyStationList(CardState& card, const StationListContents& contents) {
    for (uint32_t i = 0; i < contents.sectionCount; ++i) {
        const ListedSection& section = contents.sections[i];
        if (!section.configured) continue;
        const StationListRecord& record = section.record;
        // Baud code in bits 1-2 of the control byte; the result is not reported.
        bus::ConfigureStation(card, record.station, record.inputLength, record.outputLength,
                              static_cast<int16_t>(static_cast<uint8_t>(record.baudCode * 2)));
    }
}

int16_t LoadExtConfig(CardState& card, const char* path, StationListContents* contentsOut) {
    // With no window no station can be configured, and the finish would still give 0:
    // the load fails before the file is read, and leaves the setup as it was.
    if (card.windowBases.device == 0) return TARSA_ERR_NO_WINDOW;
    StationListContents local;
    StationListContents& contents = contentsOut != nullptr ? *contentsOut : local;
    bus::ConfigStart(card);
    const bool read = ReadStationList(card, path, contents);
    ApplyStationList(card, contents);
    io::ClearOutputShadow(card);
    const int16_t result = bus::FinishConfiguration(card, 0, false);
    // A file that was never read is not a successful load.
    return read ? result : int16_t{TARSA_ERR_ARGUMENT};
}

}  // namespace tarsa::config
