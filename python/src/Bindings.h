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
// ModuleDescriptor, describe_block and what it returns.
void BindBlocks(py::module_& m);
// find_cards, check_station_list and tarsa300.Card with every operation of the C++ Card.
void BindCard(py::module_& m);

}  // namespace tarsa300::python

#endif  // TARSA300_PYTHON_BINDINGS_H
