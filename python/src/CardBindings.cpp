// One card: tarsa300.Card over tarsa300::Card, with every operation of the C++ class in
// its groups. Each call that touches the card runs with the GIL released, so that other
// Python threads run while it waits on the card (a download's poll can take a minute),
// and under the Card's own lock, since the library serialises nothing: two threads may
// share a Card and their calls take turns. Buffers are taken through the buffer protocol
// before the GIL is released, and held until the call returns.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <tuple>
#include <utility>
#include <vector>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

namespace {

constexpr std::size_t kWindowBytes = 16384;

// A C-contiguous view of a buffer-protocol object, taken with the GIL held and released
// with the GIL held (the binding's own scope, outside the unlocked call). While it is
// held, the object cannot be resized or closed (a bytearray, a mmap). Never moved: an
// exporter may point the view's fields into the view itself.
class BufferView {
  public:
    BufferView(const py::handle& object, bool writable) {
        const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() { PyBuffer_Release(&view_); }

    std::uint8_t* data() const { return static_cast<std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }
    std::span<std::uint8_t> bytes() const { return {data(), size()}; }

  private:
    Py_buffer view_{};
};

// A window the caller mapped, for Card.attach and attach_ehmi: writable, the window's
// 16384 bytes at least, and held for as long as the Card may use it.
std::unique_ptr<BufferView> WindowView(const py::handle& window) {
    auto view = std::make_unique<BufferView>(window, true);
    if (view->size() < kWindowBytes)
        throw py::value_error("a window is a writable buffer of at least 16384 bytes, not " +
                              std::to_string(view->size()));
    return view;
}

[[noreturn]] void Refuse(const char* what) {
    throw std::system_error(make_error_code(errc::argument), what);
}

// A length the library's call would refuse anyway (its C parameter holds 0..65535) is
// refused before anything is allocated for it.
std::size_t Length(long long length, const char* what) {
    if (length < 0 || length > 0xFFFF) Refuse(what);
    return static_cast<std::size_t>(length);
}

// tarsa300.Card: the C++ Card, its lock, and the windows a caller gave it.
struct PyCard {
    explicit PyCard(Card opened) : card(std::move(opened)) {}

    // Runs an operation on the card with the GIL released and the lock held. The
    // operation returns plain C++ values; Python objects are made after the GIL is back.
    template <typename Operation>
    auto Run(Operation&& operation) {
        py::gil_scoped_release unlocked;
        std::lock_guard<std::mutex> hold(lock);
        return operation(card);
    }

    std::mutex lock;
    // The caller's windows, declared before the card so that they are let go only after
    // the card has closed.
    std::unique_ptr<BufferView> window;
    std::unique_ptr<BufferView> ehmi_window;
    Card card;
};

void BindValues(py::module_& m) {
    py::enum_<Baud>(m, "Baud", "The bus baud rates, by the code the control byte carries.")
        .value("MBIT_0_5", Baud::mbit_0_5, "0.5 Mbit/s (code 0)")
        .value("MBIT_1", Baud::mbit_1, "1 Mbit/s (code 1)")
        .value("MBIT_1_5", Baud::mbit_1_5, "1.5 Mbit/s (code 2)")
        .value("MBIT_2", Baud::mbit_2, "2 Mbit/s (code 3)");

    py::enum_<DownloadStep>(m, "DownloadStep",
                            "Where a module's block stands in a parameter download.")
        .value("FIRST", DownloadStep::first, "opens a download and sends this module's block")
        .value("NEXT", DownloadStep::next, "sends a further module's block")
        .value("LAST", DownloadStep::last,
               "sends the last module's block and completes the download")
        .value("ONLY", DownloadStep::only, "opens, sends the one block and completes");

    py::class_<Bus301Layout>(m, "Bus301Layout",
                             "The second-generation bus as its bring-up found it.")
        .def_readonly("module_ids", &Bus301Layout::module_ids, "One per module, in bus order.")
        .def_readonly("data_addresses", &Bus301Layout::data_addresses,
                      "Each module's data registers.")
        .def_readonly("data_sizes", &Bus301Layout::data_sizes, "Each module's data size.");

    py::class_<PresenceTest>(m, "PresenceTest", "What a presence test read of one station.")
        .def_readonly("present", &PresenceTest::present,
                      "The station answered: bit 1 of its flag byte clear.")
        .def_readonly("flag", &PresenceTest::flag, "The station flag byte as read.");

    py::class_<AnalogChannelRecord>(m, "AnalogChannelRecord",
                                    "The settings of one analog channel, sent through the "
                                    "station's mailbox.")
        .def(py::init([](std::uint8_t byte_value, std::int16_t signed_value,
                         std::uint16_t unsigned_value) {
                 AnalogChannelRecord r{};
                 r.byteValue = byte_value;
                 r.signedValue = signed_value;
                 r.unsignedValue = unsigned_value;
                 return r;
             }),
             py::kw_only(), py::arg("byte_value") = 0, py::arg("signed_value") = 0,
             py::arg("unsigned_value") = 0)
        .def_readwrite("byte_value", &AnalogChannelRecord::byteValue, "0..255")
        .def_readwrite("signed_value", &AnalogChannelRecord::signedValue, "-32768..32767")
        .def_readwrite("unsigned_value", &AnalogChannelRecord::unsignedValue, "0..65535");

    py::class_<EncoderChannelConfig>(m, "EncoderChannelConfig",
                                     "The configuration of a Tarsa301 encoder channel: three "
                                     "words and ten 32-bit values.")
        .def(py::init([](const std::array<std::uint16_t, 3>& words,
                         const std::array<std::uint32_t, 10>& values) {
                 EncoderChannelConfig c{};
                 for (std::size_t i = 0; i < words.size(); ++i) c.words[i] = words[i];
                 for (std::size_t i = 0; i < values.size(); ++i) c.values[i] = values[i];
                 return c;
             }),
             py::kw_only(), py::arg("words") = std::array<std::uint16_t, 3>{},
             py::arg("values") = std::array<std::uint32_t, 10>{})
        .def_property_readonly(
            "words",
            [](const EncoderChannelConfig& c) {
                return std::vector<std::uint16_t>(std::begin(c.words), std::end(c.words));
            },
            "The three words.")
        .def_property_readonly(
            "values",
            [](const EncoderChannelConfig& c) {
                return std::vector<std::uint32_t>(std::begin(c.values), std::end(c.values));
            },
            "The ten values.");

    py::class_<EncoderChannelReadback>(m, "EncoderChannelReadback",
                                       "What a Tarsa301 encoder channel reads back.")
        .def_property_readonly(
            "words",
            [](const EncoderChannelReadback& r) {
                return std::vector<std::uint16_t>(std::begin(r.words), std::end(r.words));
            },
            "The three words.")
        .def_property_readonly(
            "values",
            [](const EncoderChannelReadback& r) {
                return std::vector<std::uint32_t>(std::begin(r.values), std::end(r.values));
            },
            "The four values.");
}

void BindDiscovery(py::module_& m) {
    py::class_<CardInfo>(m, "CardInfo",
                         "One PCI function with the card's vendor id (0x11D4) and device id "
                         "0x1535 or 0x1536, or with one of the ids of TARSA300_PCI_IDS.")
        .def_readonly("pci_address", &CardInfo::pci_address,
                      "\"0000:03:00.0\"; what Card.open(pci_address=...) takes.")
        .def_readonly("vendor_id", &CardInfo::vendor_id,
                      "0x11D4, or a stand-in's; 0 when its ids could not be read.")
        .def_readonly("device_id", &CardInfo::device_id,
                      "0x1535 or 0x1536, or a stand-in's; 0 when its ids could not be read.")
        .def_readonly("window_size", &CardInfo::window_size,
                      "Length of the BAR that holds the window (16384 or more when usable).")
        .def_readonly("usable", &CardInfo::usable, "Whether the library can open it.")
        .def_readonly("reason", &CardInfo::reason, "Why not, in one line, when not usable.")
        .def_readonly("driver", &CardInfo::driver,
                      "The kernel driver bound to the function, or \"\".")
        .def_readonly("access", &CardInfo::access,
                      "How the library maps it: \"vfio\" for a function bound to vfio-pci, "
                      "else \"sysfs\".")
        .def_readonly("vfio_group", &CardInfo::vfio_group,
                      "Its IOMMU group (N of /dev/vfio/N) on \"vfio\", or None.")
        .def_readonly("held_by", &CardInfo::held_by,
                      "The process id of another program holding the card (its claim on "
                      "\"sysfs\", its group on \"vfio\"), or None.")
        .def("__repr__", [](const CardInfo& c) {
            return "CardInfo(pci_address=" + py::repr(py::str(c.pci_address)).cast<std::string>() +
                   ", access=" + py::repr(py::str(c.access)).cast<std::string>() +
                   ", usable=" + (c.usable ? "True" : "False") + ")";
        });

    m.def(
        "find_cards",
        []() {
            py::gil_scoped_release unlocked;
            return find_cards();
        },
        "Every PCI function of the card under the sysfs root the library uses\n"
        "(TARSA300_SYSFS_ROOT or /sys/bus/pci), in the order the open tries them: the first\n"
        "usable one is the card Card.open() opens. Empty when there is none; raises Error\n"
        "(NO_WINDOW) when the tree itself cannot be read.");
}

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
            py::gil_scoped_release unlocked;
            return check_station_list(path);
        },
        py::arg("path"),
        "Reads a station list (a str or os.PathLike path) with the loader's own reader and\n"
        "rules, without a card: what Card.load_station_list would configure, and what in\n"
        "the file it skips or reads otherwise than it looks. A file that cannot be read is a\n"
        "finding, not an exception.");
}

// Closing: the C++ close under the lock, then the caller's windows let go (with the GIL).
void CloseCard(PyCard& c) {
    c.Run([](Card& card) {
        card.close();
        return 0;
    });
    c.window.reset();
    c.ehmi_window.reset();
}

std::string CardRepr(PyCard& c) {
    const auto [address, open, read_only] = c.Run([](Card& card) {
        return std::tuple(card.pci_address(), card.is_open(), card.read_only());
    });
    const std::string where = address.empty() ? std::string("(a caller's window)") : address;
    const char* state = !open ? "closed" : read_only ? "open read-only" : "open";
    return "<tarsa300.Card " + where + " " + state + ">";
}

void BindOpenClose(py::class_<PyCard>& card) {
    card.def_static(
            "open",
            [](std::optional<std::string> pci_address, bool bring_up, bool read_only, bool force) {
                OpenOptions options;
                options.pci_address = pci_address.value_or("");
                options.bring_up = bring_up;
                options.read_only = read_only;
                options.force = force;
                std::optional<Card> opened;
                {
                    py::gil_scoped_release unlocked;
                    opened.emplace(Card::open(options));
                }
                return std::make_unique<PyCard>(std::move(*opened));
            },
            py::arg("pci_address") = py::none(), py::kw_only(), py::arg("bring_up") = true,
            py::arg("read_only") = false, py::arg("force") = false,
            "Finds, maps and claims the card (pci_address \"0000:03:00.0\", or None for the\n"
            "card the C open would choose) and, with bring_up, brings its bus up and lets it\n"
            "settle. read_only maps the window read-only and takes no claim: every write then\n"
            "raises Error (READ_ONLY). force opens a card another program holds. Raises\n"
            "Error: NO_WINDOW (no such card, or it cannot be mapped), CARD_HELD, BRINGUP.")
        .def_static(
            "attach",
            [](const py::object& window) {
                auto view = WindowView(window);
                auto c = std::make_unique<PyCard>(Card::attach(view->data()));
                c->window = std::move(view);
                return c;
            },
            py::arg("window"),
            "A window the caller mapped (a writable buffer of at least 16384 bytes, such as\n"
            "an mmap of the card's BAR), held until the Card closes. No discovery, no claim,\n"
            "no bring-up.")
        .def("close", &CloseCard,
             "Releases the window and the claim; afterwards every operation raises Error\n"
             "(NO_WINDOW). Closing twice does nothing.")
        .def(
            "__enter__", [](PyCard& c) -> PyCard& { return c; }, py::return_value_policy::reference)
        .def(
            "__exit__",
            [](PyCard& c, const py::object&, const py::object&, const py::object&) {
                CloseCard(c);
                return false;
            },
            py::arg("type"), py::arg("value"), py::arg("traceback"))
        .def_property_readonly(
            "is_open", [](PyCard& c) { return c.Run([](Card& k) { return k.is_open(); }); },
            "Whether the Card still holds its window.")
        .def_property_readonly(
            "pci_address", [](PyCard& c) { return c.Run([](Card& k) { return k.pci_address(); }); },
            "The card's PCI address; \"\" for an attached window.")
        .def_property_readonly(
            "read_only", [](PyCard& c) { return c.Run([](Card& k) { return k.read_only(); }); },
            "Whether the window is mapped read-only.")
        .def("__repr__", &CardRepr);
}

void BindWindow(py::class_<PyCard>& card) {
    card.def(
            "read",
            [](PyCard& c, int offset, long long length) {
                std::vector<std::uint8_t> bytes(Length(length, "read"));
                c.Run([&](Card& k) {
                    k.read(offset, bytes);
                    return 0;
                });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("offset"), py::arg("length"),
            "length bytes of the window from offset (KQ_ReadData), as bytes.")
        .def(
            "read_into",
            [](PyCard& c, int offset, const py::object& buffer) {
                const BufferView view(buffer, true);
                c.Run([&](Card& k) {
                    k.read(offset, view.bytes());
                    return 0;
                });
            },
            py::arg("offset"), py::arg("buffer"),
            "Fills a writable buffer (bytearray, memoryview, ...) from the window at offset.")
        .def(
            "write",
            [](PyCard& c, int offset, const py::object& data) {
                const BufferView view(data, false);
                c.Run([&](Card& k) {
                    k.write(offset, view.bytes());
                    return 0;
                });
            },
            py::arg("offset"), py::arg("data"),
            "Writes bytes (any bytes-like object) into the window at offset (KQ_WriteData),\n"
            "paced as the card needs.")
        .def(
            "read_station_area",
            [](PyCard& c, int station, int offset, long long length) {
                std::vector<std::uint8_t> bytes(Length(length, "read_station_area"));
                c.Run([&](Card& k) {
                    k.read_station_area(station, offset, bytes);
                    return 0;
                });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("station"), py::arg("offset"), py::arg("length"),
            "length bytes of the station's area from its start (station * 512 + offset;\n"
            "CFG_GetAny), as bytes.")
        .def(
            "write_station_outputs",
            [](PyCard& c, int station, int offset, const py::object& data) {
                const BufferView view(data, false);
                c.Run([&](Card& k) {
                    k.write_station_outputs(station, offset, view.bytes());
                    return 0;
                });
            },
            py::arg("station"), py::arg("offset"), py::arg("data"),
            "Writes bytes into the station's outputs from output byte 0 (station * 512 + 256\n"
            "+ offset; CFG_SetAny).");
}

// A method with the GIL released and the Card's lock held: the C++ member and its
// arguments as they are, its result converted once the GIL is back.
template <typename Result, typename Class, typename... Args>
auto Unlocked(Result (Class::*member)(Args...)) {
    return [member](PyCard& c, Args... args) {
        return c.Run([&](Card& k) { return (k.*member)(args...); });
    };
}
template <typename Result, typename Class, typename... Args>
auto Unlocked(Result (Class::*member)(Args...) const) {
    return [member](PyCard& c, Args... args) {
        return c.Run([&](Card& k) { return (k.*member)(args...); });
    };
}

void BindBusAndStations(py::class_<PyCard>& card) {
    // ---- Bus ----
    card.def("bring_up", Unlocked(&Card::bring_up),
             "Disables every station, runs the handshake with the card and tests each\n"
             "station for presence (CFG_BusInitial). Error TIMEOUT: the card never ready.")
        .def("bring_up_extended", Unlocked(&Card::bring_up_extended),
             "The bring-up that also resets the stations' download handshake bytes\n"
             "(CFG_BusInitialEx).")
        .def("station_present", Unlocked(&Card::station_present), py::arg("station"),
             "Whether the station answered at the last bring-up (False before any).")
        .def("bring_up_presence", Unlocked(&Card::bring_up_presence), py::arg("station"),
             "What the last bring-up's presence test read of the station (a PresenceTest),\n"
             "or None before any bring-up and after the extended one.")
        .def("test_presence", Unlocked(&Card::test_presence), py::arg("station"),
             "The bring-up's presence test of one disabled station without lengths, now\n"
             "(enabled for 4 ms, its flag byte read, disabled): a PresenceTest. Error\n"
             "ARGUMENT for a station that is enabled or has lengths.");

    // ---- Stations ----
    card.def("begin_configuration", Unlocked(&Card::begin_configuration),
             "Starts a station setup (CFG_ConfigStart).")
        .def("configure_station", Unlocked(&Card::configure_station), py::arg("station"),
             py::arg("input_length"), py::arg("output_length"), py::arg("baud"),
             "Sets a station's input and output byte counts (0..240) and baud rate\n"
             "(CFG_Confige_HMI). A station that did not answer at the bring-up is skipped.")
        .def("configure_baud", Unlocked(&Card::configure_baud), py::arg("station"), py::arg("baud"),
             "Sets a station's baud rate (CFG_Confige_Baudrate).")
        .def("enable_station", Unlocked(&Card::enable_station), py::arg("station"),
             py::arg("enable"), "Enables or disables a station (CFG_EnableStation).")
        .def("station_flag", Unlocked(&Card::station_flag), py::arg("station"),
             "The station's flag byte (0..255), 0 when it cannot be read (CFG_ReadStationFlag).")
        .def("reset_all_outputs", Unlocked(&Card::reset_all_outputs),
             "Resets every station's outputs (CFG_AllOutputReset).")
        .def("finish_configuration", Unlocked(&Card::finish_configuration),
             "Enables the configured stations (CFG_AllConfigFinish(0)).")
        .def("finish_configuration_extended", Unlocked(&Card::finish_configuration_extended),
             "The finish that also sets the download handshake bytes (CFG_AllConfigFinishEx(0)).")
        .def("abort_configuration", Unlocked(&Card::abort_configuration),
             "Resets every station instead of finishing; raises only when the reset's\n"
             "access fails.")
        .def("station_status", Unlocked(&Card::station_status), py::arg("station"),
             "The station's status word (KQ_GetStsExtMdl); bit 0x02 set: not answering.")
        .def("stop_station_cpu", Unlocked(&Card::stop_station_cpu), py::arg("station"),
             "Stops the station's processor (CFG_CPUStop).")
        .def("clear_station_alarm", Unlocked(&Card::clear_station_alarm), py::arg("station"),
             "Clears the station's alarm (CFG_ClearStationAlarm).");
}

void BindProcessIo(py::class_<PyCard>& card) {
    card.def("set_output_word", Unlocked(&Card::set_output_word), py::arg("station"),
             py::arg("index"), py::arg("value"),
             "Writes output word index (0..3) of the station (KQ_SetExtIoValue).")
        .def(
            "set_output_words",
            [](PyCard& c, int station, int start, const std::vector<std::uint16_t>& values) {
                c.Run([&](Card& k) {
                    k.set_output_words(station, start, values);
                    return 0;
                });
            },
            py::arg("station"), py::arg("start"), py::arg("values"),
            "Writes output words from start, one int (0..65535) each (KQ_SetExtIoValueEx).")
        .def("set_output_bit", Unlocked(&Card::set_output_bit), py::arg("station"),
             py::arg("index"), py::arg("bit"), py::arg("value"),
             "Sets or clears bit (0..15) of output word index (KQ_SetExtIoBit).")
        .def("input_word", Unlocked(&Card::input_word), py::arg("station"), py::arg("index"),
             "Input word index (0..3) of the station (KQ_GetExtIoValue).")
        .def(
            "input_words",
            [](PyCard& c, int station, int start, long long count) {
                std::vector<std::uint16_t> values(Length(count, "input_words"));
                c.Run([&](Card& k) {
                    k.input_words(station, start, values);
                    return 0;
                });
                return values;
            },
            py::arg("station"), py::arg("start"), py::arg("count"),
            "count input words from start, as a list of int (KQ_GetExtIoValueEx).")
        .def("input_bit", Unlocked(&Card::input_bit), py::arg("station"), py::arg("index"),
             py::arg("bit"), "Bit (0..15) of input word index (KQ_GetExtIoBit).")
        .def("output_word", Unlocked(&Card::output_word), py::arg("station"), py::arg("index"),
             "The output word last written (the library's shadow; no window access).")
        .def("output_bit", Unlocked(&Card::output_bit), py::arg("station"), py::arg("index"),
             py::arg("bit"), "A bit of the output word last written (the shadow).")
        .def("set_analog_output", Unlocked(&Card::set_analog_output), py::arg("station"),
             py::arg("channel"), py::arg("value"),
             "Writes analog output channel (0..119) of the station (KQ_SetExtAoValue).")
        .def("analog_input", Unlocked(&Card::analog_input), py::arg("station"), py::arg("channel"),
             "Analog input channel (0..119), read three times (KQ_GetExtAiValue); Error\n"
             "NOT_FOUND when all three readings differ.");
}

void BindSetupFromFiles(py::class_<PyCard>& card) {
    // ---- Station lists ----
    card.def(
        "load_station_list",
        [](PyCard& c, const std::filesystem::path& path) {
            return c.Run([&](Card& k) { return k.load_station_list(path); });
        },
        py::arg("path"),
        "A whole station setup from a station list file (a str or os.PathLike path;\n"
        "KQ_LoadExtConfig); returns the report of what it configured. Error ARGUMENT: a\n"
        "file it cannot read (every station then reset).");

    // ---- Modules ----
    card.def(
            "download_module",
            [](PyCard& c, ModuleDescriptor& descriptor, DownloadStep step) {
                // The card works on a copy, so that no other thread can change the
                // descriptor under the download; clamped values are copied back.
                ModuleDescriptor sent = descriptor;
                try {
                    c.Run([&](Card& k) {
                        k.download_module(sent, step);
                        return 0;
                    });
                } catch (...) {
                    descriptor = sent;
                    throw;
                }
                descriptor = sent;
            },
            py::arg("descriptor"), py::arg("step"),
            "Builds the module's parameter block and sends it to its station in a download\n"
            "(CFG_WriteModuleConfig); some builders clamp values in descriptor.params.")
        .def(
            "station_modules",
            [](PyCard& c, int station) {
                return c.Run([&](Card& k) { return k.station_modules(station); });
            },
            py::arg("station"),
            "The module type codes the station reports, in slot order (ScanStationConfig).");

    // ---- Mailbox of analog stations ----
    card.def("send_open", Unlocked(&Card::send_open), py::arg("station"), py::arg("baud"),
             "Raises the send bit of a station present at the bring-up (TarsaSendOpen).")
        .def("write_analog_channel", Unlocked(&Card::write_analog_channel), py::arg("station"),
             py::arg("channel"), py::arg("bank"), py::arg("record"),
             "Writes one analog channel's record through the station's mailbox\n"
             "(Tarsa300AnalogChannelCfg mode 0); Error NOT_FOUND when not acknowledged.")
        .def("commit_analog_channels", Unlocked(&Card::commit_analog_channels), py::arg("station"),
             "Runs the station's commit of the channel records.")
        .def("set_analog_baud", Unlocked(&Card::set_analog_baud), py::arg("station"),
             py::arg("baud"), "Sets an analog station's baud rate (Tarsa300AnalogSetBaudRate).");
}

void BindBus301AndEhmi(py::class_<PyCard>& card) {
    // ---- Second-generation bus ----
    card.def("bus301_reset", Unlocked(&Card::bus301_reset),
             "Resets the word-register bus (CFG_BusReset301).")
        .def("bus301_scan", Unlocked(&Card::bus301_scan),
             "The module ids found on the bus (CFG_BusScan301).")
        .def("bus301_bring_up", Unlocked(&Card::bus301_bring_up),
             "Brings the bus up (CFG_BusInitial301); Error READ_LENGTH when the card's module\n"
             "count differs from the ids found.")
        .def("bus301_online_count", Unlocked(&Card::bus301_online_count),
             "How many modules are online (CFG_ReadOnlineSlaveNum).")
        .def(
            "bus301_write",
            [](PyCard& c, int address, const std::vector<std::uint16_t>& words) {
                c.Run([&](Card& k) {
                    k.bus301_write(address, words);
                    return 0;
                });
            },
            py::arg("address"), py::arg("words"),
            "Writes 16-bit register words (ints) from address (CFG_WriteModule301).")
        .def(
            "bus301_read",
            [](PyCard& c, int address, long long count) {
                std::vector<std::uint16_t> words(Length(count, "bus301_read"));
                c.Run([&](Card& k) {
                    k.bus301_read(address, words);
                    return 0;
                });
                return words;
            },
            py::arg("address"), py::arg("count"),
            "count register words from address, as a list of int (CFG_ReadModule301).")
        .def("bus301_read_registers", Unlocked(&Card::bus301_read_registers),
             "The 16 registers at offsets 0..30 (CFG_ReadAll).")
        .def("bus301_configure_encoder", Unlocked(&Card::bus301_configure_encoder),
             py::arg("address"), py::arg("config"),
             "Configures an encoder channel (CFG_Tarsa301EncoderChannelCfg).")
        .def("bus301_read_encoder", Unlocked(&Card::bus301_read_encoder), py::arg("address"),
             "Reads an encoder channel back (CFG_ReadTarsa301EncoderChannel).");

    // ---- eHMI ----
    card.def(
            "attach_ehmi",
            [](PyCard& c, const py::object& window) {
                auto view = WindowView(window);
                std::uint8_t* base = view->data();
                c.Run([&](Card& k) {
                    k.attach_ehmi(base);
                    return 0;
                });
                c.ehmi_window = std::move(view);
            },
            py::arg("window"),
            "The eHMI window the caller mapped (a writable buffer of at least 16384 bytes,\n"
            "such as an mmap of resource3), held until the Card closes (KQMT_Open_EHMI mode 0).")
        .def("map_ehmi", Unlocked(&Card::map_ehmi),
             "Maps the card's eHMI window, its second 16 KB memory BAR, found by discovery;\n"
             "Error NO_WINDOW when it has none.")
        .def("open_ehmi", Unlocked(&Card::open_ehmi),
             "Brings the eHMI bus up and lets it settle (KQMT_Open_EHMI mode 1), after\n"
             "map_ehmi when the card has no eHMI window yet; Error BRINGUP without one.")
        .def(
            "read_ehmi",
            [](PyCard& c, int offset, long long length) {
                std::vector<std::uint8_t> bytes(Length(length, "read_ehmi"));
                c.Run([&](Card& k) {
                    k.read_ehmi(offset, bytes);
                    return 0;
                });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("offset"), py::arg("length"), "length bytes of the eHMI window from offset.")
        .def(
            "write_ehmi",
            [](PyCard& c, int offset, const py::object& data) {
                const BufferView view(data, false);
                c.Run([&](Card& k) {
                    k.write_ehmi(offset, view.bytes());
                    return 0;
                });
            },
            py::arg("offset"), py::arg("data"), "Writes bytes into the eHMI window at offset.")
        .def("ehmi_bring_up", Unlocked(&Card::ehmi_bring_up),
             "Brings the eHMI bus up (CFG_BusInitial_eHMI).")
        .def("ehmi_configure_station", Unlocked(&Card::ehmi_configure_station), py::arg("station"),
             py::arg("input_length"), py::arg("output_length"), py::arg("baud"),
             "Sets up an eHMI station (CFG_Confige_eHMI).");
}

void BindCardClass(py::module_& m) {
    py::class_<PyCard> card(
        m, "Card",
        "One card, with its own state: stations, output shadow, download and mailbox of its\n"
        "own, independent of every other Card. Open it with Card.open() in a with block;\n"
        "closing releases the window and the claim. Calls that wait on the card release the\n"
        "GIL; calls on one Card from several threads take turns.");
    BindOpenClose(card);
    BindWindow(card);
    BindBusAndStations(card);
    BindProcessIo(card);
    BindSetupFromFiles(card);
    BindBus301AndEhmi(card);
}

}  // namespace

void BindCard(py::module_& m) {
    BindValues(m);
    BindDiscovery(m);
    BindStationLists(m);
    BindCardClass(m);
}

}  // namespace tarsa300::python
