// tarsa list: the cards that discovery sees and whether their window can be mapped.
#include <cstdio>

#include "Commands.h"
#include "Discovery.h"
#include "Table.h"

namespace tarsa::tool {

namespace {

// A bus address, 64-bit BARs included.
std::string Address(uint64_t address) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(address));
    return text;
}

}  // namespace

void RegisterList(CLI::App& app, Registry& r) {
    auto* sub = app.add_subcommand(
        "list",
        "The cards discovery sees (PCI address, device id, BAR, size) and whether each "
        "window can be mapped; changes nothing");
    sub->callback([&r] {
        Select(r, "list", [](Session&) {
            Outcome out;
            const auto cards = FindCards();
            Table table({"address", "device", "bar", "start", "size", "mappable"});
            auto& list = out.data["cards"] = nlohmann::json::array();
            out.data["sysfs_root"] = SysfsRoot();
            bool chosen = false;
            for (const auto& c : cards) {
                const bool pick = !chosen && c.bar >= 0;
                chosen = chosen || pick;
                table.Row({c.address + (pick ? " *" : ""), Hex(c.device, 4),
                           c.bar >= 0 ? std::to_string(c.bar) : "-",
                           c.bar >= 0 ? Address(c.barStart) : "-",
                           c.bar >= 0 ? std::to_string(c.barSize) : "-",
                           c.mappable ? "yes" : "no: " + c.why});
                nlohmann::json j = {{"address", c.address},
                                    {"vendor", kVendorId},
                                    {"device", c.device},
                                    {"mappable", c.mappable},
                                    {"default", pick}};
                if (c.bar >= 0) {
                    j["bar"] = c.bar;
                    j["bar_start"] = c.barStart;
                    j["bar_size"] = c.barSize;
                }
                if (!c.mappable) j["why"] = c.why;
                list.push_back(j);
            }
            if (cards.empty()) {
                out.text = "no Tarsa300 card (vendor 0x11D4, device 0x1535/0x1536) under " +
                           SysfsRoot() + "\n";
            } else {
                out.text = table.Render() + "* the card the library's discovery opens\n";
            }
            return out;
        });
    });
}

}  // namespace tarsa::tool
