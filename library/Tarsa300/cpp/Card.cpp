// tarsa300::Card: one card record of the library's own, and every operation of the C
// exports on it. Each operation first gets the record through opened() or writable(),
// which refuse a Card that holds no card (closed, moved from, never opened, or inherited
// by a forked child) and a write on a read-only card, before anything else; it then
// checks and names its arguments, calls the internal operation the C export calls, and
// throws its result when it is not 0.
#include <unistd.h>

#include <cstring>
#include <memory>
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
#include "io/OutputShadow.h"
#include "io/ProcessIo.h"
#include "mailbox/AnalogChannelConfig.h"
#include "mailbox/MailboxExchange.h"

namespace tarsa300 {

using tarsa::CardState;

namespace {

// The control byte of a station setup: the baud code in bits 1-2.
int16_t ControlBits(uint8_t baudCode) {
    return static_cast<int16_t>(baudCode << 1);
}

// A process word's bits, 0..15.
constexpr uint32_t kWordBits = 16;

// The paced byte primitives on one of the card's windows, with offset and length
// checked to fit their 16-bit parameters first.
void ReadBytes(const Card::Operation& op, const tarsa::board::Window& window, int offset,
               std::span<std::uint8_t> buffer) {
    const uint16_t at = op.U16("offset", offset);
    const uint16_t length = op.Count<uint16_t>("bytes", buffer.size());
    op.Check(tarsa::board::WindowReadBytes(window, at, buffer.data(), length));
}
void WriteBytes(const Card::Operation& op, const tarsa::board::Window& window, int offset,
                std::span<const std::uint8_t> bytes) {
    const uint16_t at = op.U16("offset", offset);
    const uint16_t length = op.Count<uint16_t>("bytes", bytes.size());
    op.Check(tarsa::board::WindowWriteBytes(window, at, bytes.data(), length));
}

}  // namespace

Card::Card() noexcept = default;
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
    if (!opened_) return;
    tarsa::CloseCard(opened_->card);
    // The C close keeps an eHMI window the caller gave; a closed Card keeps nothing, so
    // that no later call can reach memory its owner may since have let go.
    opened_->card.windowBases.ehmi = 0;
}
bool Card::is_open() const noexcept {
    return opened_ && opened_->owner == getpid() && opened_->card.windowBases.device != 0;
}
const std::string& Card::pci_address() const noexcept {
    static const std::string kNone;
    return opened_ ? opened_->address : kNone;
}
bool Card::read_only() const noexcept {
    return opened_ && opened_->readOnly;
}

// The one check of every operation, before anything else: the Card holds a card, in
// the process that opened it.
Card::Opened& Card::opened(const Operation& op) const {
    if (!opened_)
        op.Fail(TARSA_ERR_NO_WINDOW, "the Card holds no card (moved from, or never opened)");
    if (opened_->owner != getpid())
        op.Fail(TARSA_ERR_NO_WINDOW,
                "the Card was opened by process " + std::to_string(opened_->owner) +
                    ", of which this process is a forked child: a child has no use of its "
                    "parent's Card (the claim stays the parent's); open the card anew here");
    if (opened_->card.windowBases.device == 0) op.Fail(TARSA_ERR_NO_WINDOW, "the Card is closed");
    tarsa::BeginOperation(opened_->card, op.name);
    return *opened_;
}
Card::Opened& Card::writable(const Operation& op) const {
    Opened& o = opened(op);
    if (o.readOnly) op.Fail(TARSA_ERR_READ_ONLY, "the Card was opened read-only");
    return o;
}

// ---- Recording ----

void Card::record(const std::filesystem::path& path) {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    char error[600];
    if (!tarsa::StartOwnRecording(card, path.c_str(), error, sizeof error))
        op.Fail(TARSA_ERR_ARGUMENT, error);
}
void Card::stop_recording() noexcept {
    // A forked child leaves the recording to the parent that started it.
    if (opened_ && opened_->owner == getpid()) tarsa::StopOwnRecording(opened_->card);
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
    const int16_t s = op.S16("station", station);
    op.Name("offset", offset);
    const int32_t length = op.Count<int32_t>("bytes", buffer.size());
    op.Check(tarsa::board::ReadStationArea(DeviceWindow(card), s, buffer.data(), offset, length));
}
void Card::write_station_outputs(int station, int offset, std::span<const std::uint8_t> bytes) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.S16("station", station);
    op.Name("offset", offset);
    const int32_t length = op.Count<int32_t>("bytes", bytes.size());
    op.Check(
        tarsa::board::WriteStationOutputs(DeviceWindow(card), s, bytes.data(), offset, length));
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
    return card.stationTable.present[op.Station(station)] != 0;
}
std::optional<PresenceTest> Card::bring_up_presence(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const tarsa::bus::StationTable& table = card.stationTable;
    if ((table.presenceTested & (1U << s)) == 0) return std::nullopt;
    return PresenceTest{table.present[s] != 0, table.presenceFlag[s]};
}
PresenceTest Card::test_presence(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    uint8_t flag = 0;
    const int16_t result =
        tarsa::bus::TestIdleStationPresence(DeviceWindow(card), static_cast<uint32_t>(s), flag);
    if (result == TARSA_ERR_ARGUMENT)
        op.Fail(result, "station " + std::to_string(s) + " is enabled or has lengths");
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
    const int16_t s = op.Station(station);
    const int16_t in = op.S16("input_length", input_length);
    const int16_t out = op.S16("output_length", output_length);
    const int16_t control = ControlBits(op.BaudCode(baud));
    op.Check(tarsa::bus::ConfigureStation(card, s, in, out, control));
}
void Card::configure_baud(int station, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    op.Check(tarsa::bus::ConfigureBaudrate(card, s, ControlBits(op.BaudCode(baud))));
}
void Card::enable_station(int station, bool enable) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::EnableStation(card, op.Station(station), enable ? 1 : 0));
}
std::uint8_t Card::station_flag(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    return static_cast<uint8_t>(tarsa::bus::ReadStationFlag(card, op.Station(station)));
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
    // The reset passes over an access that fails, as CFG_AllConfigFinish does, and gives
    // the abort code back; on an open card no access fails.
    constexpr int16_t kAbort = 1;
    const int16_t result = tarsa::bus::FinishConfiguration(card, kAbort, false);
    if (result != kAbort) op.Check(result);
}
std::uint16_t Card::station_status(int station) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    uint16_t status = 0;
    op.Check(tarsa::bus::GetStationStatus(card, &status, op.Station(station)));
    return status;
}
void Card::stop_station_cpu(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::CpuStop(card, op.Station(station)));
}
void Card::clear_station_alarm(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    op.Check(tarsa::bus::ClearStationAlarm(card, op.Station(station)));
}

// ---- Process I/O ----

void Card::set_output_word(int station, int index, std::uint16_t value) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    const int16_t i = op.Numbered("index", index, tarsa::io::kDigitalWords);
    op.Check(tarsa::io::SetIoValue(card, i, value, s));
}
void Card::set_output_words(int station, int start, std::span<const std::uint16_t> values) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    const int16_t first = op.Numbered("start", start, tarsa::io::kDigitalWords);
    const int16_t count = op.WordCount(first, values.size(), tarsa::io::kDigitalWords);
    op.Check(tarsa::io::SetIoValues(card, first, values.data(), count, s));
}
void Card::set_output_bit(int station, int index, int bit, bool value) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    const int16_t i = op.Numbered("index", index, tarsa::io::kDigitalWords);
    const int16_t b = op.Numbered("bit", bit, kWordBits);
    op.Check(tarsa::io::SetIoBit(card, i, b, value ? 1 : 0, s));
}
std::uint16_t Card::input_word(int station, int index) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const int16_t i = op.Numbered("index", index, tarsa::io::kDigitalWords);
    uint16_t value = 0;
    op.Check(tarsa::io::GetIoValue(card, i, &value, s));
    return value;
}
void Card::input_words(int station, int start, std::span<std::uint16_t> values) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const int16_t first = op.Numbered("start", start, tarsa::io::kDigitalWords);
    const int16_t count = op.WordCount(first, values.size(), tarsa::io::kDigitalWords);
    op.Check(tarsa::io::GetIoValues(card, first, values.data(), count, s));
}
bool Card::input_bit(int station, int index, int bit) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const int16_t i = op.Numbered("index", index, tarsa::io::kDigitalWords);
    const int16_t b = op.Numbered("bit", bit, kWordBits);
    uint16_t value = 0;
    op.Check(tarsa::io::GetIoBit(card, i, b, &value, s));
    return value != 0;
}
std::uint16_t Card::output_word(int station, int index) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const int16_t i = op.Numbered("index", index, tarsa::io::kDigitalWords);
    uint16_t value = 0;
    op.Check(tarsa::io::GetDoValue(card, i, &value, s));
    return value;
}
bool Card::output_bit(int station, int index, int bit) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const int16_t i = op.Numbered("index", index, tarsa::io::kDigitalWords);
    const int16_t b = op.Numbered("bit", bit, kWordBits);
    uint16_t value = 0;
    op.Check(tarsa::io::GetDoValueBit(card, i, b, &value, s));
    return value != 0;
}
void Card::set_analog_output(int station, int channel, std::uint16_t value) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    const int16_t c = op.Numbered("channel", channel, tarsa::layout::kAnalogChannels);
    op.Check(tarsa::io::SetAoValue(card, c, value, s));
}
std::uint16_t Card::analog_input(int station, int channel) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const int16_t s = op.Station(station);
    const int16_t c = op.Numbered("channel", channel, tarsa::layout::kAnalogChannels);
    uint16_t value = 0;
    op.Check(tarsa::io::GetAiValue(card, c, &value, s));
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
    op.Name("station", descriptor.station);
    op.Name("slot", descriptor.slot);
    op.Name("type", descriptor.typeCode);
    op.Check(tarsa::download::WriteModuleConfig(card, &descriptor, static_cast<int16_t>(step)));
}
std::vector<std::uint16_t> Card::station_modules(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    uint8_t count = 0;
    uint16_t codes[15] = {};
    op.Check(tarsa::download::ReadStationModuleList(card, op.Station(station), &count, codes));
    const std::size_t n = count < 15 ? count : 15;
    return std::vector<std::uint16_t>(codes, codes + n);
}

// ---- Mailbox ----

void Card::send_open(int station, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    op.Check(tarsa::mailbox::SendOpen(card, static_cast<uint16_t>(s), op.BaudCode(baud)));
}
void Card::write_analog_channel(int station, int channel, int bank,
                                const AnalogChannelRecord& record) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    op.Name("channel", channel);
    const uint8_t b = op.Narrow<uint8_t>("bank", bank);
    op.Check(
        tarsa::mailbox::AnalogChannelCfg(card, static_cast<uint16_t>(s), channel, b, &record, 0));
}
void Card::commit_analog_channels(int station) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    // The commit reads no record, but the mailbox wants one.
    const AnalogChannelRecord unused{};
    op.Check(tarsa::mailbox::AnalogChannelCfg(card, static_cast<uint16_t>(s), 0, 0, &unused, 1));
}
void Card::set_analog_baud(int station, Baud baud) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    const int16_t s = op.Station(station);
    op.Check(tarsa::mailbox::AnalogSetBaudRate(card, s, op.BaudCode(baud)));
}

// ---- Second-generation bus ----

namespace {
// The module arrays of the word-register bus: 64 entries hold every module the
// count register can name.
constexpr std::size_t kBus301Entries = 64;
}  // namespace

Bus301CountMismatch::Bus301CountMismatch(const std::string& what,
                                         std::vector<std::uint16_t> module_ids)
    : std::system_error(make_error_code(errc::read_length), what),
      module_ids_(std::make_shared<const std::vector<std::uint16_t>>(std::move(module_ids))) {}
Bus301CountMismatch::~Bus301CountMismatch() = default;
const std::vector<std::uint16_t>& Bus301CountMismatch::module_ids() const noexcept {
    return *module_ids_;
}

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
    const int16_t result = tarsa::bus301::BusInitial301(card, ids, &count, addresses, sizes);
    const std::size_t n = count < kBus301Entries ? count : kBus301Entries;
    if (result == TARSA_ERR_READ_LENGTH)
        throw Bus301CountMismatch(std::string(op.name) + ": the scan found " + std::to_string(n) +
                                      " modules, and the card counts another number; the bus "
                                      "is left as it was",
                                  std::vector<std::uint16_t>(ids, ids + n));
    op.Check(result);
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
    const uint16_t at = op.U16("address", address);
    const uint16_t bytes = op.Count<uint16_t>("bytes", words.size() * 2);
    op.Check(tarsa::bus301::WriteModule301(card, at, words.data(), bytes));
}
void Card::bus301_read(int address, std::span<std::uint16_t> words) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    const uint16_t at = op.U16("address", address);
    const uint16_t bytes = op.Count<uint16_t>("bytes", words.size() * 2);
    op.Check(tarsa::bus301::ReadModule301(card, at, words.data(), bytes));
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
    op.Check(tarsa::bus301::EncoderChannelCfg(card, op.U16("address", address), &config));
}
EncoderChannelReadback Card::bus301_read_encoder(int address) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    EncoderChannelReadback readback{};
    op.Check(tarsa::bus301::ReadEncoderChannel(card, op.U16("address", address), &readback));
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
    if (o.address.empty()) op.Fail(TARSA_ERR_NO_WINDOW, "an attached window has no PCI function");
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
    if (o.card.windowBases.ehmi == 0 && !o.address.empty()) {
        bool noSecondWindow = false;
        tarsa::MapEhmiWindow(o.card, o.location, platform::MapAccess::Unclaimed, noSecondWindow);
    }
    if (o.card.windowBases.ehmi == 0) op.Fail(TARSA_ERR_BRINGUP, "no eHMI window");
    op.Check(tarsa::OpenEhmi(o.card, TARSA_OPEN_DISCOVER, 0));
}
void Card::read_ehmi(int offset, std::span<std::uint8_t> buffer) const {
    const Operation op{__func__};
    CardState& card = opened(op).card;
    if (card.windowBases.ehmi == 0) op.Fail(TARSA_ERR_NO_WINDOW, "no eHMI window");
    ReadBytes(op, EhmiWindow(card), offset, buffer);
}
void Card::write_ehmi(int offset, std::span<const std::uint8_t> bytes) {
    const Operation op{__func__};
    CardState& card = writable(op).card;
    if (card.windowBases.ehmi == 0) op.Fail(TARSA_ERR_NO_WINDOW, "no eHMI window");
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
    const int16_t s = op.Station(station);
    const int16_t in = op.S16("input_length", input_length);
    const int16_t out = op.S16("output_length", output_length);
    const int16_t control = ControlBits(op.BaudCode(baud));
    op.Check(tarsa::ehmi::ConfigureEhmiStation(card, s, in, out, control));
}

}  // namespace tarsa300
