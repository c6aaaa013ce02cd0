// tarsa300.Card on the first-generation bus: the bring-up, station setup and
// maintenance, process I/O, station lists, module downloads and the analog stations'
// mailbox.
#include <pybind11/stl.h>
#include <pybind11/stl/filesystem.h>

#include <cstdint>
#include <filesystem>
#include <vector>

#include "SharedCard.h"

namespace tarsa300::python {

void BindCardBus(py::class_<SharedCard>& card) {
    card.def("bring_up", LockedWithoutGil(&Card::bring_up),
             "Disables every station, runs the handshake with the card and tests each\n"
             "station for presence (CFG_BusInitial). Error TIMEOUT: the card never ready.")
        .def("bring_up_extended", LockedWithoutGil(&Card::bring_up_extended),
             "The bring-up that also resets the stations' download handshake bytes\n"
             "(CFG_BusInitialEx).")
        .def("station_present", LockedWithoutGil(&Card::station_present), py::arg("station"),
             "Whether the station answered at the last bring-up (False before any).")
        .def("bring_up_presence", LockedWithoutGil(&Card::bring_up_presence), py::arg("station"),
             "What the last bring-up's presence test read of the station (a PresenceTest),\n"
             "or None before any bring-up and after the extended one.")
        .def("test_presence", LockedWithoutGil(&Card::test_presence), py::arg("station"),
             "The bring-up's presence test of one disabled station without lengths, now\n"
             "(enabled for 4 ms, its flag byte read, disabled): a PresenceTest. Error\n"
             "ARGUMENT for a station that is enabled or has lengths.");
}

void BindCardStations(py::class_<SharedCard>& card) {
    card.def("begin_configuration", LockedWithoutGil(&Card::begin_configuration),
             "Starts a station setup (CFG_ConfigStart).")
        .def("configure_station", LockedWithoutGil(&Card::configure_station), py::arg("station"),
             py::arg("input_length"), py::arg("output_length"), py::arg("baud"),
             "Sets a station's input and output byte counts (0..240) and baud rate\n"
             "(CFG_Confige_HMI). A station that did not answer at the bring-up is skipped.")
        .def("configure_baud", LockedWithoutGil(&Card::configure_baud), py::arg("station"),
             py::arg("baud"), "Sets a station's baud rate (CFG_Confige_Baudrate).")
        .def("enable_station", LockedWithoutGil(&Card::enable_station), py::arg("station"),
             py::arg("enable"), "Enables or disables a station (CFG_EnableStation).")
        .def("station_flag", LockedWithoutGil(&Card::station_flag), py::arg("station"),
             "The station's flag byte (0..255), 0 when it cannot be read (CFG_ReadStationFlag).")
        .def("reset_all_outputs", LockedWithoutGil(&Card::reset_all_outputs),
             "Resets every station's outputs (CFG_AllOutputReset).")
        .def("finish_configuration", LockedWithoutGil(&Card::finish_configuration),
             "Enables the configured stations (CFG_AllConfigFinish(0)).")
        .def("finish_configuration_extended",
             LockedWithoutGil(&Card::finish_configuration_extended),
             "The finish that also sets the download handshake bytes (CFG_AllConfigFinishEx(0)).")
        .def("abort_configuration", LockedWithoutGil(&Card::abort_configuration),
             "Resets every station instead of finishing; raises only when the reset's\n"
             "access fails.")
        .def("station_status", LockedWithoutGil(&Card::station_status), py::arg("station"),
             "The station's status word (KQ_GetStsExtMdl); bit 0x02 set: not answering.")
        .def("stop_station_cpu", LockedWithoutGil(&Card::stop_station_cpu), py::arg("station"),
             "Stops the station's processor (CFG_CPUStop).")
        .def("clear_station_alarm", LockedWithoutGil(&Card::clear_station_alarm),
             py::arg("station"), "Clears the station's alarm (CFG_ClearStationAlarm).");
}
void BindCardProcessIo(py::class_<SharedCard>& card) {
    card.def("set_output_word", LockedWithoutGil(&Card::set_output_word), py::arg("station"),
             py::arg("index"), py::arg("value"),
             "Writes output word index (0..3) of the station (KQ_SetExtIoValue).")
        .def(
            "set_output_words",
            [](SharedCard& c, int station, int start, const std::vector<std::uint16_t>& values) {
                c.RunLockedWithoutGil([&](Card& k) { k.set_output_words(station, start, values); });
            },
            py::arg("station"), py::arg("start"), py::arg("values"),
            "Writes output words from start, one int (0..65535) each (KQ_SetExtIoValueEx).")
        .def("set_output_bit", LockedWithoutGil(&Card::set_output_bit), py::arg("station"),
             py::arg("index"), py::arg("bit"), py::arg("value"),
             "Sets or clears bit (0..15) of output word index (KQ_SetExtIoBit).")
        .def("input_word", LockedWithoutGil(&Card::input_word), py::arg("station"),
             py::arg("index"), "Input word index (0..3) of the station (KQ_GetExtIoValue).")
        .def(
            "input_words",
            [](SharedCard& c, int station, int start, long long count) {
                std::vector<std::uint16_t> values(Length(count, "input_words"));
                c.RunLockedWithoutGil([&](Card& k) { k.input_words(station, start, values); });
                return values;
            },
            py::arg("station"), py::arg("start"), py::arg("count"),
            "count input words from start, as a list of int (KQ_GetExtIoValueEx).")
        .def("input_bit", LockedWithoutGil(&Card::input_bit), py::arg("station"), py::arg("index"),
             py::arg("bit"), "Bit (0..15) of input word index (KQ_GetExtIoBit).")
        .def("output_word", LockedWithoutGil(&Card::output_word), py::arg("station"),
             py::arg("index"),
             "The output word last written (the library's shadow; no window access).")
        .def("output_bit", LockedWithoutGil(&Card::output_bit), py::arg("station"),
             py::arg("index"), py::arg("bit"),
             "A bit of the output word last written (the shadow).")
        .def("set_analog_output", LockedWithoutGil(&Card::set_analog_output), py::arg("station"),
             py::arg("channel"), py::arg("value"),
             "Writes analog output channel (0..119) of the station (KQ_SetExtAoValue).")
        .def("analog_input", LockedWithoutGil(&Card::analog_input), py::arg("station"),
             py::arg("channel"),
             "Analog input channel (0..119), read three times (KQ_GetExtAiValue); Error\n"
             "NOT_FOUND when all three readings differ.");
}

void BindCardStationLists(py::class_<SharedCard>& card) {
    card.def(
        "load_station_list",
        [](SharedCard& c, const std::filesystem::path& path) {
            return c.RunLockedWithoutGil([&](Card& k) { return k.load_station_list(path); });
        },
        py::arg("path"),
        "A whole station setup from a station list file (a str or os.PathLike path;\n"
        "KQ_LoadExtConfig); returns the report of what it configured. Error ARGUMENT: a\n"
        "file it cannot read (every station then reset).");
}

void BindCardModules(py::class_<SharedCard>& card) {
    card.def(
            "download_module",
            [](SharedCard& c, ModuleDescriptor& descriptor, DownloadStep step) {
                // The card works on a copy, so that no other thread can change the
                // descriptor under the download; clamped values are copied back.
                ModuleDescriptor sent = descriptor;
                try {
                    c.RunLockedWithoutGil([&](Card& k) { k.download_module(sent, step); });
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
            [](SharedCard& c, int station) {
                return c.RunLockedWithoutGil([&](Card& k) { return k.station_modules(station); });
            },
            py::arg("station"),
            "The module type codes the station reports, in slot order (ScanStationConfig).");
}

void BindCardMailbox(py::class_<SharedCard>& card) {
    card.def("send_open", LockedWithoutGil(&Card::send_open), py::arg("station"), py::arg("baud"),
             "Raises the send bit of a station present at the bring-up (TarsaSendOpen).")
        .def("write_analog_channel", LockedWithoutGil(&Card::write_analog_channel),
             py::arg("station"), py::arg("channel"), py::arg("bank"), py::arg("record"),
             "Writes one analog channel's record through the station's mailbox\n"
             "(Tarsa300AnalogChannelCfg mode 0); Error NOT_FOUND when not acknowledged.")
        .def("commit_analog_channels", LockedWithoutGil(&Card::commit_analog_channels),
             py::arg("station"), "Runs the station's commit of the channel records.")
        .def("set_analog_baud", LockedWithoutGil(&Card::set_analog_baud), py::arg("station"),
             py::arg("baud"), "Sets an analog station's baud rate (Tarsa300AnalogSetBaudRate).");
}

}  // namespace tarsa300::python
