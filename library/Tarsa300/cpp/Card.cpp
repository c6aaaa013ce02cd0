// tarsa300::Card: one card record of the library's own, and every operation of the C
// exports on it. Each operation checks what the C parameter could not hold, refuses a
// write on a read-only card before any access, calls the internal operation the C
// export calls, and throws its result when it is not 0.
#include <cstring>
#include <string>
#include <system_error>
#include <utility>

#include "CardSession.h"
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

// The control byte of a station setup: the baud code in bits 1-2.
int16_t ControlBits(Baud baud) {
    return static_cast<int16_t>((static_cast<unsigned>(baud) & 3U) << 1);
}
uint8_t BaudCode(Baud baud) {
    return static_cast<uint8_t>(static_cast<unsigned>(baud) & 3U);
}

// The paced byte primitives on one of the card's windows, with offset and length
// checked to fit their 16-bit parameters first.
void ReadBytes(const Card::Operation& op, const tarsa::board::Window& window, int offset,
               std::span<std::uint8_t> buffer) {
    op.Check(tarsa::board::WindowReadBytes(window, op.U16(offset), buffer.data(),
                                           op.Count<uint16_t>(buffer.size())));
}
void WriteBytes(const Card::Operation& op, const tarsa::board::Window& window, int offset,
                std::span<const std::uint8_t> bytes) {
    op.Check(tarsa::board::WindowWriteBytes(window, op.U16(offset), bytes.data(),
                                            op.Count<uint16_t>(bytes.size())));
}

}  // namespace

Card::Card(std::unique_ptr<Opened> opened) noexcept : opened_(std::move(opened)) {}
Card::Card(Card&& other) noexcept = default;
Card& Card::operator=(Card&& other) noexcept {
    if (this != &other) {
        close();
        opened_ = std::move(other.opened_);
    }
    return *this;
}
Card::~Card() {
    close();
}

Card Card::open(const OpenOptions& options) {
    return Card(Open({__func__}, options));
}

Card Card::attach(void* window) {
    const Operation op{__func__};
    if (window == nullptr) op.Fail(TARSA_ERR_NO_WINDOW, "no window");
    auto opened = NewOpened();
    tarsa::OpenCard(opened->card, TARSA_OPEN_CALLER_WINDOW, 0, reinterpret_cast<uintptr_t>(window));
    return Card(std::move(opened));
}

void Card::close() noexcept {
    if (opened_) tarsa::CloseCard(opened_->card);
}
bool Card::is_open() const noexcept {
    return opened_ && opened_->card.windowBases.device != 0;
}
const std::string& Card::pci_address() const noexcept {
    static const std::string kNone;
    return opened_ ? opened_->address : kNone;
}
bool Card::read_only() const noexcept {
    return opened_ && opened_->readOnly;
}

// A moved-from Card holds nothing; its operations give -6 as a closed one's do.
Card::Opened& Card::opened(const Operation& op) const {
    if (!opened_) op.Fail(TARSA_ERR_NO_WINDOW);
    tarsa::BeginOperation(opened_->card, op.name);
    return *opened_;
}
Card::Opened& Card::writable(const Operation& op) const {
    Opened& o = opened(op);
    if (o.readOnly) op.Fail(TARSA_ERR_READ_ONLY);
    return o;
}

// ---- Recording ----

void Card::record(const std::filesystem::path& path) {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    if (card.windowBases.device == 0) op.Fail(TARSA_ERR_NO_WINDOW);
    char error[600];
    if (!tarsa::StartOwnRecording(card, path.c_str(), error, sizeof error))
        op.Fail(TARSA_ERR_ARGUMENT, error);
}
void Card::stop_recording() noexcept {
    if (opened_) tarsa::StopOwnRecording(opened_->card);
}

// ---- Window ----

void Card::read(int offset, std::span<std::uint8_t> buffer) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    ReadBytes(op, DeviceWindow(card), offset, buffer);
}
void Card::write(int offset, std::span<const std::uint8_t> bytes) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    WriteBytes(op, DeviceWindow(card), offset, bytes);
}
void Card::read_station_area(int station, int offset, std::span<std::uint8_t> buffer) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    op.Check(tarsa::board::ReadStationArea(DeviceWindow(card), op.S16(station), buffer.data(),
                                           offset, op.Count<int32_t>(buffer.size())));
}
void Card::write_station_outputs(int station, int offset, std::span<const std::uint8_t> bytes) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::board::WriteStationOutputs(DeviceWindow(card), op.S16(station), bytes.data(),
                                               offset, op.Count<int32_t>(bytes.size())));
}

// ---- Bus ----

void Card::bring_up() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::BusInitial(card));
}
void Card::bring_up_extended() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::BusInitialEx(card));
}
bool Card::station_present(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    if (station < 0 || station >= 16) op.Fail(TARSA_ERR_ARGUMENT);
    return card.stationTable.present[station] != 0;
}
std::optional<PresenceTest> Card::bring_up_presence(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    if (station < 0 || station >= 16) op.Fail(TARSA_ERR_ARGUMENT);
    const tarsa::bus::StationTable& table = card.stationTable;
    if ((table.presenceTested & (1U << station)) == 0) return std::nullopt;
    return PresenceTest{table.present[station] != 0, table.presenceFlag[station]};
}
PresenceTest Card::test_presence(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    if (station < 0 || station >= 16) op.Fail(TARSA_ERR_ARGUMENT);
    uint8_t flag = 0;
    const int16_t result = tarsa::bus::TestIdleStationPresence(
        DeviceWindow(card), static_cast<uint32_t>(station), flag);
    if (result == TARSA_ERR_ARGUMENT) op.Fail(result, "the station is enabled or has lengths");
    op.Check(result);
    return PresenceTest{tarsa::bus::FlagSaysPresent(flag), flag};
}

// ---- Stations ----

void Card::begin_configuration() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::ConfigStart(card));
}
void Card::configure_station(int station, int input_length, int output_length, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::ConfigureStation(card, op.S16(station), op.S16(input_length),
                                          op.S16(output_length), ControlBits(baud)));
}
void Card::configure_baud(int station, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::ConfigureBaudrate(card, op.S16(station), ControlBits(baud)));
}
void Card::enable_station(int station, bool enable) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::EnableStation(card, op.S16(station), enable ? 1 : 0));
}
std::uint8_t Card::station_flag(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    return static_cast<uint8_t>(tarsa::bus::ReadStationFlag(card, op.S16(station)));
}
void Card::reset_all_outputs() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::AllOutputReset(card));
}
void Card::finish_configuration() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::FinishConfiguration(card, 0, false));
}
void Card::finish_configuration_extended() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::FinishConfiguration(card, 0, true));
}
void Card::abort_configuration() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    // The finish gives the abort code back after the reset, -1 when an access failed.
    constexpr int16_t kAbort = 1;
    const int16_t result = tarsa::bus::FinishConfiguration(card, kAbort, false);
    if (result != kAbort) op.Check(result);
}
std::uint16_t Card::station_status(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t status = 0;
    op.Check(tarsa::bus::GetStationStatus(card, &status, op.S16(station)));
    return status;
}
void Card::stop_station_cpu(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::CpuStop(card, op.S16(station)));
}
void Card::clear_station_alarm(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::ClearStationAlarm(card, op.S16(station)));
}

// ---- Process I/O ----

void Card::set_output_word(int station, int index, std::uint16_t value) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::io::SetIoValue(card, op.S16(index), value, op.S16(station)));
}
void Card::set_output_words(int station, int start, std::span<const std::uint16_t> values) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::io::SetIoValues(card, op.S16(start), values.data(),
                                    op.Count<int16_t>(values.size()), op.S16(station)));
}
void Card::set_output_bit(int station, int index, int bit, bool value) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::io::SetIoBit(card, op.S16(index), op.S16(bit), value ? 1 : 0, op.S16(station)));
}
std::uint16_t Card::input_word(int station, int index) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t value = 0;
    op.Check(tarsa::io::GetIoValue(card, op.S16(index), &value, op.S16(station)));
    return value;
}
void Card::input_words(int station, int start, std::span<std::uint16_t> values) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    op.Check(tarsa::io::GetIoValues(card, op.S16(start), values.data(),
                                    op.Count<int16_t>(values.size()), op.S16(station)));
}
bool Card::input_bit(int station, int index, int bit) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t value = 0;
    op.Check(tarsa::io::GetIoBit(card, op.S16(index), op.S16(bit), &value, op.S16(station)));
    return value != 0;
}
std::uint16_t Card::output_word(int station, int index) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t value = 0;
    op.Check(tarsa::io::GetDoValue(card, op.S16(index), &value, op.S16(station)));
    return value;
}
bool Card::output_bit(int station, int index, int bit) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t value = 0;
    op.Check(tarsa::io::GetDoValueBit(card, op.S16(index), op.S16(bit), &value, op.S16(station)));
    return value != 0;
}
void Card::set_analog_output(int station, int channel, std::uint16_t value) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::io::SetAoValue(card, op.S16(channel), value, op.S16(station)));
}
std::uint16_t Card::analog_input(int station, int channel) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t value = 0;
    op.Check(tarsa::io::GetAiValue(card, op.S16(channel), &value, op.S16(station)));
    return value;
}

// ---- Station lists ----

StationListReport Card::load_station_list(const std::filesystem::path& path) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    return LoadStationList(op, card, path);
}

// ---- Modules ----

void Card::download_module(ModuleDescriptor& descriptor, DownloadStep step) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::download::WriteModuleConfig(card, &descriptor, static_cast<int16_t>(step)));
}
std::vector<std::uint16_t> Card::station_modules(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    uint8_t count = 0;
    uint16_t codes[15] = {};
    op.Check(tarsa::download::ReadStationModuleList(card, op.S16(station), &count, codes));
    const std::size_t n = count < 15 ? count : 15;
    return std::vector<std::uint16_t>(codes, codes + n);
}

// ---- Mailbox ----

void Card::send_open(int station, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::mailbox::SendOpen(card, op.U16(station), BaudCode(baud)));
}
void Card::write_analog_channel(int station, int channel, int bank,
                                const AnalogChannelRecord& record) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::mailbox::AnalogChannelCfg(card, op.U16(station), channel,
                                              op.Narrow<uint8_t>(bank), &record, 0));
}
void Card::commit_analog_channels(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    // The commit reads no record, but the mailbox wants one.
    const AnalogChannelRecord unused{};
    op.Check(tarsa::mailbox::AnalogChannelCfg(card, op.U16(station), 0, 0, &unused, 1));
}
void Card::set_analog_baud(int station, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::mailbox::AnalogSetBaudRate(card, op.S16(station), BaudCode(baud)));
}

// ---- Second-generation bus ----

namespace {
// The module arrays of the word-register bus: 64 entries hold every module the
// count register can name.
constexpr std::size_t kBus301Entries = 64;
}  // namespace

void Card::bus301_reset() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus301::BusReset301(card));
}
std::vector<std::uint16_t> Card::bus301_scan() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    uint16_t ids[kBus301Entries] = {};
    uint16_t count = 0;
    op.Check(tarsa::bus301::BusScan301(card, ids, &count));
    return std::vector<std::uint16_t>(ids, ids + (count < kBus301Entries ? count : kBus301Entries));
}
Bus301Layout Card::bus301_bring_up() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    uint16_t ids[kBus301Entries] = {};
    uint16_t addresses[kBus301Entries] = {};
    uint16_t sizes[kBus301Entries] = {};
    uint16_t count = 0;
    op.Check(tarsa::bus301::BusInitial301(card, ids, &count, addresses, sizes));
    const std::size_t n = count < kBus301Entries ? count : kBus301Entries;
    return Bus301Layout{{ids, ids + n}, {addresses, addresses + n}, {sizes, sizes + n}};
}
int Card::bus301_online_count() const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t count = 0;
    op.Check(tarsa::bus301::ReadOnlineSlaveNum(card, &count));
    return count;
}
void Card::bus301_write(int address, std::span<const std::uint16_t> words) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus301::WriteModule301(
        card, op.U16(address), words.data(),
        op.Narrow<uint16_t>(static_cast<long long>(words.size()) * 2)));
}
void Card::bus301_read(int address, std::span<std::uint16_t> words) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    op.Check(tarsa::bus301::ReadModule301(
        card, op.U16(address), words.data(),
        op.Narrow<uint16_t>(static_cast<long long>(words.size()) * 2)));
}
std::array<std::uint16_t, 16> Card::bus301_read_registers() const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    std::array<std::uint16_t, 16> registers{};
    op.Check(tarsa::bus301::ReadAll(card, registers.data()));
    return registers;
}
void Card::bus301_configure_encoder(int address, const EncoderChannelConfig& config) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus301::EncoderChannelCfg(card, op.U16(address), &config));
}
EncoderChannelReadback Card::bus301_read_encoder(int address) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    EncoderChannelReadback readback{};
    op.Check(tarsa::bus301::ReadEncoderChannel(card, op.U16(address), &readback));
    return readback;
}

// ---- eHMI ----

void Card::attach_ehmi(void* window) {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    tarsa::OpenEhmi(card, TARSA_OPEN_CALLER_WINDOW, reinterpret_cast<uintptr_t>(window));
}
void Card::map_ehmi() {
    const Operation op{__func__};
    Opened& o = opened(op);
    if (o.card.windowBases.device == 0 || o.address.empty())
        op.Fail(TARSA_ERR_NO_WINDOW, "no card found by discovery");
    bool noSecondWindow = false;
    const int16_t result = tarsa::MapEhmiWindow(
        o.card, o.location,
        o.readOnly ? platform::MapAccess::ReadOnly : platform::MapAccess::Unclaimed,
        noSecondWindow);
    if (result == TARSA_OK) return;
    op.Fail(result, o.address + (noSecondWindow
                                     ? " has no second window (eHMI): no second memory BAR of 16 KB"
                                     : ": its eHMI window cannot be mapped"));
}
void Card::open_ehmi() {
    const Operation op{__func__};
    Opened& o = writable(op);
    // The C open would run a discovery of the DeviceWindow into this record; here the
    // discovery is the card's own, for its eHMI window.
    if (o.card.windowBases.ehmi == 0 && o.card.windowBases.device != 0 && !o.address.empty()) {
        bool noSecondWindow = false;
        tarsa::MapEhmiWindow(o.card, o.location, platform::MapAccess::Unclaimed, noSecondWindow);
    }
    if (o.card.windowBases.ehmi == 0) op.Fail(TARSA_ERR_BRINGUP, "no eHMI window");
    op.Check(tarsa::OpenEhmi(o.card, TARSA_OPEN_DISCOVER, 0));
}
void Card::read_ehmi(int offset, std::span<std::uint8_t> buffer) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    ReadBytes(op, EhmiWindow(card), offset, buffer);
}
void Card::write_ehmi(int offset, std::span<const std::uint8_t> bytes) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    WriteBytes(op, EhmiWindow(card), offset, bytes);
}
void Card::ehmi_bring_up() {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::ehmi::BusInitialEhmi(card));
}
void Card::ehmi_configure_station(int station, int input_length, int output_length, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::ehmi::ConfigureEhmiStation(card, op.S16(station), op.S16(input_length),
                                               op.S16(output_length), ControlBits(baud)));
}

}  // namespace tarsa300
