// tarsa codes [CODE]: the library's result codes with their names and meanings, as the
// library words them; with CODE (a number or a name), that one code.
#include <strings.h>

#include <cstdint>

#include "Commands.h"
#include "Table.h"
#include "Tarsa300.h"

namespace tarsa::tool {

namespace {

// Every value the library names; result codes are 16-bit.
std::vector<int> NamedCodes() {
    std::vector<int> codes;
    for (int32_t v = INT16_MIN; v <= INT16_MAX; ++v)
        if (tarsa300_result_name(v) != nullptr) codes.push_back(v);
    return codes;
}

int LookUp(const std::string& word) {
    if (const auto number = ParseInteger(word)) {
        if (*number >= INT16_MIN && *number <= INT16_MAX &&
            tarsa300_result_name(static_cast<int>(*number)) != nullptr)
            return static_cast<int>(*number);
        throw UsageError(word + " is not a result code of the library (tarsa codes lists them)");
    }
    for (int code : NamedCodes())
        if (strcasecmp(tarsa300_result_name(code), word.c_str()) == 0) return code;
    throw UsageError("\"" + word + "\" is not the name of a result code (tarsa codes lists them)");
}

Outcome Codes(const std::vector<int>& codes) {
    Outcome out;
    Table table({"code", "name", "meaning"});
    auto& list = out.data["codes"] = nlohmann::json::array();
    for (int code : codes) {
        const char* name = tarsa300_result_name(code);
        const char* meaning = tarsa300_result_text(code);
        table.Row({std::to_string(code), name, meaning});
        list.push_back({{"code", code}, {"name", name}, {"meaning", meaning}});
    }
    out.text = table.Render();
    return out;
}

}  // namespace

void RegisterCodes(CLI::App& app, Registry& r) {
    auto* sub = app.add_subcommand(
        "codes",
        "Every result code with its name and meaning, or the one CODE gives: a number "
        "(7, 0x0A, -6) or a name (TARSA_ERR_TIMEOUT, any case) (no card)");
    auto word = std::make_shared<std::string>();
    sub->add_option("CODE", *word, "A result code or its name");
    sub->callback([&r, word] {
        const std::vector<int> codes = word->empty() ? NamedCodes() : std::vector{LookUp(*word)};
        Select(r, "codes", [codes](Session&) { return Codes(codes); });
    });
}

}  // namespace tarsa::tool
