// tarsa300::Card: one card record of the library's own, and every operation of the C
// exports on it. Each operation checks what the C parameter could not hold, refuses a
// write on a read-only card before any access, calls the internal operation the C
// export calls, and throws its result when it is not 0.
#include <cstring>
#include <limits>
#include <string>
#include <system_error>
#include <utility>

#include "CardState.h"
#include "OpenClose.h"
#include "Tarsa300.hpp"
#include "board/CardDiscovery.h"
#include "board/PacedAccess.h"
#include "board/RawAccess.h"
#include "bus/BusBringUp.h"
#include "bus/StationMaintenance.h"
#include "bus/StationSetup.h"
#include "bus301/Bus301.h"
#include "cpp/CardOpen.h"
#include "download/ModuleConfiguration.h"
#include "ehmi/Ehmi.h"
#include "io/ProcessIo.h"
#include "mailbox/AnalogChannelConfig.h"
#include "mailbox/MailboxExchange.h"

namespace tarsa300 {

using tarsa::CardState;

namespace {

[[noreturn]] void Fail(int result, const char* what) {
    throw std::system_error(make_error_code(result), what);
}

void Check(int result, const char* what) {
    if (result != TARSA_OK) Fail(result, what);
}

template <typename T>
T Narrow(long long value, const char* what) {
    if (value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        Fail(TARSA_ERR_ARGUMENT, what);
    return static_cast<T>(value);
}

int16_t S16(int value, const char* what) {
    return Narrow<int16_t>(value, what);
}
uint16_t U16(int value, const char* what) {
    return Narrow<uint16_t>(value, what);
}

// The control byte of a station setup: the baud code in bits 1-2.
int16_t ControlBits(Baud baud) {
    return static_cast<int16_t>((static_cast<unsigned>(baud) & 3U) << 1);
}
uint8_t BaudCode(Baud baud) {
    return static_cast<uint8_t>(static_cast<unsigned>(baud) & 3U);
}

// The paced byte primitives on one of the card's windows, with offset and length
// checked to fit their 16-bit parameters first.
void ReadBytes(const tarsa::board::Window& window, int offset, std::span<std::uint8_t> buffer,
               const char* what) {
    Check(tarsa::board::WindowReadBytes(
              window, U16(offset, what), buffer.data(),
              Narrow<uint16_t>(static_cast<long long>(buffer.size()), what)),
          what);
}
void WriteBytes(const tarsa::board::Window& window, int offset, std::span<const std::uint8_t> bytes,
                const char* what) {
    Check(tarsa::board::WindowWriteBytes(
              window, U16(offset, what), bytes.data(),
              Narrow<uint16_t>(static_cast<long long>(bytes.size()), what)),
          what);
}

}  // namespace

Card::Card(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
Card::Card(Card&& other) noexcept = default;
Card& Card::operator=(Card&& other) noexcept {
    if (this != &other) {
        close();
        state_ = std::move(other.state_);
    }
    return *this;
}
Card::~Card() {
    close();
}

Card Card::open(const OpenOptions& options) {
    return Card(OpenState(options));
}

Card Card::attach(void* window) {
    if (window == nullptr) Fail(TARSA_ERR_NO_WINDOW, "attach: no window");
    auto state = NewState();
    tarsa::OpenCard(state->card, TARSA_OPEN_CALLER_WINDOW, 0, reinterpret_cast<uintptr_t>(window));
    return Card(std::move(state));
}

void Card::close() noexcept {
    if (state_) tarsa::CloseCard(state_->card);
}
bool Card::is_open() const noexcept {
    return state_ && state_->card.windowBases.device != 0;
}
const std::string& Card::pci_address() const noexcept {
    static const std::string kNone;
    return state_ ? state_->address : kNone;
}
bool Card::read_only() const noexcept {
    return state_ && state_->readOnly;
}

// A moved-from Card has no record; its operations give -6 as a closed one's do.
#define TARSA_RECORD(what)                        \
    if (!state_) Fail(TARSA_ERR_NO_WINDOW, what); \
    CardState& card = state_->card;               \
    (void)card
#define TARSA_WRITING(what) \
    TARSA_RECORD(what);     \
    if (state_->readOnly) Fail(TARSA_ERR_READ_ONLY, what)

// ---- Window ----

void Card::read(int offset, std::span<std::uint8_t> buffer) const {
    TARSA_RECORD("read");
    ReadBytes(DeviceWindow(card), offset, buffer, "read");
}
void Card::write(int offset, std::span<const std::uint8_t> bytes) {
    TARSA_WRITING("write");
    WriteBytes(DeviceWindow(card), offset, bytes, "write");
}
void Card::read_station_area(int station, int offset, std::span<std::uint8_t> buffer) const {
    TARSA_RECORD("read_station_area");
    Check(tarsa::board::ReadStationArea(
              card, S16(station, "read_station_area"), buffer.data(), offset,
              Narrow<int32_t>(static_cast<long long>(buffer.size()), "read_station_area")),
          "read_station_area");
}
void Card::write_station_outputs(int station, int offset, std::span<const std::uint8_t> bytes) {
    TARSA_WRITING("write_station_outputs");
    Check(tarsa::board::WriteStationOutputs(
              card, S16(station, "write_station_outputs"), bytes.data(), offset,
              Narrow<int32_t>(static_cast<long long>(bytes.size()), "write_station_outputs")),
          "write_station_outputs");
}

// ---- Bus ----

void Card::bring_up() {
    TARSA_WRITING("bring_up");
    Check(tarsa::bus::BusInitial(card), "bring_up");
}
void Card::bring_up_extended() {
    TARSA_WRITING("bring_up_extended");
    Check(tarsa::bus::BusInitialEx(card), "bring_up_extended");
}
bool Card::station_present(int station) const {
    TARSA_RECORD("station_present");
    if (station < 0 || station >= 16) Fail(TARSA_ERR_ARGUMENT, "station_present");
    return card.stationTable.present[station] != 0;
}
std::optional<PresenceTest> Card::bring_up_presence(int station) const {
    TARSA_RECORD("bring_up_presence");
    if (station < 0 || station >= 16) Fail(TARSA_ERR_ARGUMENT, "bring_up_presence");
    const tarsa::bus::StationTable& table = card.stationTable;
    if ((table.presenceTested & (1U << station)) == 0) return std::nullopt;
    return PresenceTest{table.present[station] != 0, table.presenceFlag[station]};
}
PresenceTest Card::test_presence(int station) {
    constexpr const char* what = "test_presence";
    TARSA_WRITING(what);
    if (station < 0 || station >= 16) Fail(TARSA_ERR_ARGUMENT, what);
    uint8_t flag = 0;
    const int16_t result = tarsa::bus::TestIdleStationPresence(
        DeviceWindow(card), static_cast<uint32_t>(station), flag);
    if (result == TARSA_ERR_ARGUMENT)
        Fail(result, "test_presence: the station is enabled or has lengths");
    Check(result, what);
    return PresenceTest{tarsa::bus::FlagSaysPresent(flag), flag};
}

// ---- Stations ----

void Card::begin_configuration() {
    TARSA_WRITING("begin_configuration");
    Check(tarsa::bus::ConfigStart(card), "begin_configuration");
}
void Card::configure_station(int station, int input_length, int output_length, Baud baud) {
    constexpr const char* what = "configure_station";
    TARSA_WRITING(what);
    Check(tarsa::bus::ConfigureStation(card, S16(station, what), S16(input_length, what),
                                       S16(output_length, what), ControlBits(baud)),
          what);
}
void Card::configure_baud(int station, Baud baud) {
    TARSA_WRITING("configure_baud");
    Check(tarsa::bus::ConfigureBaudrate(card, S16(station, "configure_baud"), ControlBits(baud)),
          "configure_baud");
}
void Card::enable_station(int station, bool enable) {
    TARSA_WRITING("enable_station");
    Check(tarsa::bus::EnableStation(card, S16(station, "enable_station"), enable ? 1 : 0),
          "enable_station");
}
std::uint8_t Card::station_flag(int station) const {
    TARSA_RECORD("station_flag");
    return static_cast<uint8_t>(tarsa::bus::ReadStationFlag(card, S16(station, "station_flag")));
}
void Card::reset_all_outputs() {
    TARSA_WRITING("reset_all_outputs");
    Check(tarsa::bus::AllOutputReset(card), "reset_all_outputs");
}
void Card::finish_configuration() {
    TARSA_WRITING("finish_configuration");
    Check(tarsa::bus::FinishConfiguration(card, 0, false), "finish_configuration");
}
void Card::finish_configuration_extended() {
    TARSA_WRITING("finish_configuration_extended");
    Check(tarsa::bus::FinishConfiguration(card, 0, true), "finish_configuration_extended");
}
void Card::abort_configuration() {
    TARSA_WRITING("abort_configuration");
    // The finish gives the abort code back after the reset, -1 when an access failed.
    constexpr int16_t kAbort = 1;
    const int16_t result = tarsa::bus::FinishConfiguration(card, kAbort, false);
    if (result != kAbort) Check(result, "abort_configuration");
}
std::uint16_t Card::station_status(int station) const {
    TARSA_RECORD("station_status");
    uint16_t status = 0;
    Check(tarsa::bus::GetStationStatus(card, &status, S16(station, "station_status")),
          "station_status");
    return status;
}
void Card::stop_station_cpu(int station) {
    TARSA_WRITING("stop_station_cpu");
    Check(tarsa::bus::CpuStop(card, S16(station, "stop_station_cpu")), "stop_station_cpu");
}
void Card::clear_station_alarm(int station) {
    TARSA_WRITING("clear_station_alarm");
    Check(tarsa::bus::ClearStationAlarm(card, S16(station, "clear_station_alarm")),
          "clear_station_alarm");
}

// ---- Process I/O ----

void Card::set_output_word(int station, int index, std::uint16_t value) {
    constexpr const char* what = "set_output_word";
    TARSA_WRITING(what);
    Check(tarsa::io::SetIoValue(card, S16(index, what), value, S16(station, what)), what);
}
void Card::set_output_words(int station, int start, std::span<const std::uint16_t> values) {
    constexpr const char* what = "set_output_words";
    TARSA_WRITING(what);
    Check(tarsa::io::SetIoValues(card, S16(start, what), values.data(),
                                 Narrow<int16_t>(static_cast<long long>(values.size()), what),
                                 S16(station, what)),
          what);
}
void Card::set_output_bit(int station, int index, int bit, bool value) {
    constexpr const char* what = "set_output_bit";
    TARSA_WRITING(what);
    Check(tarsa::io::SetIoBit(card, S16(index, what), S16(bit, what), value ? 1 : 0,
                              S16(station, what)),
          what);
}
std::uint16_t Card::input_word(int station, int index) const {
    constexpr const char* what = "input_word";
    TARSA_RECORD(what);
    uint16_t value = 0;
    Check(tarsa::io::GetIoValue(card, S16(index, what), &value, S16(station, what)), what);
    return value;
}
void Card::input_words(int station, int start, std::span<std::uint16_t> values) const {
    constexpr const char* what = "input_words";
    TARSA_RECORD(what);
    Check(tarsa::io::GetIoValues(card, S16(start, what), values.data(),
                                 Narrow<int16_t>(static_cast<long long>(values.size()), what),
                                 S16(station, what)),
          what);
}
bool Card::input_bit(int station, int index, int bit) const {
    constexpr const char* what = "input_bit";
    TARSA_RECORD(what);
    uint16_t value = 0;
    Check(tarsa::io::GetIoBit(card, S16(index, what), S16(bit, what), &value, S16(station, what)),
          what);
    return value != 0;
}
std::uint16_t Card::output_word(int station, int index) const {
    constexpr const char* what = "output_word";
    TARSA_RECORD(what);
    uint16_t value = 0;
    Check(tarsa::io::GetDoValue(card, S16(index, what), &value, S16(station, what)), what);
    return value;
}
bool Card::output_bit(int station, int index, int bit) const {
    constexpr const char* what = "output_bit";
    TARSA_RECORD(what);
    uint16_t value = 0;
    Check(tarsa::io::GetDoValueBit(card, S16(index, what), S16(bit, what), &value,
                                   S16(station, what)),
          what);
    return value != 0;
}
void Card::set_analog_output(int station, int channel, std::uint16_t value) {
    constexpr const char* what = "set_analog_output";
    TARSA_WRITING(what);
    Check(tarsa::io::SetAoValue(card, S16(channel, what), value, S16(station, what)), what);
}
std::uint16_t Card::analog_input(int station, int channel) const {
    constexpr const char* what = "analog_input";
    TARSA_RECORD(what);
    uint16_t value = 0;
    Check(tarsa::io::GetAiValue(card, S16(channel, what), &value, S16(station, what)), what);
    return value;
}

// ---- Station lists ----

StationListReport Card::load_station_list(const std::filesystem::path& path) {
    TARSA_WRITING("load_station_list");
    return LoadStationList(card, path);
}

// ---- Modules ----

void Card::download_module(ModuleDescriptor& descriptor, DownloadStep step) {
    TARSA_WRITING("download_module");
    Check(tarsa::download::WriteModuleConfig(card, &descriptor, static_cast<int16_t>(step)),
          "download_module");
}
std::vector<std::uint16_t> Card::station_modules(int station) {
    constexpr const char* what = "station_modules";
    TARSA_WRITING(what);
    uint8_t count = 0;
    uint16_t codes[15] = {};
    Check(tarsa::download::ReadStationModuleList(card, S16(station, what), &count, codes), what);
    const std::size_t n = count < 15 ? count : 15;
    return std::vector<std::uint16_t>(codes, codes + n);
}

// ---- Mailbox ----

void Card::send_open(int station, Baud baud) {
    TARSA_WRITING("send_open");
    Check(tarsa::mailbox::SendOpen(card, U16(station, "send_open"), BaudCode(baud)), "send_open");
}
void Card::write_analog_channel(int station, int channel, int bank,
                                const AnalogChannelRecord& record) {
    constexpr const char* what = "write_analog_channel";
    TARSA_WRITING(what);
    Check(tarsa::mailbox::AnalogChannelCfg(card, U16(station, what), channel,
                                           Narrow<uint8_t>(bank, what), &record, 0),
          what);
}
void Card::commit_analog_channels(int station) {
    constexpr const char* what = "commit_analog_channels";
    TARSA_WRITING(what);
    // The commit reads no record, but the mailbox wants one.
    const AnalogChannelRecord unused{};
    Check(tarsa::mailbox::AnalogChannelCfg(card, U16(station, what), 0, 0, &unused, 1), what);
}
void Card::set_analog_baud(int station, Baud baud) {
    TARSA_WRITING("set_analog_baud");
    Check(tarsa::mailbox::AnalogSetBaudRate(card, S16(station, "set_analog_baud"), BaudCode(baud)),
          "set_analog_baud");
}

// ---- Second-generation bus ----

namespace {
// The module arrays of the word-register bus: 64 entries hold every module the
// count register can name.
constexpr std::size_t kBus301Entries = 64;
}  // namespace

void Card::bus301_reset() {
    TARSA_WRITING("bus301_reset");
    Check(tarsa::bus301::BusReset301(card), "bus301_reset");
}
std::vector<std::uint16_t> Card::bus301_scan() {
    TARSA_WRITING("bus301_scan");
    uint16_t ids[kBus301Entries] = {};
    uint16_t count = 0;
    Check(tarsa::bus301::BusScan301(card, ids, &count), "bus301_scan");
    return std::vector<std::uint16_t>(ids, ids + (count < kBus301Entries ? count : kBus301Entries));
}
Bus301Layout Card::bus301_bring_up() {
    TARSA_WRITING("bus301_bring_up");
    uint16_t ids[kBus301Entries] = {};
    uint16_t addresses[kBus301Entries] = {};
    uint16_t sizes[kBus301Entries] = {};
    uint16_t count = 0;
    Check(tarsa::bus301::BusInitial301(card, ids, &count, addresses, sizes), "bus301_bring_up");
    const std::size_t n = count < kBus301Entries ? count : kBus301Entries;
    return Bus301Layout{{ids, ids + n}, {addresses, addresses + n}, {sizes, sizes + n}};
}
int Card::bus301_online_count() const {
    TARSA_RECORD("bus301_online_count");
    uint16_t count = 0;
    Check(tarsa::bus301::ReadOnlineSlaveNum(card, &count), "bus301_online_count");
    return count;
}
void Card::bus301_write(int address, std::span<const std::uint16_t> words) {
    constexpr const char* what = "bus301_write";
    TARSA_WRITING(what);
    Check(tarsa::bus301::WriteModule301(
              card, U16(address, what), words.data(),
              Narrow<uint16_t>(static_cast<long long>(words.size()) * 2, what)),
          what);
}
void Card::bus301_read(int address, std::span<std::uint16_t> words) const {
    constexpr const char* what = "bus301_read";
    TARSA_RECORD(what);
    Check(tarsa::bus301::ReadModule301(
              card, U16(address, what), words.data(),
              Narrow<uint16_t>(static_cast<long long>(words.size()) * 2, what)),
          what);
}
std::array<std::uint16_t, 16> Card::bus301_read_registers() const {
    TARSA_RECORD("bus301_read_registers");
    std::array<std::uint16_t, 16> registers{};
    Check(tarsa::bus301::ReadAll(card, registers.data()), "bus301_read_registers");
    return registers;
}
void Card::bus301_configure_encoder(int address, const EncoderChannelConfig& config) {
    constexpr const char* what = "bus301_configure_encoder";
    TARSA_WRITING(what);
    Check(tarsa::bus301::EncoderChannelCfg(card, U16(address, what), &config), what);
}
EncoderChannelReadback Card::bus301_read_encoder(int address) const {
    constexpr const char* what = "bus301_read_encoder";
    TARSA_RECORD(what);
    EncoderChannelReadback readback{};
    Check(tarsa::bus301::ReadEncoderChannel(card, U16(address, what), &readback), what);
    return readback;
}

// ---- eHMI ----

void Card::attach_ehmi(void* window) {
    TARSA_RECORD("attach_ehmi");
    tarsa::OpenEhmi(card, TARSA_OPEN_CALLER_WINDOW, reinterpret_cast<uintptr_t>(window));
}
void Card::map_ehmi() {
    TARSA_RECORD("map_ehmi");
    if (card.windowBases.device == 0 || state_->address.empty())
        Fail(TARSA_ERR_NO_WINDOW, "map_ehmi: no card found by discovery");
    bool noSecondWindow = false;
    const int16_t result = tarsa::board::MapEhmiWindowAt(
        card, state_->location,
        state_->readOnly ? platform::MapAccess::ReadOnly : platform::MapAccess::Unclaimed,
        noSecondWindow);
    if (result == TARSA_OK) return;
    throw std::system_error(
        make_error_code(result),
        "map_ehmi: " + state_->address +
            (noSecondWindow ? " has no second window (eHMI): no second memory BAR of 16 KB"
                            : ": its eHMI window cannot be mapped"));
}
void Card::open_ehmi() {
    TARSA_WRITING("open_ehmi");
    // The C open would run a discovery of the DeviceWindow into this record; here the
    // discovery is the card's own, for its eHMI window.
    if (card.windowBases.ehmi == 0 && card.windowBases.device != 0 && !state_->address.empty()) {
        bool noSecondWindow = false;
        tarsa::board::MapEhmiWindowAt(card, state_->location, platform::MapAccess::Unclaimed,
                                      noSecondWindow);
    }
    if (card.windowBases.ehmi == 0) Fail(TARSA_ERR_BRINGUP, "open_ehmi: no eHMI window");
    Check(tarsa::OpenEhmi(card, TARSA_OPEN_DISCOVER, 0), "open_ehmi");
}
void Card::read_ehmi(int offset, std::span<std::uint8_t> buffer) const {
    TARSA_RECORD("read_ehmi");
    ReadBytes(EhmiWindow(card), offset, buffer, "read_ehmi");
}
void Card::write_ehmi(int offset, std::span<const std::uint8_t> bytes) {
    TARSA_WRITING("write_ehmi");
    WriteBytes(EhmiWindow(card), offset, bytes, "write_ehmi");
}
void Card::ehmi_bring_up() {
    TARSA_WRITING("ehmi_bring_up");
    Check(tarsa::ehmi::BusInitialEhmi(card), "ehmi_bring_up");
}
void Card::ehmi_configure_station(int station, int input_length, int output_length, Baud baud) {
    constexpr const char* what = "ehmi_configure_station";
    TARSA_WRITING(what);
    Check(tarsa::ehmi::ConfigureEhmiStation(card, S16(station, what), S16(input_length, what),
                                            S16(output_length, what), ControlBits(baud)),
          what);
}

}  // namespace tarsa300
