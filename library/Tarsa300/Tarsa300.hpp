// Tarsa300.hpp: the C++ interface of the Tarsa300 library, in the same shared library
// as the C functions of Tarsa300.h (included here, and usable beside it). C++17 or
// later, with exceptions.
//
// Error rule, for every function of this interface: a function that fails throws
// std::system_error whose code() is in tarsa300::result_category(), with code().value()
// the library's result code (TARSA_* in Tarsa300.h; compare it with tarsa300::errc).
// No function here returns a result code for its own failure. Where a function reports
// what the card or a builder answered (ModuleBlock::result), that answer is data, not a
// failure, and nothing is thrown for it. A function that returns a list or a string may
// also throw std::bad_alloc. The C functions throw nothing.
//
// Contents:
//   Result codes in words   result_category(), make_error_code(), errc
//                           (and in C: tarsa300_result_name, tarsa300_result_text)
//   Module parameter blocks describe_block(), ModuleBlock, BlockField, FieldForm
#ifndef TARSA300_HPP
#define TARSA300_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <system_error>
#include <type_traits>
#include <vector>

#include "Tarsa300.h"

namespace tarsa300 {

// ---- Result codes in words ----

// The category of the library's result codes: name() is "tarsa300", message(code) what
// the code means (tarsa300_result_text). One object for the whole program.
TARSA300_API const std::error_category& result_category() noexcept;

// Every result code but TARSA_OK, by name: errc::timeout is TARSA_ERR_TIMEOUT.
enum class errc : int {
    access = TARSA_ERR_ACCESS,
    mailbox_write = TARSA_ERR_MAILBOX_WRITE,
    write_length = TARSA_ERR_WRITE_LENGTH,
    read_length = TARSA_ERR_READ_LENGTH,
    no_window = TARSA_ERR_NO_WINDOW,
    not_found = TARSA_ERR_NOT_FOUND,
    null_block = TARSA_ERR_NULL_BLOCK,
    toggle_station = TARSA_ERR_TOGGLE_STATION,
    byte_sum = TARSA_ERR_BYTE_SUM,
    argument = TARSA_ERR_ARGUMENT,
    timeout = TARSA_ERR_TIMEOUT,
    station_11 = TARSA_ERR_STATION_11,
    station_12 = TARSA_ERR_STATION_12,
    station_13 = TARSA_ERR_STATION_13,
    station_15 = TARSA_ERR_STATION_15,
    station_refused = TARSA_ERR_STATION_REFUSED,
    station_17 = TARSA_ERR_STATION_17,
    station_19 = TARSA_ERR_STATION_19,
    station_20 = TARSA_ERR_STATION_20,
    station_21 = TARSA_ERR_STATION_21,
    station_22 = TARSA_ERR_STATION_22,
    station_24 = TARSA_ERR_STATION_24,
    station_25 = TARSA_ERR_STATION_25,
    station_26 = TARSA_ERR_STATION_26,
    station_27 = TARSA_ERR_STATION_27,
    flag_not_clear = TARSA_ERR_FLAG_NOT_CLEAR,
    bringup = TARSA_ERR_BRINGUP,
    card_held = TARSA_ERR_CARD_HELD,
    read_only = TARSA_ERR_READ_ONLY,
};

// A result code as a std::error_code of result_category(); 0 (TARSA_OK) is no error.
inline std::error_code make_error_code(int result) noexcept {
    return {result, result_category()};
}
inline std::error_code make_error_code(errc code) noexcept {
    return make_error_code(static_cast<int>(code));
}

// ---- Module parameter blocks ----

using ModuleDescriptor = ::ModuleDescriptor;

// How a field's bytes read.
enum class FieldForm {
    byte,             // one byte; value 0..255
    word_low_first,   // 16-bit word, low byte first; value 0..65535 (fixed words, settings)
    word_high_first,  // 16-bit raw value, high byte first; value -32768..32767 (limits and
                      // output values, 0x7FFF and 0x8000 being the no-limit words)
};

// One named field of a block: bytes [offset, offset + width) and what they hold.
struct BlockField {
    std::size_t offset = 0;  // block byte; block byte j lands at station offset 256 + j
    std::size_t width = 0;   // 1 or 2
    FieldForm form = FieldForm::byte;
    std::string name;  // "blockLength (bytes transferred)", "channel 2 code", ...
    int value = 0;     // read from the bytes as `form` says
};

// A module's parameter block as CFG_WriteModuleConfig builds it for the download.
struct ModuleBlock {
    // The 240 bytes; all zero when result is not 0. The download transfers bytes
    // [0, bytes[0]).
    std::array<std::uint8_t, 240> bytes{};
    int input_bytes = 0;   // what the module adds to the station's input and output byte
    int output_bytes = 0;  // counts; 0 when result is not 0
    // What CFG_WriteModuleConfig's checks and build give for the same descriptor: 0; 1 no
    // builder for the type code; 7 a parameter outside the builder's table, or a
    // descriptor the download refuses (station above 15, slot above 31, paramCount above
    // 128).
    int result = 0;
    // The named fields in byte order (empty when result is not 0); every block byte that
    // no field names is 0.
    std::vector<BlockField> fields;
    // The descriptor as the builder left it: some builders clamp values into P[k].
    ModuleDescriptor descriptor{};
    std::string builder;  // the builder that serves the type code ("BuildAo4Block"); codes
                          // with the same builder give the same block; empty when none
    std::string module;   // what the module is ("4 analog outputs"); empty when no builder
};

// Builds the block of one module without a card, with the library's own builders.
// Touches no card and no download in progress; throws only std::bad_alloc.
TARSA300_API ModuleBlock describe_block(const ModuleDescriptor& descriptor);

}  // namespace tarsa300

namespace std {
template <>
struct is_error_code_enum<tarsa300::errc> : true_type {};
}  // namespace std

#endif  // TARSA300_HPP
