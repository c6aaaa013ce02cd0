// tarsa list: the card's PCI functions as the library's discovery sees them
// (find_cards): whether each can be opened and if not why, the kernel driver bound to
// it, the way the library maps it (sysfs, or vfio and its IOMMU group), and the program
// that holds it.
#include <cstdio>
#include <fstream>

#include "Commands.h"
#include "Table.h"

namespace tarsa::tool {

namespace {

// The holder for people: its process id, and its name when this user may read it.
std::string Holder(pid_t pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return "process " + std::to_string(pid) + (name.empty() ? "" : " (" + name + ")");
}

}  // namespace

void RegisterList(CLI::App& app, Registry& r) {
    auto* sub = app.add_subcommand(
        "list",
        "The card's PCI functions as the library's discovery sees them (address, device id, "
        "window size, bound kernel driver, access path: sysfs or vfio and the IOMMU group, "
        "the program that holds it) and why one cannot be opened; changes nothing");
    sub->callback([&r] {
        Select(r, "list", [](Session& session) {
            Outcome out;
            std::vector<tarsa300::CardInfo> cards;
            try {
                cards = tarsa300::find_cards();
            } catch (const std::system_error& e) {
                ThrowAsRunError(e);
            }
            session.Trace("find_cards() -> " + std::to_string(cards.size()) + " function(s)");
            Table table({"address", "device", "window", "driver", "path", "held by", "usable"});
            auto& list = out.data["cards"] = nlohmann::json::array();
            bool chosen = false;
            for (const auto& c : cards) {
                // The first one this user can open. An open without an address takes the
                // first with a window (a dead simulated card passed over), and fails when
                // that one is not usable: its reason then says why.
                const bool pick = !chosen && c.usable;
                chosen = chosen || pick;
                // A stand-in (TARSA300_PCI_IDS) with its vendor: the card's own is known.
                const std::string device =
                    c.vendor_id == tarsa300::pci_vendor_id || c.vendor_id == 0
                        ? Hex(c.device_id, 4)
                        : Hex(c.vendor_id, 4) + ":" + Hex(c.device_id, 4);
                const std::string path =
                    c.vfio_group ? c.access + " " + std::to_string(*c.vfio_group) : c.access;
                table.Row({c.pci_address + (pick ? " *" : ""), device,
                           c.window_size ? std::to_string(c.window_size) : "-",
                           c.driver.empty() ? "-" : c.driver, path,
                           c.held_by ? Holder(*c.held_by) : "-",
                           c.usable ? "yes" : "no: " + c.reason});
                nlohmann::json j = {
                    {"address", c.pci_address},
                    {"vendor", Hex(c.vendor_id, 4)},
                    {"device", Hex(c.device_id, 4)},
                    {"window_size", c.window_size},
                    {"usable", c.usable},
                    {"default", pick},
                    {"driver", c.driver.empty() ? nlohmann::json() : nlohmann::json(c.driver)},
                    {"access", c.access},
                    {"vfio_group", c.vfio_group ? nlohmann::json(*c.vfio_group) : nlohmann::json()},
                    {"held_by", c.held_by ? nlohmann::json(*c.held_by) : nlohmann::json()}};
                if (!c.usable) j["reason"] = c.reason;
                list.push_back(j);
            }
            if (cards.empty()) {
                out.text = "no Tarsa300 card (vendor " + Hex(tarsa300::pci_vendor_id, 4) +
                           ", device " + Hex(tarsa300::pci_device_ids[0], 4) + "/" +
                           Hex(tarsa300::pci_device_ids[1], 4) + ") found\n";
            } else {
                out.text = table.Render() + "* the first card the library can open for this user\n";
            }
            return out;
        });
    });
}

}  // namespace tarsa::tool
