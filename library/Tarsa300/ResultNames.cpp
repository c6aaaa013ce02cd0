// The result codes in words: the one table of their names and meanings, behind
// tarsa300_result_name, tarsa300_result_text and the C++ result_category(). The
// station's download errors are worded from the station error table itself.
#include <array>
#include <cstddef>
#include <iterator>
#include <string_view>

#include "Tarsa300.h"
#include "download/StationErrors.h"

namespace {

using tarsa::download::kStationErrors;

// One row per result code. The name and text point to string literals, so callers may keep the
// pointers they are given.
struct ResultWords {
    int16_t code;
    const char* name;
    const char* text;  // null: a code of the station error table, worded from its error byte
};

// Lookup goes by code, so row order is free. A null text is allowed only for a code that
// kStationErrors lists; 11 and 16 are not among those and carry their own words.
constexpr ResultWords kResults[] = {
    {TARSA_OK, "TARSA_OK", "success"},
    {TARSA_ERR_ACCESS, "TARSA_ERR_ACCESS",
     "a window access failed (typically no window mapped); a mailbox read got no valid answer"},
    {TARSA_ERR_MAILBOX_WRITE, "TARSA_ERR_MAILBOX_WRITE", "a mailbox write got no valid answer"},
    {TARSA_ERR_WRITE_LENGTH, "TARSA_ERR_WRITE_LENGTH", "a window write of length 0"},
    {TARSA_ERR_READ_LENGTH, "TARSA_ERR_READ_LENGTH",
     "a window read of length 0; the word-register bus reports another module count than the "
     "scan found"},
    {TARSA_ERR_NO_WINDOW, "TARSA_ERR_NO_WINDOW", "no window mapped; no card found at open"},
    {TARSA_ERR_NOT_FOUND, "TARSA_ERR_NOT_FOUND",
     "three analog readings all differ; no builder for the module type code; an analog channel "
     "write or commit not acknowledged"},
    {TARSA_ERR_NULL_BLOCK, "TARSA_ERR_NULL_BLOCK", "null module descriptor or parameter block"},
    {TARSA_ERR_TOGGLE_STATION, "TARSA_ERR_TOGGLE_STATION",
     "a station number of 16 or above given to the mailbox toggle"},
    {TARSA_ERR_BYTE_SUM, "TARSA_ERR_BYTE_SUM",
     "the modules of a download need more than 240 input or output bytes"},
    {TARSA_ERR_ARGUMENT, "TARSA_ERR_ARGUMENT",
     "an argument out of range or null; a module parameter outside the builder's table; a "
     "station list file that cannot be read"},
    {TARSA_ERR_TIMEOUT, "TARSA_ERR_TIMEOUT",
     "time-out: the card never ready at bring-up; a block not acknowledged, a download not "
     "accepted or a module list not answered"},
    {TARSA_ERR_STATION_11, "TARSA_ERR_STATION_11",
     "the station reports a download error whose error byte has no code of its own"},
    {TARSA_ERR_STATION_12, "TARSA_ERR_STATION_12", nullptr},
    {TARSA_ERR_STATION_13, "TARSA_ERR_STATION_13", nullptr},
    {TARSA_ERR_STATION_15, "TARSA_ERR_STATION_15", nullptr},
    {TARSA_ERR_STATION_REFUSED, "TARSA_ERR_STATION_REFUSED",
     "the station refuses a download (download status 2)"},
    {TARSA_ERR_STATION_17, "TARSA_ERR_STATION_17", nullptr},
    {TARSA_ERR_STATION_19, "TARSA_ERR_STATION_19", nullptr},
    {TARSA_ERR_STATION_20, "TARSA_ERR_STATION_20", nullptr},
    {TARSA_ERR_STATION_21, "TARSA_ERR_STATION_21", nullptr},
    {TARSA_ERR_STATION_22, "TARSA_ERR_STATION_22", nullptr},
    {TARSA_ERR_STATION_24, "TARSA_ERR_STATION_24", nullptr},
    {TARSA_ERR_STATION_25, "TARSA_ERR_STATION_25", nullptr},
    {TARSA_ERR_STATION_26, "TARSA_ERR_STATION_26", nullptr},
    {TARSA_ERR_STATION_27, "TARSA_ERR_STATION_27", nullptr},
    {TARSA_ERR_FLAG_NOT_CLEAR, "TARSA_ERR_FLAG_NOT_CLEAR",
     "the station flag byte did not clear when a download was opened"},
    {TARSA_ERR_BRINGUP, "TARSA_ERR_BRINGUP", "open failed because the bus bring-up failed"},
    {TARSA_ERR_CARD_HELD, "TARSA_ERR_CARD_HELD", "the card is held by another program"},
    {TARSA_ERR_READ_ONLY, "TARSA_ERR_READ_ONLY", "a write on a card opened read-only"},
};

constexpr const char* kNotAResult = "not a result code of the Tarsa300 library";

// "the station reports download error byte 0x01", one text per row of the station error
// table, laid out when the library is compiled.
constexpr std::string_view kStationPrefix = "the station reports download error byte 0x";
// Room for the prefix, two hex digits and the terminator: the prefix is 42 characters, so 45
// bytes. The size of a string_view does not count a terminator.
struct StationText {
    char text[kStationPrefix.size() + 3];
};

// Entry i belongs to row i of kStationErrors; tarsa300_result_text relies on the two sharing an
// index.
constexpr std::array<StationText, std::size(kStationErrors)> MakeStationTexts() {
    constexpr char kHex[] = "0123456789ABCDEF";
    std::array<StationText, std::size(kStationErrors)> texts{};
    for (size_t i = 0; i < texts.size(); ++i) {
        char* t = texts[i].text;
        for (size_t j = 0; j < kStationPrefix.size(); ++j) t[j] = kStationPrefix[j];
        // High four bits first, then the low four: a byte 0x1A would give '1' and then 'A'.
        t[kStationPrefix.size()] = kHex[kStationErrors[i].errorByte >> 4];
        t[kStationPrefix.size() + 1] = kHex[kStationErrors[i].errorByte & 0x0F];
        // The text is handed out as a plain C string, so it must end in a zero.
        t[kStationPrefix.size() + 2] = '\0';
    }
    return texts;
}
// Static storage, so a pointer into it stays valid after tarsa300_result_text returns.
constexpr auto kStationTexts = MakeStationTexts();

// Takes an int and compares without narrowing: 65546 finds nothing, where a cut to 16 bits would
// turn it into 10. Being constexpr, it also serves the compile-time check below.
constexpr const ResultWords* FindResult(int code) {
    for (const ResultWords& row : kResults)
        if (row.code == code) return &row;
    return nullptr;
}

// Each code once; the rows without a text of their own are exactly the station error
// table's codes, so that every one of those is worded.
constexpr bool TableIsComplete() {
    // FindResult stops at the first match, so a second row with the same code could never be
    // reached.
    for (size_t i = 0; i < std::size(kResults); ++i)
        for (size_t j = i + 1; j < std::size(kResults); ++j)
            if (kResults[i].code == kResults[j].code) return false;
    size_t untexted = 0;
    for (const ResultWords& row : kResults)
        if (row.text == nullptr) ++untexted;
    // Each station result needs a row here, and that row must have no text, or its error byte
    // would never be named.
    for (const auto& station : kStationErrors) {
        const ResultWords* row = FindResult(station.result);
        if (row == nullptr || row->text != nullptr) return false;
    }
    // The loop above proves one direction; equal counts prove the other, given distinct station
    // results. Here 12 rows have no text, so the station table must have 12 rows as well.
    return untexted == std::size(kStationErrors);
}
// A code added to or removed from only one of the two tables stops the build here.
static_assert(TableIsComplete(), "one row per code; the station codes worded from their table");

}  // namespace

extern "C" {

TARSA300_API const char* tarsa300_result_name(int result) {
    const ResultWords* row = FindResult(result);
    return row ? row->name : nullptr;
}

// Tries the row's own text first, then the station text: 10 is answered from kResults, 12 from
// kStationTexts. A value without a row, such as 14, gets the fallback phrase.
TARSA300_API const char* tarsa300_result_text(int result) {
    const ResultWords* row = FindResult(result);
    if (row == nullptr) return kNotAResult;
    if (row->text != nullptr) return row->text;
    for (size_t i = 0; i < std::size(kStationErrors); ++i)
        if (kStationErrors[i].result == result) return kStationTexts[i].text;
    // Keeps the result non-null on this path too, which callers may print without a check.
    return kNotAResult;
}

}  // extern "C"
