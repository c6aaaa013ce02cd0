// Result codes in words, and how a failure of the C++ interface reaches Python: every
// std::system_error of result_category() becomes a tarsa300.Error with the library's
// code (a Bus301CountMismatch the Error of that name, with the module ids); pybind11
// translates the rest as usual (std::bad_alloc to MemoryError).
#include <cstdint>
#include <string>
#include <system_error>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

void BindResults(py::module_& m) {
    m.def(
        "result_name",
        [](int code) -> py::object {
            const char* name = tarsa300_result_name(code);
            if (name == nullptr) return py::none();
            return py::str(name);
        },
        py::arg("code"),
        "The name of a result code (\"TARSA_ERR_TIMEOUT\" for 10), or None for a value the\n"
        "library never gives.");
    m.def(
        "result_text", [](int code) { return std::string(tarsa300_result_text(code)); },
        py::arg("code"),
        "What a result code means, in a short English phrase (\"time-out: ...\" for 10); for\n"
        "a value the library never gives, a phrase saying so.");
    m.def(
        "_category_message", [](int code) { return result_category().message(code); },
        py::arg("code"), "The text of a code as std::error_code::message() gives it.");

    // The package defines tarsa300.Error before it imports this module, so the class is
    // there by the time anything can fail.
    py::register_exception_translator([](std::exception_ptr failure) {
        try {
            if (failure) std::rethrow_exception(failure);
        } catch (const Bus301CountMismatch& e) {
            py::object error_type = py::module_::import("tarsa300").attr("Bus301CountMismatch");
            py::list ids;
            for (const std::uint16_t id : e.module_ids()) ids.append(id);
            py::object error = error_type(e.code().value(), e.what(), ids);
            PyErr_SetObject(error_type.ptr(), error.ptr());
        } catch (const std::system_error& e) {
            if (e.code().category() != result_category()) throw;
            py::object error_type = py::module_::import("tarsa300").attr("Error");
            py::object error = error_type(e.code().value(), e.what());
            PyErr_SetObject(error_type.ptr(), error.ptr());
        }
    });
}

}  // namespace tarsa300::python
