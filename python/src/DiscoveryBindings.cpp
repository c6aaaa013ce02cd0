// Finding the cards: find_cards and what it returns, CardInfo.
#include <pybind11/stl.h>

#include <string>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

void BindDiscovery(py::module_& m) {
    m.attr("pci_vendor_id") = pci_vendor_id;
    m.attr("pci_device_ids") = py::make_tuple(pci_device_ids[0], pci_device_ids[1]);
    py::class_<CardInfo>(m, "CardInfo",
                         "One PCI function with the card's vendor id (0x11D4) and device id "
                         "0x1535 or 0x1536.")
        .def_readonly("pci_address", &CardInfo::pci_address,
                      "\"0000:03:00.0\"; what Card.open(pci_address=...) takes.")
        .def_readonly("vendor_id", &CardInfo::vendor_id,
                      "pci_vendor_id (0x11D4); 0 when its ids could not be read.")
        .def_readonly("device_id", &CardInfo::device_id,
                      "0x1535 or 0x1536; 0 when its ids could not be read.")
        .def_readonly("window_size", &CardInfo::window_size,
                      "Length of the BAR that holds the window (16384 or more when usable).")
        .def_readonly("usable", &CardInfo::usable, "Whether the library can open it.")
        .def_readonly("reason", &CardInfo::reason, "Why not, in one line, when not usable.")
        .def_readonly("driver", &CardInfo::driver,
                      "The kernel driver bound to the function, or \"\".")
        .def_readonly("held_by", &CardInfo::held_by,
                      "The process id of another program holding the card's claim, or None.")
        .def("__repr__", [](const CardInfo& c) {
            return "CardInfo(pci_address=" + py::repr(py::str(c.pci_address)).cast<std::string>() +
                   ", usable=" + (c.usable ? "True" : "False") + ")";
        });

    m.def(
        "find_cards",
        []() {
            py::gil_scoped_release released;
            return find_cards();
        },
        "Every PCI function of the card under the sysfs root the library uses\n"
        "(TARSA300_SYSFS_ROOT or /sys/bus/pci), in the order the open tries them: the first\n"
        "usable one is the card Card.open() opens. Empty when there is none; raises Error\n"
        "(NO_WINDOW) when the tree itself cannot be read.");
}

}  // namespace tarsa300::python
