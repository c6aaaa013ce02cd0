// The parts of the _tarsa300 extension module, one per group of Tarsa300.hpp, and what
// they share.
#ifndef TARSA300_PYTHON_BINDINGS_H
#define TARSA300_PYTHON_BINDINGS_H

#include <pybind11/pybind11.h>

namespace tarsa300::python {

namespace py = pybind11;

// Result codes in words, and the translation of the library's std::system_error into
// tarsa300.Error (the class the package defines in Python, with .code, .name, .text).
void BindResults(py::module_& m);
// Module parameter blocks: ModuleDescriptor, describe_block and what it returns.
void BindBlocks(py::module_& m);
// Finding the cards: find_cards and CardInfo.
void BindDiscovery(py::module_& m);
// Station lists: check_station_list and its report.
void BindStationLists(py::module_& m);
// Baud rates: Baud.
void BindBauds(py::module_& m);
// One card: tarsa300.Card with every operation of the C++ Card, and the records they
// take and give (after the groups above, whose types its operations use).
void BindCard(py::module_& m);

}  // namespace tarsa300::python

#endif  // TARSA300_PYTHON_BINDINGS_H
