// tarsa codes: every result code of the library with its name and meaning.
#include "Commands.h"
#include "ResultCodes.h"
#include "Table.h"

namespace tarsa::tool {

void RegisterCodes(CLI::App& app, Registry& r) {
    auto* sub =
        app.add_subcommand("codes", "Every result code with its name and meaning (no card)");
    sub->callback([&r] {
        Select(r, "codes", [](Session&) {
            Outcome out;
            Table table({"code", "name", "meaning"});
            auto& list = out.data["codes"] = nlohmann::json::array();
            for (const auto& c : AllResultCodes()) {
                table.Row({std::to_string(c.code), c.name, c.meaning});
                list.push_back({{"code", c.code}, {"name", c.name}, {"meaning", c.meaning}});
            }
            out.text = table.Render();
            return out;
        });
    });
}

}  // namespace tarsa::tool
