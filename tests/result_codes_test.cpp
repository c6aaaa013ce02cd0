// The result codes in words: tarsa300_result_name and _text for every code, and the
// C++ error category and errc built on them.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <system_error>

#include "Tarsa300.hpp"

namespace {

using tarsa300::errc;

// Every code the library gives, with its name and its errc, written out by hand.
struct NamedCode {
    // An int rather than a 16-bit type, since the lookups take any int and the sweep below also
    // passes them values outside the 16-bit range.
    int code;
    const char* name;
    errc value;  // errc{} for TARSA_OK
};
// The one expected table for the tests below. The sweep over all 16-bit values checks it both
// ways: a code the library names but this table lacks fails there, and so does an entry the
// library has no name for. The gaps in the numbering (-3, 14, 18, 23 and others) are therefore
// checked as well.
const NamedCode kCodes[] = {
    {0, "TARSA_OK", errc{}},
    {-1, "TARSA_ERR_ACCESS", errc::access},
    {-2, "TARSA_ERR_MAILBOX_WRITE", errc::mailbox_write},
    {-4, "TARSA_ERR_WRITE_LENGTH", errc::write_length},
    {-5, "TARSA_ERR_READ_LENGTH", errc::read_length},
    {-6, "TARSA_ERR_NO_WINDOW", errc::no_window},
    {1, "TARSA_ERR_NOT_FOUND", errc::not_found},
    {2, "TARSA_ERR_NULL_BLOCK", errc::null_block},
    {3, "TARSA_ERR_TOGGLE_STATION", errc::toggle_station},
    {4, "TARSA_ERR_BYTE_SUM", errc::byte_sum},
    {7, "TARSA_ERR_ARGUMENT", errc::argument},
    {10, "TARSA_ERR_TIMEOUT", errc::timeout},
    {11, "TARSA_ERR_STATION_11", errc::station_11},
    {12, "TARSA_ERR_STATION_12", errc::station_12},
    {13, "TARSA_ERR_STATION_13", errc::station_13},
    {15, "TARSA_ERR_STATION_15", errc::station_15},
    {16, "TARSA_ERR_STATION_REFUSED", errc::station_refused},
    {17, "TARSA_ERR_STATION_17", errc::station_17},
    {19, "TARSA_ERR_STATION_19", errc::station_19},
    {20, "TARSA_ERR_STATION_20", errc::station_20},
    {21, "TARSA_ERR_STATION_21", errc::station_21},
    {22, "TARSA_ERR_STATION_22", errc::station_22},
    {24, "TARSA_ERR_STATION_24", errc::station_24},
    {25, "TARSA_ERR_STATION_25", errc::station_25},
    {26, "TARSA_ERR_STATION_26", errc::station_26},
    {27, "TARSA_ERR_STATION_27", errc::station_27},
    {31, "TARSA_ERR_FLAG_NOT_CLEAR", errc::flag_not_clear},
    {32, "TARSA_ERR_BRINGUP", errc::bringup},
    {40, "TARSA_ERR_CARD_HELD", errc::card_held},
    {41, "TARSA_ERR_READ_ONLY", errc::read_only},
};

// A std::string, so that comparing it with a returned const char* compares the characters and not
// the pointers.
const std::string kNotACode = "not a result code of the Tarsa300 library";

TEST(ResultNames, EveryCodeHasItsNameAndNoOtherValueHasOne) {
    std::map<int, std::string> expected;
    for (const auto& c : kCodes) expected[c.code] = c.name;
    // Covers every value an int16_t result can hold, the type in which callers keep the library's
    // return codes.
    for (long v = INT16_MIN; v <= INT16_MAX; ++v) {
        const int code = static_cast<int>(v);
        const char* name = tarsa300_result_name(code);
        const auto it = expected.find(code);
        if (it == expected.end()) {
            // ASSERT stops at the first wrong value; a fault common to all unknown codes would
            // otherwise be reported tens of thousands of times.
            ASSERT_EQ(name, nullptr) << code;
            ASSERT_EQ(tarsa300_result_text(code), kNotACode) << code;
        } else {
            // The comparison below reads the characters of name, so a null pointer has to end the
            // test first.
            ASSERT_NE(name, nullptr) << code;
            EXPECT_EQ(name, it->second);
        }
    }
    // Each of these would become a real code if the lookup narrowed its argument to 16 bits:
    // INT_MIN to 0, INT_MAX to -1, and both 65536 + 10 and -65536 + 10 to 10, the time-out.
    for (int code : {INT_MIN, INT_MAX, 65536 + 10, -65536 + 10}) {
        EXPECT_EQ(tarsa300_result_name(code), nullptr) << code;
        EXPECT_EQ(tarsa300_result_text(code), kNotACode) << code;
    }
}

TEST(ResultNames, TheHeaderNamesTheSameValues) {
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_TIMEOUT), "TARSA_ERR_TIMEOUT");
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_STATION_REFUSED), "TARSA_ERR_STATION_REFUSED");
    // FIRST and LAST mark the ends of the station range, 11 and 27; the lookup gives the name of
    // the single code, not of the range mark.
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_STATION_FIRST), "TARSA_ERR_STATION_11");
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_STATION_LAST), "TARSA_ERR_STATION_27");
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_STATION_22), "TARSA_ERR_STATION_22");
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_CARD_HELD), "TARSA_ERR_CARD_HELD");
    EXPECT_STREQ(tarsa300_result_name(TARSA_ERR_READ_ONLY), "TARSA_ERR_READ_ONLY");
}

TEST(ResultTexts, EachCodeHasATextOfItsOwn) {
    std::set<std::string> texts;
    for (const auto& c : kCodes) {
        const char* text = tarsa300_result_text(c.code);
        ASSERT_NE(text, nullptr) << c.code;
        EXPECT_NE(text, kNotACode) << c.code;
        EXPECT_GT(std::strlen(text), 5u) << c.code;
        // No full stop at the end, because the text is also the start of the longer message that
        // the error category builds.
        EXPECT_NE(text[std::strlen(text) - 1], '.') << c.code;
        // The set holds strings, so insert reports false when two codes share the same wording,
        // even at different addresses.
        EXPECT_TRUE(texts.insert(text).second) << "the text of " << c.code << " is not its own";
    }
    EXPECT_STREQ(tarsa300_result_text(0), "success");
    // rfind with position 0 tries only the start of the string, so this is a "begins with" test.
    EXPECT_EQ(std::string(tarsa300_result_text(10)).rfind("time-out", 0), 0u);
    EXPECT_NE(std::string(tarsa300_result_text(16)).find("refuses"), std::string::npos);
}

// The station's error byte, as its firmware reports it, behind each of 12..27.
TEST(ResultTexts, StationErrorsNameTheStationsErrorByte) {
    struct Case {
        int code;
        const char* byte;
    };
    // The bytes don't rise with the codes: 26 stands for 0x10 and 27 for 0x84, so the mapping
    // can't be computed from the number. Codes 11 and 16 are left out because their texts name no
    // error byte.
    const Case cases[] = {{12, "0x01"}, {13, "0x02"}, {15, "0x04"}, {17, "0x08"},
                          {19, "0x20"}, {20, "0x40"}, {21, "0x80"}, {22, "0x81"},
                          {24, "0x82"}, {25, "0x83"}, {26, "0x10"}, {27, "0x84"}};
    for (const auto& c : cases) {
        const std::string text = tarsa300_result_text(c.code);
        EXPECT_EQ(text, std::string("the station reports download error byte ") + c.byte) << c.code;
    }
    EXPECT_NE(std::string(tarsa300_result_text(11)).find("no code of its own"), std::string::npos);
}

TEST(ResultCategory, NameMessageAndIdentity) {
    const std::error_category& category = tarsa300::result_category();
    EXPECT_STREQ(category.name(), "tarsa300");
    // Two error codes are equal only if their categories are the same object, so every call has to
    // return the same instance.
    EXPECT_EQ(&category, &tarsa300::result_category());
    for (const auto& c : kCodes) {
        const std::string message = category.message(c.code);
        // The message starts with the plain text and also contains the symbolic name, so a log
        // line can be searched for either.
        EXPECT_EQ(message.rfind(tarsa300_result_text(c.code), 0), 0u) << c.code;
        EXPECT_NE(message.find(c.name), std::string::npos) << c.code;
    }
    // For an unknown value the number itself has to appear, as there is no name to identify it by.
    EXPECT_NE(category.message(99).find(kNotACode), std::string::npos);
    EXPECT_NE(category.message(99).find("99"), std::string::npos);
}

TEST(ResultCategory, ErrcComparesWithTheCodes) {
    for (const auto& c : kCodes) {
        // Success is skipped: an error_code of value 0 tests false, which the EXPECT_TRUE below
        // would reject. It has its own check after the loop.
        if (c.code == 0) continue;
        EXPECT_EQ(static_cast<int>(c.value), c.code) << c.name;
        const std::error_code ec = tarsa300::make_error_code(c.code);
        // The enumerator is converted to an error_code here, so value and category both have to
        // match.
        EXPECT_EQ(ec, c.value) << c.name;
        // True for any value other than 0, so the negative codes count as errors too.
        EXPECT_TRUE(ec) << c.name;
        EXPECT_EQ(ec.value(), c.code);
        EXPECT_EQ(&ec.category(), &tarsa300::result_category());
    }
    // TARSA_OK is no error.
    EXPECT_FALSE(tarsa300::make_error_code(TARSA_OK));
    // An enumerator converts on its own (std::is_error_code_enum).
    const std::error_code timeout = errc::timeout;
    EXPECT_EQ(timeout, tarsa300::make_error_code(TARSA_ERR_TIMEOUT));
    EXPECT_NE(timeout, errc::station_refused);
    // The same number in another category is another error.
    EXPECT_NE(std::error_code(10, std::generic_category()), errc::timeout);
    // Nor does the same meaning make them equal: two error_codes compare by value and category,
    // without mapping one time-out to the other.
    EXPECT_NE(std::error_code(ETIMEDOUT, std::generic_category()), errc::timeout);
}

TEST(ResultCategory, ASystemErrorCarriesTheCode) {
    try {
        throw std::system_error(tarsa300::make_error_code(16), "CFG_WriteModuleConfig");
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code(), errc::station_refused);
        EXPECT_EQ(e.code().value(), TARSA_ERR_STATION_REFUSED);
        // what() joins the caller's string with the category's message, so the failed call and the
        // reason, "refuses" from the text of code 16, both reach whoever prints it.
        const std::string what = e.what();
        EXPECT_NE(what.find("CFG_WriteModuleConfig"), std::string::npos) << what;
        EXPECT_NE(what.find("refuses"), std::string::npos) << what;
    }
}

}  // namespace
