// Baud rates: the bus baud rates by their code, with their names and rates.
#include <string>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

void BindBauds(py::module_& m) {
    py::enum_<Baud>(m, "Baud", "The bus baud rates, by the code the control byte carries.")
        .value("MBIT_0_5", Baud::mbit_0_5, "0.5 Mbit/s (code 0)")
        .value("MBIT_1", Baud::mbit_1, "1 Mbit/s (code 1)")
        .value("MBIT_1_5", Baud::mbit_1_5, "1.5 Mbit/s (code 2)")
        .value("MBIT_2", Baud::mbit_2, "2 Mbit/s (code 3)");
    m.def(
        "baud_name", [](int code) { return std::string(baud_name(code)); }, py::arg("code"),
        "A baud code's name as a station list's baudrate key takes it: \"0.5M\", \"1M\",\n"
        "\"1.5M\", \"2M\" for the codes 0..3; \"\" for any other code.");
    m.def("baud_rate", &baud_rate, py::arg("code"),
          "A baud code's rate in bit/s: 500000 .. 2000000 for the codes 0..3; 0 for any other.");
}

}  // namespace tarsa300::python
