// tarsa300.Card on the second-generation word-register bus (Tarsa301 modules).
#include <pybind11/stl.h>

#include <cstdint>
#include <vector>

#include "SharedCard.h"

namespace tarsa300::python {

void BindCardBus301(py::class_<SharedCard>& card) {
    card.def("bus301_reset", LockedWithoutGil(&Card::bus301_reset),
             "Resets the word-register bus (CFG_BusReset301).")
        .def("bus301_scan", LockedWithoutGil(&Card::bus301_scan),
             "The module ids found on the bus (CFG_BusScan301).")
        .def("bus301_bring_up", LockedWithoutGil(&Card::bus301_bring_up),
             "Brings the bus up (CFG_BusInitial301); Error READ_LENGTH when the card's module\n"
             "count differs from the ids found.")
        .def("bus301_online_count", LockedWithoutGil(&Card::bus301_online_count),
             "How many modules are online (CFG_ReadOnlineSlaveNum).")
        .def(
            "bus301_write",
            [](SharedCard& c, int address, const std::vector<std::uint16_t>& words) {
                c.RunLockedWithoutGil([&](Card& k) { k.bus301_write(address, words); });
            },
            py::arg("address"), py::arg("words"),
            "Writes 16-bit register words (ints) from address (CFG_WriteModule301).")
        .def(
            "bus301_read",
            [](SharedCard& c, int address, long long count) {
                std::vector<std::uint16_t> words(Length(count, "bus301_read"));
                c.RunLockedWithoutGil([&](Card& k) { k.bus301_read(address, words); });
                return words;
            },
            py::arg("address"), py::arg("count"),
            "count register words from address, as a list of int (CFG_ReadModule301).")
        .def("bus301_read_registers", LockedWithoutGil(&Card::bus301_read_registers),
             "The 16 registers at offsets 0..30 (CFG_ReadAll).")
        .def("bus301_configure_encoder", LockedWithoutGil(&Card::bus301_configure_encoder),
             py::arg("address"), py::arg("config"),
             "Configures an encoder channel (CFG_Tarsa301EncoderChannelCfg).")
        .def("bus301_read_encoder", LockedWithoutGil(&Card::bus301_read_encoder),
             py::arg("address"), "Reads an encoder channel back (CFG_ReadTarsa301EncoderChannel).");
}

}  // namespace tarsa300::python
