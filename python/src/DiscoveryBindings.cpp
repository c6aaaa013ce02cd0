// Finding the cards: find_cards and what it returns, CardInfo.
#include <pybind11/stl.h>

#include <string>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

void BindDiscovery(py::module_& m) {
    py::class_<CardInfo>(m, "CardInfo",
                         "One PCI function with the card's vendor id (0x11D4) and device id "
                         "0x1535 or 0x1536, or with one of the ids of TARSA300_PCI_IDS.")
        .def_readonly("pci_address", &CardInfo::pci_address,
                      "\"0000:03:00.0\"; what Card.open(pci_address=...) takes.")
        .def_readonly("vendor_id", &CardInfo::vendor_id,
                      "0x11D4, or a stand-in's; 0 when its ids could not be read.")
        .def_readonly("device_id", &CardInfo::device_id,
                      "0x1535 or 0x1536, or a stand-in's; 0 when its ids could not be read.")
        .def_readonly("window_size", &CardInfo::window_size,
                      "Length of the BAR that holds the window (16384 or more when usable).")
        .def_readonly("usable", &CardInfo::usable, "Whether the library can open it.")
        .def_readonly("reason", &CardInfo::reason, "Why not, in one line, when not usable.")
        .def_readonly("driver", &CardInfo::driver,
                      "The kernel driver bound to the function, or \"\".")
        .def_readonly("access", &CardInfo::access,
                      "How the library maps it: \"vfio\" for a function bound to vfio-pci, "
                      "else \"sysfs\".")
        .def_readonly("vfio_group", &CardInfo::vfio_group,
                      "Its IOMMU group (N of /dev/vfio/N) on \"vfio\", or None.")
        .def_readonly("held_by", &CardInfo::held_by,
                      "The process id of another program holding the card (its claim on "
                      "\"sysfs\", its group on \"vfio\"), or None.")
        .def("__repr__", [](const CardInfo& c) {
            return "CardInfo(pci_address=" + py::repr(py::str(c.pci_address)).cast<std::string>() +
                   ", access=" + py::repr(py::str(c.access)).cast<std::string>() +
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
