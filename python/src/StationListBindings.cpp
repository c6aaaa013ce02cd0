// Station lists: check_station_list and its report, without a card.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <filesystem>
#include <optional>
#include <string>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

void BindStationLists(py::module_& m) {
    py::enum_<Severity>(m, "Severity", "How bad a station-list finding is.")
        .value("NOTE", Severity::note, "how the loader reads an unusual but harmless line")
        .value("WARNING", Severity::warning,
               "the loader configures something the writer probably did not mean")
        .value("ERROR", Severity::error,
               "the loader skips the section, or cannot read the file at all");

    py::enum_<StationType>(m, "StationType", "The kind of a listed station.")
        .value("GENERAL", StationType::general, "stationType HMI or generalIO")
        .value("ANALOG", StationType::analog, "stationType analogModule");

    py::class_<Finding>(m, "Finding", "One thing check_station_list found in a file.")
        .def_readonly("line", &Finding::line, "1 = the first line; 0 = the file as a whole.")
        .def_readonly("severity", &Finding::severity, "NOTE, WARNING or ERROR.")
        .def_readonly("text", &Finding::text, "One line, without the line number.")
        .def("__repr__", [](const Finding& f) {
            return "Finding(line=" + std::to_string(f.line) +
                   ", severity=" + py::str(py::cast(f.severity)).cast<std::string>() +
                   ", text=" + py::repr(py::str(f.text)).cast<std::string>() + ")";
        });

    py::class_<ListedStation>(m, "ListedStation",
                              "One station the loader configures, as it configures it.")
        .def_readonly("station", &ListedStation::station, "stationNum as the loader takes it.")
        .def_readonly("type", &ListedStation::type, "GENERAL or ANALOG.")
        .def_readonly("type_name", &ListedStation::type_name,
                      "As written: \"HMI\", \"generalIO\" or \"analogModule\".")
        .def_readonly("input_length", &ListedStation::input_length, "Input bytes.")
        .def_readonly("output_length", &ListedStation::output_length, "Output bytes.")
        .def_readonly("baud_code", &ListedStation::baud_code,
                      "0 = 0.5, 1 = 1, 2 = 1.5, 3 = 2 Mbit/s.")
        .def_readonly("section", &ListedStation::section, "\"station3\".")
        .def_readonly("line", &ListedStation::line, "The line of the section's name.")
        .def("__repr__", [](const ListedStation& s) {
            return "ListedStation(station=" + std::to_string(s.station) +
                   ", type_name=" + py::repr(py::str(s.type_name)).cast<std::string>() +
                   ", input_length=" + std::to_string(s.input_length) +
                   ", output_length=" + std::to_string(s.output_length) +
                   ", baud_code=" + std::to_string(s.baud_code) + ")";
        });

    py::class_<StationListReport>(m, "StationListReport",
                                  "What the loader makes of a station list file.")
        .def_property_readonly(
            "path",
            [](const StationListReport& r) -> std::optional<std::filesystem::path> {
                if (r.path.empty()) return std::nullopt;
                return r.path;
            },
            "The file the loader reads (the path given, or the path without its last\n"
            "character when only that one opens), or None when neither opens.")
        .def_readonly("readable", &StationListReport::readable,
                      "Whether the loader reads the file.")
        .def_readonly("total_stations", &StationListReport::total_stations,
                      "[TotalStations] TotalNumbers as read (0 when missing).")
        .def_readonly("stations", &StationListReport::stations,
                      "What the loader configures, in its order.")
        .def_readonly("findings", &StationListReport::findings,
                      "In line order; those about the file as a whole (line 0) first.");

    m.def(
        "check_station_list",
        [](const std::filesystem::path& path) {
            py::gil_scoped_release released;
            return check_station_list(path);
        },
        py::arg("path"),
        "Reads a station list (a str or os.PathLike path) with the loader's own reader and\n"
        "rules, without a card: what Card.load_station_list would configure, and what in\n"
        "the file it skips or reads otherwise than it looks. A file that cannot be read is a\n"
        "finding, not an exception.");
}

}  // namespace tarsa300::python
