// Baud rates: the bus baud rates by their code.
#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

void BindBauds(py::module_& m) {
    py::enum_<Baud>(m, "Baud", "The bus baud rates, by the code the control byte carries.")
        .value("MBIT_0_5", Baud::mbit_0_5, "0.5 Mbit/s (code 0)")
        .value("MBIT_1", Baud::mbit_1, "1 Mbit/s (code 1)")
        .value("MBIT_1_5", Baud::mbit_1_5, "1.5 Mbit/s (code 2)")
        .value("MBIT_2", Baud::mbit_2, "2 Mbit/s (code 3)");
}

}  // namespace tarsa300::python
