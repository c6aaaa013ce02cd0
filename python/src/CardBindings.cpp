// One card: tarsa300.Card over tarsa300::Card, with the records its operations take and
// give, its opening and closing, and the window; its other groups of operations are
// bound in the Card*Bindings.cpp beside this one (SharedCard.h lists them).
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "SharedCard.h"

namespace tarsa300::python {

namespace {

// The records the Card's operations take and give.
void BindCardRecords(py::module_& m) {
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

    py::class_<CardHealth>(m, "CardHealth",
                           "Whether an open card is alive, as Card.health reads it.")
        .def_readonly("ready", &CardHealth::ready, "The card's ready register reads 1.")
        .def_readonly("present", &CardHealth::present,
                      "The system still finds the card behind the Card's mapping (for a\n"
                      "simulated card: its server still runs and serves this window).")
        .def_property_readonly("alive", &CardHealth::alive, "ready and present.");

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

// Closing: the C++ close under the lock, then the caller's windows let go (with the GIL).
void CloseCard(SharedCard& c) {
    c.RunLockedWithoutGil([](Card& card) { card.close(); });
    c.window.reset();
    c.ehmi_window.reset();
}

std::string CardRepr(SharedCard& c) {
    const auto [address, open, read_only] = c.RunLockedWithoutGil([](Card& card) {
        return std::tuple(card.pci_address(), card.is_open(), card.read_only());
    });
    const std::string where = address.empty() ? std::string("(a caller's window)") : address;
    const char* state = !open ? "closed" : read_only ? "open read-only" : "open";
    return "<tarsa300.Card " + where + " " + state + ">";
}

}  // namespace

void BindCardOpenClose(py::class_<SharedCard>& card) {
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
                    py::gil_scoped_release released;
                    opened.emplace(Card::open(options));
                }
                return std::make_unique<SharedCard>(std::move(*opened));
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
                auto c = std::make_unique<SharedCard>(Card::attach(view->data()));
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
            "__enter__", [](SharedCard& c) -> SharedCard& { return c; },
            py::return_value_policy::reference)
        .def(
            "__exit__",
            [](SharedCard& c, const py::object&, const py::object&, const py::object&) {
                CloseCard(c);
                return false;
            },
            py::arg("type"), py::arg("value"), py::arg("traceback"))
        .def_property_readonly(
            "is_open",
            [](SharedCard& c) {
                return c.RunLockedWithoutGil([](Card& k) { return k.is_open(); });
            },
            "Whether the Card still holds its window.")
        .def_property_readonly(
            "pci_address",
            [](SharedCard& c) {
                return c.RunLockedWithoutGil([](Card& k) { return k.pci_address(); });
            },
            "The card's PCI address; \"\" for an attached window.")
        .def_property_readonly(
            "read_only",
            [](SharedCard& c) {
                return c.RunLockedWithoutGil([](Card& k) { return k.read_only(); });
            },
            "Whether the window is mapped read-only.")
        .def(
            "health",
            [](SharedCard& c) { return c.RunLockedWithoutGil([](Card& k) { return k.health(); }); },
            "Whether the card is alive now: one read of its ready register and what the\n"
            "system knows of the card's end (a card whose server or firmware went away keeps\n"
            "its window's last bytes). Both fields False on a closed card.")
        .def(
            "record",
            [](SharedCard& c, const std::filesystem::path& path) {
                c.RunLockedWithoutGil([&](Card& k) { k.record(path); });
            },
            py::arg("path"),
            "Records every access to the card's windows, and every operation on it, from now\n"
            "on into path, in TARSA300_RECORD's file format (tarsa-sim trace draws it). The\n"
            "file is written when the recording stops (stop_recording, close, record again)\n"
            "or the program exits. It begins after the open: it can be drawn, not replayed.")
        .def(
            "stop_recording",
            [](SharedCard& c) { c.RunLockedWithoutGil([](Card& k) { k.stop_recording(); }); },
            "Writes and closes the recording that record started; nothing when there is none.")
        .def("__repr__", &CardRepr);
}

void BindCardWindow(py::class_<SharedCard>& card) {
    card.def(
            "read",
            [](SharedCard& c, int offset, long long length) {
                std::vector<std::uint8_t> bytes(Length(length, "read"));
                c.RunLockedWithoutGil([&](Card& k) { k.read(offset, bytes); });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("offset"), py::arg("length"),
            "length bytes of the window from offset (KQ_ReadData), as bytes.")
        .def(
            "read_into",
            [](SharedCard& c, int offset, const py::object& buffer) {
                const BufferView view(buffer, true);
                c.RunLockedWithoutGil([&](Card& k) { k.read(offset, view.bytes()); });
            },
            py::arg("offset"), py::arg("buffer"),
            "Fills a writable buffer (bytearray, memoryview, ...) from the window at offset.")
        .def(
            "write",
            [](SharedCard& c, int offset, const py::object& data) {
                const BufferView view(data, false);
                c.RunLockedWithoutGil([&](Card& k) { k.write(offset, view.bytes()); });
            },
            py::arg("offset"), py::arg("data"),
            "Writes bytes (any bytes-like object) into the window at offset (KQ_WriteData),\n"
            "paced as the card needs.")
        .def(
            "read_station_area",
            [](SharedCard& c, int station, int offset, long long length) {
                std::vector<std::uint8_t> bytes(Length(length, "read_station_area"));
                c.RunLockedWithoutGil(
                    [&](Card& k) { k.read_station_area(station, offset, bytes); });
                return py::bytes(reinterpret_cast<const char*>(bytes.data()), bytes.size());
            },
            py::arg("station"), py::arg("offset"), py::arg("length"),
            "length bytes of the station's area from its start (station * 512 + offset;\n"
            "CFG_GetAny), as bytes.")
        .def(
            "write_station_outputs",
            [](SharedCard& c, int station, int offset, const py::object& data) {
                const BufferView view(data, false);
                c.RunLockedWithoutGil(
                    [&](Card& k) { k.write_station_outputs(station, offset, view.bytes()); });
            },
            py::arg("station"), py::arg("offset"), py::arg("data"),
            "Writes bytes into the station's outputs from output byte 0 (station * 512 + 256\n"
            "+ offset; CFG_SetAny).");
}

void BindCard(py::module_& m) {
    BindCardRecords(m);
    py::class_<SharedCard> card(
        m, "Card",
        "One card, with its own state: stations, output shadow, download and mailbox of its\n"
        "own, independent of every other Card. Open it with Card.open() in a with block;\n"
        "closing releases the window and the claim. Calls that wait on the card release the\n"
        "GIL; calls on one Card from several threads take turns.");
    BindCardOpenClose(card);
    BindCardWindow(card);
    BindCardBus(card);
    BindCardStations(card);
    BindCardProcessIo(card);
    BindCardStationLists(card);
    BindCardModules(card);
    BindCardMailbox(card);
    BindCardBus301(card);
    BindCardEhmi(card);
}

}  // namespace tarsa300::python
