// Tarsa300.hpp: the C++ interface of the Tarsa300 library, in the same shared library
// as the C functions of Tarsa300.h (included here, and usable beside it). C++20 or
// later (std::span), with exceptions.
//
// Error rule, for every function of this interface: a function that fails throws
// std::system_error whose code() is in tarsa300::result_category(), with code().value()
// the library's result code (TARSA_* in Tarsa300.h; compare it with tarsa300::errc).
// No function here returns a result code for its own failure. Where a function reports
// what the card or a builder answered (ModuleBlock::result), or what a file holds
// (StationListReport::findings), that answer is data, not a failure, and nothing is
// thrown for it. A function that returns a list or a string may also throw
// std::bad_alloc. The C functions throw nothing.
//
// Numbers (stations, indices, lengths, channels) are taken as int; one that the C
// function's parameter cannot hold is refused with errc::argument (7) before any access,
// as the C function refuses one outside its range.
//
// Contents:
//   Result codes in words   result_category(), make_error_code(), errc
//                           (and in C: tarsa300_result_name, tarsa300_result_text)
//   Module parameter blocks describe_block(), ModuleBlock, BlockField, FieldForm
//   Finding the cards       find_cards(), CardInfo, pci_vendor_id, pci_device_ids,
//                           parse_pci_address(), PciAddress, bind_vfio(),
//                           unbind_vfio(), VfioBinding
//   Station lists           check_station_list(), StationListReport, ListedStation,
//                           Finding, Severity, StationType
//   Baud rates              Baud, baud_name(), baud_rate()
//   One card                Card, OpenOptions, CardHealth, DownloadStep, Bus301Layout
//     open and close          Card::open, Card::attach, close, is_open, pci_address,
//                             read_only, health
//     recording               record, stop_recording
//     window                  read, write, read_station_area, write_station_outputs
//     bus                     bring_up, bring_up_extended, station_present,
//                             bring_up_presence, test_presence, PresenceTest
//     stations                begin_configuration, configure_station, configure_baud,
//                             enable_station, station_flag, reset_all_outputs,
//                             finish_configuration, finish_configuration_extended,
//                             abort_configuration, station_status, stop_station_cpu,
//                             clear_station_alarm
//     process I/O             set_output_word, set_output_words, set_output_bit,
//                             input_word, input_words, input_bit, output_word,
//                             output_bit, set_analog_output, analog_input
//     station lists           load_station_list
//     modules                 download_module, station_modules
//     mailbox                 send_open, write_analog_channel, commit_analog_channels,
//                             set_analog_baud
//     second-generation bus   bus301_reset, bus301_scan, bus301_bring_up,
//                             bus301_online_count, bus301_write, bus301_read,
//                             bus301_read_registers, bus301_configure_encoder,
//                             bus301_read_encoder
//     eHMI                    attach_ehmi, map_ehmi, open_ehmi, read_ehmi,
//                             write_ehmi, ehmi_bring_up, ehmi_configure_station
//   The C exports CFG_SetStaionConfig and KQ_SetModuleType do nothing and have no
//   counterpart here: download_module takes the module types from the descriptors.
#ifndef TARSA300_HPP
#define TARSA300_HPP

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <vector>

#include "Tarsa300.h"

namespace tarsa300 {

// ---- Result codes in words ----

// The category of the library's result codes: name() is "tarsa300", message(code) what
// the code means (tarsa300_result_text). One object for the whole program.
TARSA300_API const std::error_category& result_category() noexcept;

// Every result code but TARSA_OK, by name: errc::timeout is TARSA_ERR_TIMEOUT.
enum class errc : int {
    access = TARSA_ERR_ACCESS,
    mailbox_write = TARSA_ERR_MAILBOX_WRITE,
    write_length = TARSA_ERR_WRITE_LENGTH,
    read_length = TARSA_ERR_READ_LENGTH,
    no_window = TARSA_ERR_NO_WINDOW,
    not_found = TARSA_ERR_NOT_FOUND,
    null_block = TARSA_ERR_NULL_BLOCK,
    toggle_station = TARSA_ERR_TOGGLE_STATION,
    byte_sum = TARSA_ERR_BYTE_SUM,
    argument = TARSA_ERR_ARGUMENT,
    timeout = TARSA_ERR_TIMEOUT,
    station_11 = TARSA_ERR_STATION_11,
    station_12 = TARSA_ERR_STATION_12,
    station_13 = TARSA_ERR_STATION_13,
    station_15 = TARSA_ERR_STATION_15,
    station_refused = TARSA_ERR_STATION_REFUSED,
    station_17 = TARSA_ERR_STATION_17,
    station_19 = TARSA_ERR_STATION_19,
    station_20 = TARSA_ERR_STATION_20,
    station_21 = TARSA_ERR_STATION_21,
    station_22 = TARSA_ERR_STATION_22,
    station_24 = TARSA_ERR_STATION_24,
    station_25 = TARSA_ERR_STATION_25,
    station_26 = TARSA_ERR_STATION_26,
    station_27 = TARSA_ERR_STATION_27,
    flag_not_clear = TARSA_ERR_FLAG_NOT_CLEAR,
    bringup = TARSA_ERR_BRINGUP,
    card_held = TARSA_ERR_CARD_HELD,
    read_only = TARSA_ERR_READ_ONLY,
};

// A result code as a std::error_code of result_category(); 0 (TARSA_OK) is no error.
inline std::error_code make_error_code(int result) noexcept {
    return {result, result_category()};
}
inline std::error_code make_error_code(errc code) noexcept {
    return make_error_code(static_cast<int>(code));
}

// ---- Module parameter blocks ----

using ModuleDescriptor = ::ModuleDescriptor;

// How a field's bytes read.
enum class FieldForm {
    byte,             // one byte; value 0..255
    word_low_first,   // 16-bit word, low byte first; value 0..65535 (fixed words, settings)
    word_high_first,  // 16-bit raw value, high byte first; value -32768..32767 (limits and
                      // output values, 0x7FFF and 0x8000 being the no-limit words)
};

// One named field of a block: bytes [offset, offset + width) and what they hold.
struct BlockField {
    std::size_t offset = 0;  // block byte; block byte j lands at station offset 256 + j
    std::size_t width = 0;   // 1 or 2
    FieldForm form = FieldForm::byte;
    std::string name;  // "blockLength (bytes transferred)", "channel 2 code", ...
    int value = 0;     // read from the bytes as `form` says
};

// A module's parameter block as CFG_WriteModuleConfig builds it for the download.
struct ModuleBlock {
    // The 240 bytes; all zero when result is not 0. The download transfers bytes
    // [0, bytes[0]).
    std::array<std::uint8_t, 240> bytes{};
    int input_bytes = 0;   // what the module adds to the station's input and output byte
    int output_bytes = 0;  // counts; 0 when result is not 0
    // What CFG_WriteModuleConfig's checks and build give for the same descriptor: 0; 1 no
    // builder for the type code; 7 a parameter outside the builder's table, or a
    // descriptor the download refuses (station above 15, slot above 31, paramCount above
    // 128).
    int result = 0;
    // The named fields in byte order (empty when result is not 0); every block byte that
    // no field names is 0.
    std::vector<BlockField> fields;
    // The descriptor as the builder left it: some builders clamp values into P[k].
    ModuleDescriptor descriptor{};
    std::string builder;  // the builder that serves the type code ("BuildAo4Block"); codes
                          // with the same builder give the same block; empty when none
    std::string module;   // what the module is ("4 analog outputs"); empty when no builder
};

// Builds the block of one module without a card, with the library's own builders.
// Touches no card and no download in progress; throws only std::bad_alloc.
TARSA300_API ModuleBlock describe_block(const ModuleDescriptor& descriptor);

// ---- Finding the cards ----

// The card's PCI ids: its vendor, and its two device ids in the order the open looks
// for them.
inline constexpr std::uint16_t pci_vendor_id = 0x11D4;
inline constexpr std::array<std::uint16_t, 2> pci_device_ids{0x1535, 0x1536};

// One PCI function with the card's vendor id and one of its device ids, or with one of
// the ids of TARSA300_PCI_IDS.
struct CardInfo {
    std::string pci_address;      // "0000:03:00.0"; what OpenOptions::pci_address takes
    std::uint16_t vendor_id = 0;  // pci_vendor_id, or a stand-in's; 0 when unreadable
    std::uint16_t device_id = 0;  // one of pci_device_ids, or a stand-in's; 0 when unreadable
    // Length of the BAR that holds the window (16384 or more for a usable card); when no
    // memory BAR is long enough, the longest one's (0 when there is none).
    std::size_t window_size = 0;
    bool usable = false;  // the library can open it
    // Why not, in one line, when not usable ("permission denied on <resource file>",
    // "no memory BAR of 16 KB or more", "a simulated card whose server is not running",
    // ...).
    std::string reason;
    std::string driver;  // the kernel driver bound to the function; empty when none
    // How the library maps it: "vfio" for a function bound to vfio-pci (through its
    // IOMMU group, /dev/vfio/N), else "sysfs" (its resource files).
    std::string access = "sysfs";
    std::optional<unsigned> vfio_group;  // N of /dev/vfio/N, for "vfio" when it has one
    // The process id of another program that holds the card: on "sysfs" its claim (a
    // writing open), on "vfio" its group, which one program at a time has open (a
    // read-only open too). Empty when no one holds it or when the holder cannot be known.
    std::optional<pid_t> held_by;
};

// Every such function under the sysfs root the library uses (TARSA300_SYSFS_ROOT or
// /sys/bus/pci), in the order the C open looks at them (device 0x1535 before 0x1536,
// then the ids of TARSA300_PCI_IDS in their order, each by address). KQ_OpenExtMdl,
// and Card::open without an address, take the first one with a memory BAR of 16 KB or
// more (and, when simulated, a server still running); when that one is not usable, the
// open fails and its `reason` says why. Empty when there is none. Throws
// errc::no_window (-6) when the tree itself cannot be read, the text naming the folder
// and why, or when TARSA300_PCI_IDS is malformed (then the open finds no card either).
// Opens nothing.
TARSA300_API std::vector<CardInfo> find_cards();

// A PCI function's place on the bus, as lspci and sysfs name it.
struct PciAddress {
    std::uint16_t domain = 0;
    std::uint8_t bus = 0;
    std::uint8_t device = 0;    // 0..0x1f
    std::uint8_t function = 0;  // 0..7
};

// Reads "dddd:bb:dd.f" (as CardInfo::pci_address and sysfs write it) or "bb:dd.f" in
// domain 0 (as lspci writes it): hexadecimal digits only, at most 4 for the domain, 2
// for the bus and the device, 1 for the function; a device above 0x1f or a function
// above 7 is none. What OpenOptions::pci_address takes; empty when the text is no such
// address. Touches no card.
TARSA300_API std::optional<PciAddress> parse_pci_address(std::string_view text) noexcept;

// What bind_vfio did.
struct VfioBinding {
    std::string previous_driver;  // the driver the function had; empty when none
    unsigned vfio_group = 0;      // its IOMMU group: the card's file is /dev/vfio/N
};

// Hands the card's PCI function (an address as CardInfo::pci_address; a function that
// find_cards lists) to vfio-pci, as root, as dpdk-devbind and driverctl do: its
// driver_override set to vfio-pci, unbound from its driver, and the kernel's probe
// asked. The library then maps it through VFIO, also on a kernel locked down by Secure
// Boot, and a user with access to its group file (/dev/vfio/N) opens it without root.
// Lasts until unbind_vfio or a reboot. Throws errc::argument for an address that is
// not one, errc::no_window (-6) when nothing was bound, the text saying why: no such
// card, no IOMMU group (what to do for the IOMMU), vfio-pci not loaded, not root.
TARSA300_API VfioBinding bind_vfio(const std::string& pci_address);
// Gives the function back: unbound from vfio-pci, driver_override cleared, the kernel's
// probe asked. Returns the driver bound afterwards (empty: none, as for the card, which
// has no kernel driver). Throws as bind_vfio does, also for a function bound to a
// driver other than vfio-pci (nothing is changed then).
TARSA300_API std::string unbind_vfio(const std::string& pci_address);

// ---- Station lists ----

// How bad a finding is. error: the loader skips the section, or the file cannot be
// read at all; warning: the loader configures something the writer probably did not
// mean (a key in the wrong case is not read, a length the window cannot hold is cut);
// note: how the loader reads a line that is unusual but harmless.
enum class Severity { note, warning, error };

struct Finding {
    int line = 0;  // 1 = the first line; 0 = the file as a whole
    Severity severity = Severity::error;
    std::string text;  // one line, without the line number
};

enum class StationType {
    general,  // stationType HMI or generalIO
    analog,   // stationType analogModule
};

// One station the loader configures, as CFG_Confige_HMI is called for it.
struct ListedStation {
    int station = 0;  // stationNum as the loader takes it (its low byte)
    StationType type = StationType::general;
    std::string type_name;  // as written: "HMI", "generalIO" or "analogModule"
    int input_length = 0;   // bytes, as the loader passes them (a general station's
    int output_length = 0;  // missing length carries from the section before)
    int baud_code = 0;      // 0 = 0.5, 1 = 1, 2 = 1.5, 3 = 2 Mbit/s
    std::string section;    // "station3"
    int line = 0;           // the line of the section's name
};

struct StationListReport {
    // The file the loader reads: the path given, or the path without its last
    // character when only that one opens; empty when neither opens.
    std::filesystem::path path;
    bool readable = false;   // the loader reads the file (KQ_LoadExtConfig does not give
                             // 7 for it)
    int total_stations = 0;  // [TotalStations] TotalNumbers as read (0 when missing)
    // What the loader configures, in the order it configures them.
    std::vector<ListedStation> stations;
    // In line order; findings about the file as a whole (line 0) first.
    std::vector<Finding> findings;
};

// Reads a station list with the loader's own reader and rules, without a card: what
// KQ_LoadExtConfig would configure and what in the file it skips or reads otherwise
// than it looks. Touches no card; a file that cannot be read is a finding. Throws only
// std::bad_alloc.
TARSA300_API StationListReport check_station_list(const std::filesystem::path& path);

// ---- Baud rates ----

// The bus baud rates, by the code the window's control byte carries in bits 1-2.
enum class Baud : std::uint8_t { mbit_0_5 = 0, mbit_1 = 1, mbit_1_5 = 2, mbit_2 = 3 };

// A baud code's name as a station list's "baudrate" key takes it: "0.5M", "1M", "1.5M",
// "2M" for the codes 0..3; empty for any other code.
TARSA300_API std::string_view baud_name(int code) noexcept;
// A baud code's rate in bit/s: 500000, 1000000, 1500000, 2000000 for the codes 0..3; 0
// for any other code.
TARSA300_API int baud_rate(int code) noexcept;

// ---- One card ----

// Where a module's block stands in a parameter download (CFG_WriteModuleConfig's mode).
enum class DownloadStep : std::int16_t {
    first = 0,   // opens a download and sends this module's block
    next = 1,    // sends a further module's block
    last = 255,  // sends the last module's block and completes the download
    only = 127,  // opens, sends the one block and completes
};

// The second-generation bus as its bring-up found it.
struct Bus301Layout {
    std::vector<std::uint16_t> module_ids;      // one per module, in bus order
    std::vector<std::uint16_t> data_addresses;  // each module's data registers
    std::vector<std::uint16_t> data_sizes;
};

// What a presence test read of one station.
struct PresenceTest {
    // The station answered: bit 1 of its flag byte clear (the card sets it while it gets
    // no answer from an enabled station).
    bool present = false;
    std::uint8_t flag = 0;  // the station flag byte (station offset 255) as read
};

// Whether an open card is alive, as Card::health reads it.
struct CardHealth {
    // The card's ready register (window offset 0x2000) reads 1. The firmware clears it
    // when it stops serving the window; a card that went away at once leaves it as it was.
    bool ready = false;
    // The system still finds the card behind this Card's mapping: the PCI function still
    // offers the file that was mapped and, for a simulated card, its server still runs.
    // True for a window the caller mapped (attach), of which the system knows nothing.
    bool present = false;
    bool alive() const noexcept { return ready && present; }
};

// How Card::open opens a card. Declared here, not inside Card, so that it can be the
// default argument of Card::open.
struct OpenOptions {
    // "0000:03:00.0" (as CardInfo::pci_address); empty: the card KQ_OpenExtMdl would
    // choose.
    std::string pci_address{};
    // Brings the first-generation bus up and lets it settle, as KQ_OpenExtMdl does.
    // Ignored with read_only (the bring-up writes); false for the second-generation
    // bus, which bus301_bring_up brings up.
    bool bring_up = true;
    // Maps the window read-only and takes no claim, so that it never stands in a
    // writer's way: every operation that would write the window gives errc::read_only
    // (41) before any access. Through VFIO it still needs the card's group, which one
    // program at a time has open: there it excludes a writer, and a writer it.
    bool read_only = false;
    // Opens also a card that another program holds, without a claim, as KQ_OpenExtMdl
    // does: both programs then write the card. For a user who knows the other program
    // is stopped or harmless; without it, such an open throws errc::card_held (40).
    bool force = false;
};

// One card, with its own state: stations, output shadow, download and mailbox toggles
// of its own, independent of every other Card and of the C functions (which work on a
// default card of their own). Move-only; the destructor closes. A Card is used from
// one thread at a time: two threads may each use their own Card at once, but calls on
// one Card must be serialised by its user.
//
// A writing open claims the card: as long as the Card holds the mapping, another
// program's writing open fails with errc::card_held (40) and KQ_OpenExtMdl in another
// program finds the card held (it opens it still, and says so on the debug line).
// Through VFIO (a function bound to vfio-pci) the card's IOMMU group opens in one
// program at a time: there any open of a held card, read-only or not, fails with
// errc::card_held, KQ_OpenExtMdl's with -6, and a read-only open holds the card against
// every other program's open as a writer does.
class TARSA300_API Card {
  public:
    using Options = OpenOptions;

    // Finds, maps and claims the card and, with bring_up, brings its bus up. Throws
    // errc::no_window (-6) when there is no such card or it cannot be mapped (the text
    // says why), errc::card_held (40) when another program holds it (the text names the
    // process when it can be known), errc::bringup (32) when the bring-up fails.
    static Card open(const OpenOptions& options = {});
    // A window the caller mapped (KQMT_Open_TS mode 0): `window` is 16384 bytes the
    // caller keeps mapped while the Card lives. No discovery, no claim, no bring-up.
    // Throws errc::no_window for a null window.
    static Card attach(void* window);

    Card(Card&& other) noexcept;
    Card& operator=(Card&& other) noexcept;  // closes the card this one held
    Card(const Card&) = delete;
    Card& operator=(const Card&) = delete;
    ~Card();

    // Releases the window and the claim (KQ_CloseExtMdl); afterwards every operation
    // gives errc::no_window. Closing twice does nothing.
    void close() noexcept;
    bool is_open() const noexcept;
    const std::string& pci_address() const noexcept;  // empty for an attached window
    bool read_only() const noexcept;
    // Whether the card is alive now: one unpaced read of the ready register and what the
    // system knows of the card's end. A program that serves a card for a long time asks
    // it every cycle: a card whose server or firmware went away keeps its window's last
    // bytes, which look like a healthy card's. Both false on a closed card.
    CardHealth health() const noexcept;

    // ---- Recording, as TARSA300_RECORD records a whole process (tarsa300(3)) ----
    // Records every access to this card's windows, and every operation on it, from now on
    // into `path` (created anew), in TARSA300_RECORD's file format, which `tarsa-sim trace`
    // draws. The buffer is TARSA300_RECORD_MAX bytes (default 256 MiB) and the file is
    // written when the recording stops (stop_recording, close, record again) or the
    // program exits. A recording that starts after the open can be drawn, not replayed:
    // record the whole program with TARSA300_RECORD for that. Throws errc::no_window on a
    // closed card, errc::argument when the file cannot be written (the text says why).
    void record(const std::filesystem::path& path);
    // Writes and closes the recording record() started; nothing when there is none.
    void stop_recording() noexcept;

    // ---- Window (KQ_ReadData, KQ_WriteData, CFG_GetAny, CFG_SetAny) ----
    void read(int offset, std::span<std::uint8_t> buffer) const;
    void write(int offset, std::span<const std::uint8_t> bytes);
    // The station's area from its start (station * 512 + offset).
    void read_station_area(int station, int offset, std::span<std::uint8_t> buffer) const;
    // The station's outputs from output byte 0 (station * 512 + 256 + offset).
    void write_station_outputs(int station, int offset, std::span<const std::uint8_t> bytes);

    // ---- Bus (CFG_BusInitial, CFG_BusInitialEx) ----
    void bring_up();           // disables every station, the handshake, a presence test
    void bring_up_extended();  // resets the download handshake bytes as well, tests no
                               // presence
    // Whether the station answered at the last bring_up (false before any, and after
    // bring_up_extended, which tests none).
    bool station_present(int station) const;
    // What the last bring_up's presence test read of the station: empty before any
    // bring_up, after bring_up_extended, and when the station's flag byte could not be
    // read.
    std::optional<PresenceTest> bring_up_presence(int station) const;
    // The bring-up's presence test of one station, now: enables it, waits 4 ms, reads its
    // flag byte and disables it again. Changes nothing station_present says. Safe only on
    // a disabled station with no lengths (every station right after a bring-up): enabling
    // a station with lengths starts an exchange with it, and the test ends disabled, so a
    // running station would stop. Such a station is refused with errc::argument (7)
    // before anything is written; errc::access (-1) when its bytes cannot be read.
    PresenceTest test_presence(int station);

    // ---- Stations (CFG_ConfigStart ... CFG_ClearStationAlarm) ----
    void begin_configuration();
    // Lengths in bytes, 0..240. A station that did not answer at the bring-up is skipped
    // (station_present tells), as CFG_Confige_HMI does.
    void configure_station(int station, int input_length, int output_length, Baud baud);
    void configure_baud(int station, Baud baud);
    void enable_station(int station, bool enable);
    std::uint8_t station_flag(int station) const;  // 0 when it cannot be read
    void reset_all_outputs();
    void finish_configuration();           // CFG_AllConfigFinish(0)
    void finish_configuration_extended();  // CFG_AllConfigFinishEx(0)
    // Resets every station (CFG_AllConfigFinish with a non-zero code); throws only when
    // the reset's access fails.
    void abort_configuration();
    std::uint16_t station_status(int station) const;
    void stop_station_cpu(int station);
    void clear_station_alarm(int station);

    // ---- Process I/O (KQ_SetExtIoValue ... KQ_GetExtAiValue); word index 0..3,
    // bit 0..15, analog channel 0..119 ----
    void set_output_word(int station, int index, std::uint16_t value);
    void set_output_words(int station, int start, std::span<const std::uint16_t> values);
    void set_output_bit(int station, int index, int bit, bool value);
    std::uint16_t input_word(int station, int index) const;
    void input_words(int station, int start, std::span<std::uint16_t> values) const;
    bool input_bit(int station, int index, int bit) const;
    // The output word last written (the library's shadow; no window access).
    std::uint16_t output_word(int station, int index) const;
    bool output_bit(int station, int index, int bit) const;
    void set_analog_output(int station, int channel, std::uint16_t value);
    // Three readings; errc::not_found (1) when all three differ.
    std::uint16_t analog_input(int station, int channel) const;

    // ---- Station lists (KQ_LoadExtConfig) ----
    // A whole setup from the file, with check_station_list's reader: what it configured
    // is the report's stations. Throws errc::argument (7) for a file it cannot read
    // (the stations then all reset), errc::no_window, errc::access (-1) from the finish.
    StationListReport load_station_list(const std::filesystem::path& path);

    // ---- Modules (CFG_WriteModuleConfig, ScanStationConfig) ----
    // Builds and sends the module's block; some builders clamp values in descriptor.P.
    void download_module(ModuleDescriptor& descriptor, DownloadStep step);
    // The module type codes the station reports, in slot order (at most 15).
    std::vector<std::uint16_t> station_modules(int station);

    // ---- Mailbox of analog stations (TarsaSendOpen, Tarsa300AnalogChannelCfg,
    // Tarsa300AnalogSetBaudRate) ----
    void send_open(int station, Baud baud);
    // bank 0 or another; errc::not_found (1) when the station does not acknowledge.
    void write_analog_channel(int station, int channel, int bank,
                              const AnalogChannelRecord& record);
    void commit_analog_channels(int station);
    void set_analog_baud(int station, Baud baud);

    // ---- Second-generation bus (CFG_BusReset301 ... CFG_ReadTarsa301EncoderChannel);
    // register data as 16-bit words ----
    void bus301_reset();
    std::vector<std::uint16_t> bus301_scan();  // the module ids found
    // errc::read_length (-5) when the card's module count differs from the ids found.
    Bus301Layout bus301_bring_up();
    int bus301_online_count() const;
    void bus301_write(int address, std::span<const std::uint16_t> words);
    void bus301_read(int address, std::span<std::uint16_t> words) const;
    std::array<std::uint16_t, 16> bus301_read_registers() const;  // registers 0..30
    void bus301_configure_encoder(int address, const EncoderChannelConfig& config);
    EncoderChannelReadback bus301_read_encoder(int address) const;

    // ---- eHMI (KQMT_Open_EHMI, CFG_BusInitial_eHMI, CFG_Confige_eHMI) ----
    // The eHMI window the caller mapped (KQMT_Open_EHMI mode 0); an eHMI window that
    // map_ehmi mapped is released.
    void attach_ehmi(void* window);
    // Maps this card's eHMI window, found by the card's discovery: the second memory BAR
    // of 16 KB or more of the card's PCI function, after the window's. Read-only on a
    // read-only Card; no claim of its own (the card's claim covers it). Held until close
    // or attach_ehmi; mapping it again maps it anew. Throws errc::no_window (-6) on an
    // attached card, on a card without such a BAR (the text says "no second window"),
    // or when the system refuses the mapping.
    void map_ehmi();
    // Brings the eHMI bus up and lets it settle (KQMT_Open_EHMI mode 1), after map_ehmi
    // when the card has no eHMI window yet and was opened by discovery: errc::bringup
    // (32) when there is no eHMI window to bring up.
    void open_ehmi();
    // The eHMI window's bytes, as the eHMI functions reach them (1 ms after each byte
    // written); errc::no_window without an eHMI window.
    void read_ehmi(int offset, std::span<std::uint8_t> buffer) const;
    void write_ehmi(int offset, std::span<const std::uint8_t> bytes);
    void ehmi_bring_up();
    void ehmi_configure_station(int station, int input_length, int output_length, Baud baud);

    // The library's own, for its sources: what the open made (the library's record of
    // the card, the PCI function it found, how it mapped it), and one operation in
    // progress (its name, which its errors carry).
    struct Opened;
    struct Operation;

  private:
    [[gnu::visibility("hidden")]] explicit Card(std::unique_ptr<Opened> opened) noexcept;
    // The open card for `operation`: throws errc::no_window (-6) for a Card that was moved
    // from; writable() also errc::read_only (41) for a read-only one. The library's own.
    [[gnu::visibility("hidden")]] Opened& opened(const Operation& operation) const;
    [[gnu::visibility("hidden")]] Opened& writable(const Operation& operation) const;

    std::unique_ptr<Opened> opened_;
};

}  // namespace tarsa300

namespace std {
template <>
struct is_error_code_enum<tarsa300::errc> : true_type {};
}  // namespace std

#endif  // TARSA300_HPP
