// Module parameter blocks: ModuleDescriptor as a Python class with its 128 parameters
// as a mutable sequence, and describe_block with the block it builds.
#include <pybind11/stl.h>

#include <cstddef>
#include <string>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

namespace {

constexpr py::ssize_t kParamCount = 128;
// Breaks the build when P no longer holds 128 values, since the index check and the loops here
// rely on kParamCount.
static_assert(sizeof(ModuleDescriptor::P) / sizeof(double) == kParamCount);

// descriptor.params: a view of P[0..127] that reads and writes the descriptor itself,
// so that d.params[2] = 1.0 changes d. Kept valid by holding its descriptor alive.
struct ModuleParameters {
    ModuleDescriptor* descriptor;

    // Python's negative indices count from the end: -1 becomes 127 and -128 becomes 0, while -129
    // becomes -1 and raises IndexError as 128 does. The method is const because only the pointer
    // belongs to the view; the reference it returns writes the descriptor.
    double& At(py::ssize_t index) const {
        if (index < 0) index += kParamCount;
        if (index < 0 || index >= kParamCount)
            throw py::index_error("a module has parameters 0..127");
        return descriptor->P[index];
    }
};

std::uint16_t FieldValue(const py::int_& value, const char* field) {
    int overflow = 0;
    // An int too large for long long sets `overflow` instead of wrapping, so 2**70 gets the same
    // ValueError as 70000, which a plain cast to 16 bits would have turned into 4464. Only the
    // 16-bit width is checked here, not the field's own range.
    const long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow != 0 || v < 0 || v > 0xFFFF)
        throw py::value_error(std::string(field) + " must be 0..65535");
    return static_cast<std::uint16_t>(v);
}

// A parameter's index and value as Python reads them: an int (or what has __index__),
// and a float (or what has __float__); anything else is a TypeError.
py::ssize_t ParamIndex(py::handle key) {
    // With PyExc_IndexError an int too large for Py_ssize_t raises IndexError; without it the
    // value would be clipped silently.
    const py::ssize_t index = PyNumber_AsSsize_t(key.ptr(), PyExc_IndexError);
    // -1 is both the error return and a valid index, P[127], so only a pending Python exception
    // tells them apart.
    if (index == -1 && PyErr_Occurred()) throw py::error_already_set();
    return index;
}
double ParamValue(py::handle value) {
    const double v = PyFloat_AsDouble(value.ptr());
    // -1.0 is a legal parameter value too, hence the second test.
    if (v == -1.0 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// Sets every parameter from a mapping {index: value} (the others 0) or a sequence of
// at most 128 values (P[0] first, the rest 0).
void SetParameters(ModuleDescriptor& d, const py::object& values) {
    // All work goes into a copy that replaces `d` only at the end, so a bad key or value halfway
    // through raises and leaves the descriptor as it was. The copy also carries over the type
    // code, station, slot and count, which assigning parameters does not change.
    ModuleDescriptor updated = d;
    for (double& p : updated.P) p = 0.0;
    // Gives dict keys the same index rules as descriptor.params: {-1: 2.0} sets P[127], and {200:
    // 1.0} raises IndexError.
    ModuleParameters view{&updated};
    if (py::isinstance<py::dict>(values)) {
        for (auto [key, value] : values.cast<py::dict>())
            view.At(ParamIndex(key)) = ParamValue(value);
    } else {
        const auto sequence = values.cast<py::sequence>();
        // Checked before any value is converted: 128 values fill P exactly, 129 are refused, and
        // an empty sequence leaves every parameter 0.
        if (static_cast<py::ssize_t>(sequence.size()) > kParamCount)
            throw py::value_error("a module has at most 128 parameters");
        py::ssize_t k = 0;
        for (py::handle value : sequence) updated.P[k++] = ParamValue(value);
    }
    d = updated;
}

std::string DescriptorRepr(const ModuleDescriptor& d) {
    std::string params;
    for (py::ssize_t k = 0; k < kParamCount; ++k) {
        // Zeros are left out to keep the text short: a descriptor with only P[2] at 1.0 shows
        // params={2: 1.0}, a mapping the constructor takes back.
        if (d.P[k] == 0.0) continue;
        if (!params.empty()) params += ", ";
        // Python's float repr gives the shortest text that reads back as the same double;
        // std::to_string would cut it to six decimals.
        params += std::to_string(k) + ": " + py::repr(py::float_(d.P[k])).cast<std::string>();
    }
    return "ModuleDescriptor(type_code=" + std::to_string(d.typeCode) +
           ", station=" + std::to_string(d.station) + ", slot=" + std::to_string(d.slot) +
           ", param_count=" + std::to_string(d.paramCount) + ", params={" + params + "})";
}

void BindDescriptor(py::module_& m) {
    // No constructor is bound, so Python code gets a ModuleParameters only from a descriptor's
    // params property.
    py::class_<ModuleParameters>(m, "ModuleParameters",
                                 "The 128 parameters P[0..127] of a ModuleDescriptor, as floats;\n"
                                 "writing one changes the descriptor.")
        .def("__len__", [](const ModuleParameters&) { return kParamCount; })
        .def("__getitem__", [](const ModuleParameters& p, py::ssize_t k) { return p.At(k); })
        .def("__setitem__",
             [](const ModuleParameters& p, py::ssize_t k, double value) { p.At(k) = value; })
        .def(
            "__iter__",
            [](const ModuleParameters& p) {
                // The iterator walks the array in place and reads each value when it gets there,
                // so a parameter changed during the loop shows its new value if not yet reached.
                // keep_alive<0, 1> holds the view while the iterator exists.
                return py::make_iterator(p.descriptor->P, p.descriptor->P + kParamCount);
            },
            py::keep_alive<0, 1>())
        .def("__repr__", [](const ModuleParameters& p) {
            // Prints all 128 values, zeros included, unlike the descriptor's own repr.
            py::list values;
            for (double v : p.descriptor->P) values.append(v);
            return py::repr(values).cast<std::string>();
        });

    py::class_<ModuleDescriptor>(
        m, "ModuleDescriptor",
        "One module of a first-generation station: what the builders read to make its\n"
        "parameter block. The builders read the parameters at the fixed indices of the\n"
        "module type, whatever param_count says; some write clamped values back.")
        .def(py::init([](const py::int_& type_code, const py::int_& station, const py::int_& slot,
                         const py::object& params, const py::int_& param_count) {
                 // Value-initialised, so every parameter is 0 when params is None.
                 ModuleDescriptor d{};
                 d.typeCode = FieldValue(type_code, "type_code");
                 d.station = FieldValue(station, "station");
                 d.slot = FieldValue(slot, "slot");
                 d.paramCount = FieldValue(param_count, "param_count");
                 if (!params.is_none()) SetParameters(d, params);
                 return d;
             }),
             py::arg("type_code") = 0, py::kw_only(), py::arg("station") = 0, py::arg("slot") = 0,
             py::arg("params") = py::none(), py::arg("param_count") = 0,
             "type_code 10000..10028; station 0..15; slot 0..31 (the module's position in\n"
             "the station); params a mapping {index: value} or a sequence from P[0];\n"
             "param_count at most 128. The library checks the ranges when it uses them.")
        .def_property(
            "type_code", [](const ModuleDescriptor& d) { return d.typeCode; },
            [](ModuleDescriptor& d, const py::int_& v) { d.typeCode = FieldValue(v, "type_code"); },
            "The module type code, 10000..10028.")
        .def_property(
            "station", [](const ModuleDescriptor& d) { return d.station; },
            [](ModuleDescriptor& d, const py::int_& v) { d.station = FieldValue(v, "station"); },
            "The station, 0..15.")
        .def_property(
            "slot", [](const ModuleDescriptor& d) { return d.slot; },
            [](ModuleDescriptor& d, const py::int_& v) { d.slot = FieldValue(v, "slot"); },
            "The module's position in the station, 0..31.")
        .def_property(
            "param_count", [](const ModuleDescriptor& d) { return d.paramCount; },
            [](ModuleDescriptor& d, const py::int_& v) {
                // Independent of the parameters: setting the count clears none of them, and
                // assigning params leaves the count alone.
                d.paramCount = FieldValue(v, "param_count");
            },
            "How many parameters the caller gives, at most 128.")
        .def_property(
            "params", [](ModuleDescriptor& d) { return ModuleParameters{&d}; },
            [](ModuleDescriptor& d, const py::object& values) { SetParameters(d, values); },
            py::return_value_policy::move, py::keep_alive<0, 1>(),
            "The parameters P[0..127]; assign a mapping or a sequence to set them all.")
        .def("__repr__", &DescriptorRepr)
        .def("__copy__", [](const ModuleDescriptor& d) { return d; })
        .def(
            "__deepcopy__", [](const ModuleDescriptor& d, const py::dict&) { return d; },
            py::arg("memo"));
}

void BindBlock(py::module_& m) {
    py::enum_<FieldForm>(m, "FieldForm", "How a block field's bytes read.")
        .value("BYTE", FieldForm::byte, "one byte; value 0..255")
        .value("WORD_LOW_FIRST", FieldForm::word_low_first,
               "16-bit word, low byte first; value 0..65535")
        .value("WORD_HIGH_FIRST", FieldForm::word_high_first,
               "16-bit raw value, high byte first; value -32768..32767");

    // Read-only and without a constructor: Python sees these only as part of what the library
    // returns.
    py::class_<BlockField>(m, "BlockField",
                           "One named field of a parameter block: bytes [offset, offset + width).")
        .def_readonly("offset", &BlockField::offset,
                      "Block byte; block byte j lands at station offset 256 + j.")
        .def_readonly("width", &BlockField::width, "1 or 2.")
        .def_readonly("form", &BlockField::form, "How the bytes read.")
        .def_readonly("name", &BlockField::name, "The field's name (\"channel 2 code\").")
        .def_readonly("value", &BlockField::value, "The value the bytes hold, read as form says.")
        .def("__repr__", [](const BlockField& f) {
            // The name passes through Python's repr, so quotes or escapes in it come out as a
            // valid string literal.
            return "BlockField(offset=" + std::to_string(f.offset) +
                   ", width=" + std::to_string(f.width) +
                   ", name=" + py::repr(py::str(f.name)).cast<std::string>() +
                   ", value=" + std::to_string(f.value) + ")";
        });

    py::class_<ModuleBlock>(m, "ModuleBlock",
                            "A module's parameter block as the download builds it.")
        .def_property_readonly(
            "bytes",
            [](const ModuleBlock& b) {
                // Copies the block into a new bytes object, with an explicit length because a zero
                // byte inside the block would end a C string.
                return py::bytes(reinterpret_cast<const char*>(b.bytes.data()), b.bytes.size());
            },
            "The 240 bytes (all zero when result is not 0); the download transfers the first\n"
            "bytes[0] of them.")
        .def_readonly("input_bytes", &ModuleBlock::input_bytes,
                      "What the module adds to the station's input byte count.")
        .def_readonly("output_bytes", &ModuleBlock::output_bytes,
                      "What the module adds to the station's output byte count.")
        .def_readonly("result", &ModuleBlock::result,
                      "What the download's checks and build give: 0; 1 no builder for the type\n"
                      "code; 7 a parameter outside the builder's table or a descriptor the\n"
                      "download refuses. Data, not a failure: nothing is raised for it.")
        .def_readonly("fields", &ModuleBlock::fields,
                      "The named fields in byte order (empty when result is not 0).")
        .def_readonly("descriptor", &ModuleBlock::descriptor,
                      "The descriptor as the builder left it (some clamp values into P[k]).")
        .def_readonly("builder", &ModuleBlock::builder,
                      "The builder that serves the type code (\"BuildAo4Block\"), or \"\".")
        .def_readonly("module", &ModuleBlock::module,
                      "What the module is (\"4 analog outputs\"), or \"\".")
        .def("__repr__", [](const ModuleBlock& b) {
            // Leaves out the bytes and the fields, which would make the text very long; both are
            // attributes.
            return "ModuleBlock(result=" + std::to_string(b.result) +
                   ", module=" + py::repr(py::str(b.module)).cast<std::string>() +
                   ", input_bytes=" + std::to_string(b.input_bytes) +
                   ", output_bytes=" + std::to_string(b.output_bytes) + ")";
        });

    // Runs with the GIL held, unlike the card calls: it waits on no hardware, so there is little
    // to gain by letting other threads in.
    m.def("describe_block", &describe_block, py::arg("descriptor"),
          "Builds the parameter block of one module without a card, with the library's own\n"
          "builders. Touches no card and no download in progress.");
}

}  // namespace

void BindBlocks(py::module_& m) {
    // The descriptor classes come first, since describe_block takes a ModuleDescriptor and
    // ModuleBlock carries one; pybind11 puts the Python name into a signature only for types
    // already registered, and the C++ name otherwise.
    BindDescriptor(m);
    BindBlock(m);
}

}  // namespace tarsa300::python
