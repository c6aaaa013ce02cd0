/*
 * Translates library result codes into a name and an explanation from one constant table.
 * ResultName and ResultMeaning both search it through Find and fall back to a fixed kind of text
 * for a code it lacks, so they accept any integer and never fail.
 */
#include "ResultCodes.h"

#include "Tarsa300.h"

namespace tarsa::tool {

// The table is built on the first call and stays unchanged, so references to it and pointers to
// its entries remain valid. For the station codes written as plain numbers, the name's offset is
// the code minus 11: 15 is TARSA_ERR_STATION_FIRST + 4. Error bytes do not rise with the codes (26
// stands for 0x10, 27 for 0x84), so the pairs have to be listed and cannot be calculated.
const std::vector<ResultCode>& AllResultCodes() {
    // The station's download error byte (242) maps onto 11..27; the byte values
    // are part of the meaning, since that is what a commissioning engineer looks up
    // in the station's manual. Tarsa300.h names only the ends of that range and 16:
    // the codes between are named by their place from TARSA_ERR_STATION_FIRST.
    static const std::vector<ResultCode> codes = {
        {TARSA_OK, "TARSA_OK", "success"},
        {TARSA_ERR_ACCESS, "TARSA_ERR_ACCESS",
         "a window access failed (typically no window mapped); a mailbox read got no valid "
         "answer"},
        {TARSA_ERR_MAILBOX_WRITE, "TARSA_ERR_MAILBOX_WRITE", "a mailbox write got no valid answer"},
        {TARSA_ERR_WRITE_LENGTH, "TARSA_ERR_WRITE_LENGTH", "a window write of length 0"},
        {TARSA_ERR_READ_LENGTH, "TARSA_ERR_READ_LENGTH",
         "a window read of length 0; the word-register bus reports another module count than "
         "the scan found"},
        {TARSA_ERR_NO_WINDOW, "TARSA_ERR_NO_WINDOW", "no window mapped; no card found at open"},
        {TARSA_ERR_NOT_FOUND, "TARSA_ERR_NOT_FOUND",
         "three analog readings all differ; no builder for the module type code; an analog "
         "channel write or commit not acknowledged"},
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
        {11, "TARSA_ERR_STATION_FIRST",
         "the station reports a download error (error byte not listed)"},
        {12, "TARSA_ERR_STATION_FIRST + 1", "the station reports download error byte 0x01"},
        {13, "TARSA_ERR_STATION_FIRST + 2", "the station reports download error byte 0x02"},
        {15, "TARSA_ERR_STATION_FIRST + 4", "the station reports download error byte 0x04"},
        {TARSA_ERR_STATION_REFUSED, "TARSA_ERR_STATION_REFUSED",
         "the station refuses a download (download status 2)"},
        {17, "TARSA_ERR_STATION_FIRST + 6", "the station reports download error byte 0x08"},
        {19, "TARSA_ERR_STATION_FIRST + 8", "the station reports download error byte 0x20"},
        {20, "TARSA_ERR_STATION_FIRST + 9", "the station reports download error byte 0x40"},
        {21, "TARSA_ERR_STATION_FIRST + 10", "the station reports download error byte 0x80"},
        {22, "TARSA_ERR_STATION_FIRST + 11", "the station reports download error byte 0x81"},
        {24, "TARSA_ERR_STATION_FIRST + 13", "the station reports download error byte 0x82"},
        {25, "TARSA_ERR_STATION_FIRST + 14", "the station reports download error byte 0x83"},
        {26, "TARSA_ERR_STATION_FIRST + 15", "the station reports download error byte 0x10"},
        {27, "TARSA_ERR_STATION_LAST", "the station reports download error byte 0x84"},
        {TARSA_ERR_FLAG_NOT_CLEAR, "TARSA_ERR_FLAG_NOT_CLEAR",
         "the station flag byte did not clear when a download was opened"},
        {TARSA_ERR_BRINGUP, "TARSA_ERR_BRINGUP", "open failed because the bus bring-up failed"},
    };
    // Codes 14, 18 and 23 have no entry although they lie between the station codes;
    // ResultName(14) therefore gives "unknown result code 14".
    return codes;
}

namespace {

// Returns the first entry with the code, so a duplicate further down would never be seen. The
// address is that of the table's element, hence the loop by reference; null means not listed.
const ResultCode* Find(int code) {
    for (const auto& entry : AllResultCodes())
        if (entry.code == code) return &entry;
    return nullptr;
}

}  // namespace

// The number is kept in the fallback text, so an unlisted code can still be identified from the
// output.
std::string ResultName(int code) {
    const ResultCode* entry = Find(code);
    return entry ? entry->name : "unknown result code " + std::to_string(code);
}

// Unlike the name, the fallback here leaves the number out; show it beside ResultName or the code
// where the value matters.
std::string ResultMeaning(int code) {
    const ResultCode* entry = Find(code);
    return entry ? entry->meaning : "not a code of this library";
}

}  // namespace tarsa::tool
