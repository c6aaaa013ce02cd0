// tarsa300.Card on the eHMI variant of the bus, in the card's second window.
#include <cstdint>
#include <utility>
#include <vector>

#include "SharedCard.h"

namespace tarsa300::python {

void BindCardEhmi(py::class_<SharedCard>& card) {
    card.def(
            "attach_ehmi",
            [](SharedCard& c, const py::object& window) {
                auto view = WindowView(window);
                std::uint8_t* base = view->data();
                c.RunLockedWithoutGil([&](Card& k) { k.attach_ehmi(base); });
                c.ehmi_window = std::move(view);
            },
            py::arg("window"),
            "The eHMI window the caller mapped (a writable buffer of at least 16384 bytes,\n"
            "such as an mmap of resource3), held until the Card closes (KQMT_Open_EHMI mode 0).")
        .def("map_ehmi", LockedWithoutGil(&Card::map_ehmi),
             "Maps the card's eHMI window, its second 16 KB memory BAR, found by discovery;\n"
             "Error NO_WINDOW when it has none.")
        .def("open_ehmi", LockedWithoutGil(&Card::open_ehmi),
             "Brings the eHMI bus up and lets it settle (KQMT_Open_EHMI mode 1), after\n"
             "map_ehmi when the card has no eHMI window yet; Error BRINGUP without one.")
        .def(
            "read_ehmi",
            [](SharedCard& c, int offset, long long length) {
                std::vector<std::uint8_t> bytes(Length(length, "read_ehmi"));
                c.RunLockedWithoutGil([&](Card& k) { k.read_ehmi(offset, bytes); });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("offset"), py::arg("length"), "length bytes of the eHMI window from offset.")
        .def(
            "write_ehmi",
            [](SharedCard& c, int offset, const py::object& data) {
                const BufferView view(data, false);
                c.RunLockedWithoutGil([&](Card& k) { k.write_ehmi(offset, view.bytes()); });
            },
            py::arg("offset"), py::arg("data"), "Writes bytes into the eHMI window at offset.")
        .def("ehmi_bring_up", LockedWithoutGil(&Card::ehmi_bring_up),
             "Brings the eHMI bus up (CFG_BusInitial_eHMI).")
        .def("ehmi_configure_station", LockedWithoutGil(&Card::ehmi_configure_station),
             py::arg("station"), py::arg("input_length"), py::arg("output_length"), py::arg("baud"),
             "Sets up an eHMI station (CFG_Confige_eHMI).");
}

}  // namespace tarsa300::python
