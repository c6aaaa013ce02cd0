// _tarsa300: the extension module under the tarsa300 package. The package's __init__.py
// re-exports it; users import tarsa300.
#include <string>

#include "Bindings.h"
#include "Tarsa300Version.h"

PYBIND11_MODULE(_tarsa300, m) {
    namespace tp = tarsa300::python;
    m.doc() = "The Tarsa300 C++ interface (Tarsa300.hpp) for Python; import tarsa300.";
    tp::BindResults(m);
    tp::BindBlocks(m);
    tp::BindDiscovery(m);
    tp::BindStationLists(m);
    tp::BindBauds(m);
    tp::BindCard(m);
    // The version of the library the module was built against: the package's version.
    m.attr("__version__") = std::to_string(TARSA300_VERSION_MAJOR) + "." +
                            std::to_string(TARSA300_VERSION_MINOR) + "." +
                            std::to_string(TARSA300_VERSION_PATCH);
}
