// tarsa bind ADDRESS --vfio | --unbind: hands the card's PCI function to vfio-pci, or
// gives it back, as root (bind_vfio, unbind_vfio), as dpdk-devbind and driverctl do.
// Through vfio-pci the library reaches the card on a kernel that Secure Boot locked
// down, and users of the group that owns /dev/vfio/N reach it without root.
#include "Commands.h"

namespace tarsa::tool {

namespace {

Outcome Bind(Session& session, const std::string& address) {
    Outcome out;
    tarsa300::VfioBinding binding;
    try {
        binding = tarsa300::bind_vfio(address);
    } catch (const std::system_error& e) {
        ThrowAsRunError(e);
    }
    const std::string group = "/dev/vfio/" + std::to_string(binding.vfio_group);
    session.Trace("bind_vfio(" + address + ") -> group " + std::to_string(binding.vfio_group));
    out.data["address"] = address;
    out.data["driver"] = "vfio-pci";
    out.data["previous_driver"] = binding.previous_driver.empty()
                                      ? nlohmann::json()
                                      : nlohmann::json(binding.previous_driver);
    out.data["vfio_group"] = binding.vfio_group;
    out.data["group_file"] = group;
    out.text = address + " is bound to vfio-pci" +
               (binding.previous_driver.empty() || binding.previous_driver == "vfio-pci"
                    ? ""
                    : " (was " + binding.previous_driver + ")") +
               "; the library maps it through " + group +
               ".\nFor users without root, give that file to their group: the udev rule "
               "70-tarsa300-vfio.rules gives it to the group tarsa (udevadm trigger -s vfio).\n"
               "The binding lasts until tarsa bind " +
               address + " --unbind or a reboot.\n";
    return out;
}

Outcome Unbind(Session& session, const std::string& address) {
    Outcome out;
    std::string driver;
    try {
        driver = tarsa300::unbind_vfio(address);
    } catch (const std::system_error& e) {
        ThrowAsRunError(e);
    }
    session.Trace("unbind_vfio(" + address + ") -> " + (driver.empty() ? "no driver" : driver));
    out.data["address"] = address;
    out.data["driver"] = driver.empty() ? nlohmann::json() : nlohmann::json(driver);
    out.text = address + " is no longer bound to vfio-pci; " +
               (driver.empty() ? "it has no driver (the library maps it through sysfs)"
                               : "the kernel gave it to " + driver) +
               ".\n";
    return out;
}

}  // namespace

void RegisterBind(CLI::App& app, Registry& r) {
    auto* sub = app.add_subcommand(
        "bind",
        "Hands the card's PCI function to vfio-pci (--vfio) or gives it back (--unbind), as "
        "root: through vfio-pci the library reaches the card on a kernel that Secure Boot "
        "locked down, and users of the group that owns /dev/vfio/N reach it without root");
    auto address = std::make_shared<std::string>();
    auto vfio = std::make_shared<bool>(false);
    auto unbind = std::make_shared<bool>(false);
    sub->add_option("ADDRESS", *address, "PCI address of the card's function (dddd:bb:dd.f)")
        ->required();
    auto* toVfio = sub->add_flag("--vfio", *vfio,
                                 "Bind it to vfio-pci (driver_override, then the kernel's probe)");
    auto* back =
        sub->add_flag("--unbind", *unbind, "Unbind it from vfio-pci and clear driver_override");
    toVfio->excludes(back);
    sub->callback([&r, address, vfio, unbind] {
        if (!*vfio && !*unbind) throw UsageError("tarsa bind: --vfio or --unbind");
        const std::string where = *address;
        if (*vfio)
            Select(r, "bind", [where](Session& session) { return Bind(session, where); });
        else
            Select(r, "bind", [where](Session& session) { return Unbind(session, where); });
    });
}

}  // namespace tarsa::tool
