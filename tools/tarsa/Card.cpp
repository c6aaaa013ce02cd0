#include "Card.h"

#include <cstdio>

#include "Numbers.h"
#include "Tool.h"

namespace tarsa::tool {

namespace {

std::string Args(std::initializer_list<long long> values) {
    std::string text;
    for (long long v : values) {
        if (!text.empty()) text += ", ";
        text += std::to_string(v);
    }
    return text;
}

std::string Words(const uint16_t* values, size_t count) {
    std::string text = "{";
    for (size_t i = 0; i < count; ++i) text += (i ? ", " : "") + Hex(values[i], 4);
    return text + "}";
}

tarsa300::Baud BaudOf(int16_t control) {
    return static_cast<tarsa300::Baud>((control >> 1) & 3);
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// What an operation hands back for the trace: nothing, or " -> value".
struct NoValue {};

template <typename T>
std::string Shown(const T& value) {
    if constexpr (std::is_same_v<T, NoValue>)
        return "";
    else
        return " -> " + value;
}

}  // namespace

Card::~Card() {
    Close();
}

template <typename Operation>
int16_t Card::Call(const std::string& call, Operation&& operation) {
    int result = TARSA_OK;
    std::string shown;
    try {
        if (!card_) throw std::system_error(tarsa300::make_error_code(TARSA_ERR_NO_WINDOW));
        shown = Shown(operation(*card_));
    } catch (const std::system_error& e) {
        if (e.code().category() != tarsa300::result_category()) throw;
        result = e.code().value();
    }
    trace_(call + shown + " = " + std::to_string(result) + " " + ResultName(result));
    return static_cast<int16_t>(result);
}

namespace {

// What a user can do about a card another program holds. On the sysfs path a writing
// open may share it (--force); through VFIO (and a read-only open is refused only
// there) the kernel lets one program at a time have the card's group open.
std::string HeldHint(const std::string& device, const tarsa300::OpenOptions& options) {
    bool vfio = options.read_only;
    try {
        // The card refused: the one asked for, else the first that is held.
        for (const auto& c : tarsa300::find_cards()) {
            if (device.empty() ? !c.held_by.has_value() : c.pci_address != device) continue;
            vfio = vfio || c.access == "vfio";
            break;
        }
    } catch (const std::system_error&) {
    }
    if (vfio) return "; through VFIO one program at a time may have the card open";
    if (options.force) return "";
    return "; --force writes it anyway (both programs then write the card)";
}

}  // namespace

void Card::Open(const std::string& device, Access access, bool force) {
    Close();
    tarsa300::OpenOptions options;
    options.pci_address = device;
    options.bring_up = false;  // the commands that need the bus up bring it up themselves
    options.read_only = access == Access::Read;
    options.force = force;
    const std::string call =
        "Card::open({pci_address " + Quoted(device) + ", bring_up false, read_only " +
        (options.read_only ? "true" : "false") + (force ? ", force true" : "") + "})";
    try {
        card_.emplace(tarsa300::Card::open(options));
    } catch (const std::system_error& e) {
        if (e.code().category() != tarsa300::result_category()) throw;
        const int code = e.code().value();
        trace_(call + " = " + std::to_string(code) + " " + ResultName(code));
        if (code == TARSA_ERR_CARD_HELD) ThrowAsRunError(e, "", HeldHint(device, options));
        // The library's text names the address asked for.
        ThrowAsRunError(e,
                        code == TARSA_ERR_NO_WINDOW && device.empty() ? "no Tarsa300 card: " : "");
    }
    device_ = device;
    access_ = access;
    trace_(call + " -> " + card_->pci_address() + " = 0 TARSA_OK");
}

void Card::Close() {
    if (card_) {
        const bool wasOpen = card_->is_open();
        card_->close();
        if (wasOpen) trace_("Card::close()");
        card_.reset();
    }
    ehmiMapped_ = false;  // the library released it with the card
}

const std::string& Card::address() const {
    static const std::string kNone;
    return card_ ? card_->pci_address() : kNone;
}

tarsa300::Card& Card::card() {
    if (!card_) throw RunError("no card open", TARSA_ERR_NO_WINDOW);
    return *card_;
}

int16_t Card::ReadData(uint16_t offset, uint8_t* buffer, uint16_t length) {
    return Call("read(" + Args({offset}) + ", " + Args({length}) + " bytes)",
                [&](tarsa300::Card& c) {
                    c.read(offset, {buffer, length});
                    return NoValue{};
                });
}
int16_t Card::WriteData(uint16_t offset, const uint8_t* buffer, uint16_t length) {
    return Call("write(" + Args({offset}) + ", " + Args({length}) + " bytes)",
                [&](tarsa300::Card& c) {
                    c.write(offset, {buffer, length});
                    return NoValue{};
                });
}
int16_t Card::GetAny(int16_t station, uint8_t* buffer, int32_t offset, int32_t length) {
    return Call("read_station_area(" + Args({station, offset}) + ", " + Args({length}) + " bytes)",
                [&](tarsa300::Card& c) {
                    c.read_station_area(station, offset,
                                        {buffer, static_cast<size_t>(length < 0 ? 0 : length)});
                    return NoValue{};
                });
}

int16_t Card::BusInitial() {
    return Call("bring_up()", [](tarsa300::Card& c) {
        c.bring_up();
        return NoValue{};
    });
}
int16_t Card::BusInitialEx() {
    return Call("bring_up_extended()", [](tarsa300::Card& c) {
        c.bring_up_extended();
        return NoValue{};
    });
}
bool Card::StationPresent(int16_t station) {
    bool present = false;
    Call("station_present(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        present = c.station_present(station);
        return std::string(present ? "true" : "false");
    });
    return present;
}
bool Card::BringUpPresence(int16_t station, tarsa300::PresenceTest& found) {
    bool tested = false;
    Call("bring_up_presence(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        const auto p = c.bring_up_presence(station);
        tested = p.has_value();
        if (p) found = *p;
        return tested ? Hex(found.flag, 2) : std::string("none");
    });
    return tested;
}
int16_t Card::TestPresence(int16_t station, tarsa300::PresenceTest& found) {
    return Call("test_presence(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        found = c.test_presence(station);
        return Hex(found.flag, 2);
    });
}
int16_t Card::ConfigStart() {
    return Call("begin_configuration()", [](tarsa300::Card& c) {
        c.begin_configuration();
        return NoValue{};
    });
}
int16_t Card::ConfigeHmi(int16_t station, int16_t input, int16_t output, int16_t control) {
    return Call("configure_station(" + Args({station, input, output}) + ", baud code " +
                    Args({(control >> 1) & 3}) + ")",
                [&](tarsa300::Card& c) {
                    c.configure_station(station, input, output, BaudOf(control));
                    return NoValue{};
                });
}
int16_t Card::EnableStation(int16_t station, int16_t enable) {
    return Call("enable_station(" + Args({station}) + ", " + (enable ? "true" : "false") + ")",
                [&](tarsa300::Card& c) {
                    c.enable_station(station, enable != 0);
                    return NoValue{};
                });
}
uint16_t Card::ReadStationFlag(int16_t station) {
    uint16_t flag = 0;
    Call("station_flag(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        flag = c.station_flag(station);
        return Hex(flag, 2);
    });
    return flag;
}
int16_t Card::AllConfigFinish(int16_t abortCode) {
    if (abortCode != 0)
        return Call("abort_configuration()", [](tarsa300::Card& c) {
            c.abort_configuration();
            return NoValue{};
        });
    return Call("finish_configuration()", [](tarsa300::Card& c) {
        c.finish_configuration();
        return NoValue{};
    });
}
int16_t Card::AllConfigFinishEx(int16_t abortCode) {
    if (abortCode != 0) return AllConfigFinish(abortCode);
    return Call("finish_configuration_extended()", [](tarsa300::Card& c) {
        c.finish_configuration_extended();
        return NoValue{};
    });
}
int16_t Card::LoadExtConfig(const std::string& path) {
    return Call("load_station_list(" + Quoted(path) + ")", [&](tarsa300::Card& c) {
        const auto report = c.load_station_list(path);
        return std::to_string(report.stations.size()) + " station(s)";
    });
}

int16_t Card::GetStatus(uint16_t& status, int16_t station) {
    return Call("station_status(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        status = c.station_status(station);
        return Hex(status, 2);
    });
}
int16_t Card::CpuStop(int16_t station) {
    return Call("stop_station_cpu(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        c.stop_station_cpu(station);
        return NoValue{};
    });
}
int16_t Card::ClearStationAlarm(int16_t station) {
    return Call("clear_station_alarm(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        c.clear_station_alarm(station);
        return NoValue{};
    });
}

int16_t Card::SetIoValue(int16_t index, uint16_t value, int16_t station) {
    return Call("set_output_word(" + Args({station, index}) + ", " + Hex(value, 4) + ")",
                [&](tarsa300::Card& c) {
                    c.set_output_word(station, index, value);
                    return NoValue{};
                });
}
int16_t Card::GetIoValue(int16_t index, uint16_t& value, int16_t station) {
    return Call("input_word(" + Args({station, index}) + ")", [&](tarsa300::Card& c) {
        value = c.input_word(station, index);
        return Hex(value, 4);
    });
}
int16_t Card::GetIoValues(int16_t start, uint16_t* values, int16_t count, int16_t station) {
    return Call("input_words(" + Args({station, start, count}) + ")", [&](tarsa300::Card& c) {
        const size_t n = static_cast<size_t>(count < 0 ? 0 : count);
        c.input_words(station, start, {values, n});
        return Words(values, n);
    });
}
int16_t Card::SetAoValue(int16_t channel, uint16_t value, int16_t station) {
    return Call("set_analog_output(" + Args({station, channel}) + ", " + Hex(value, 4) + ")",
                [&](tarsa300::Card& c) {
                    c.set_analog_output(station, channel, value);
                    return NoValue{};
                });
}
int16_t Card::GetAiValue(int16_t channel, uint16_t& value, int16_t station) {
    return Call("analog_input(" + Args({station, channel}) + ")", [&](tarsa300::Card& c) {
        value = c.analog_input(station, channel);
        return Hex(value, 4);
    });
}
int16_t Card::SetIoBit(int16_t index, int16_t bit, int16_t value, int16_t station) {
    return Call(
        "set_output_bit(" + Args({station, index, bit}) + ", " + (value ? "true" : "false") + ")",
        [&](tarsa300::Card& c) {
            c.set_output_bit(station, index, bit, value != 0);
            return NoValue{};
        });
}
int16_t Card::GetIoBit(int16_t index, int16_t bit, uint16_t& value, int16_t station) {
    return Call("input_bit(" + Args({station, index, bit}) + ")", [&](tarsa300::Card& c) {
        value = c.input_bit(station, index, bit) ? 1 : 0;
        return std::to_string(value);
    });
}
int16_t Card::GetDoValue(int16_t index, uint16_t& value, int16_t station) {
    return Call("output_word(" + Args({station, index}) + ")", [&](tarsa300::Card& c) {
        value = c.output_word(station, index);
        return Hex(value, 4);
    });
}

int16_t Card::WriteModuleConfig(ModuleDescriptor& descriptor, int16_t mode) {
    return Call("download_module({station " + Args({descriptor.station}) + ", slot " +
                    Args({descriptor.slot}) + ", type " + Args({descriptor.typeCode}) + "}, step " +
                    Args({mode}) + ")",
                [&](tarsa300::Card& c) {
                    c.download_module(descriptor, static_cast<tarsa300::DownloadStep>(mode));
                    return NoValue{};
                });
}
int16_t Card::ScanStation(int16_t station, uint8_t& count, uint16_t* codes) {
    count = 0;
    return Call("station_modules(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        const auto modules = c.station_modules(station);
        std::string shown;
        for (const uint16_t code : modules) {
            if (count < 15) codes[count++] = code;
            shown += (shown.empty() ? "" : ", ") + std::to_string(code);
        }
        return "{" + shown + "}";
    });
}

#ifdef TARSA_TOOL_MAILBOX
int16_t Card::AnalogChannelCfg(uint16_t station, int32_t channel, uint8_t bank,
                               const AnalogChannelRecord& record, uint16_t mode) {
    if (mode != 0)
        return Call("commit_analog_channels(" + Args({station}) + ")", [&](tarsa300::Card& c) {
            c.commit_analog_channels(station);
            return NoValue{};
        });
    return Call("write_analog_channel(" + Args({station, channel, bank}) + ", {" +
                    Hex(record.byteValue, 2) + ", " + Args({record.signedValue}) + ", " +
                    Hex(record.unsignedValue, 4) + "})",
                [&](tarsa300::Card& c) {
                    c.write_analog_channel(station, channel, bank, record);
                    return NoValue{};
                });
}
int16_t Card::AnalogSetBaudRate(int16_t station, uint8_t baudCode) {
    return Call("set_analog_baud(" + Args({station}) + ", baud code " + Args({baudCode}) + ")",
                [&](tarsa300::Card& c) {
                    c.set_analog_baud(station, static_cast<tarsa300::Baud>(baudCode & 3));
                    return NoValue{};
                });
}
#endif

#ifdef TARSA_TOOL_BUS301
int16_t Card::BusReset301() {
    return Call("bus301_reset()", [](tarsa300::Card& c) {
        c.bus301_reset();
        return NoValue{};
    });
}
int16_t Card::BusScan301(uint16_t* ids, uint16_t& count) {
    count = 0;
    return Call("bus301_scan()", [&](tarsa300::Card& c) {
        const auto found = c.bus301_scan();
        for (const uint16_t id : found)
            if (count < 64) ids[count++] = id;
        return Words(ids, count);
    });
}
int16_t Card::BusInitial301(uint16_t* ids, uint16_t& count, uint16_t* addresses, uint16_t* sizes) {
    count = 0;
    return Call("bus301_bring_up()", [&](tarsa300::Card& c) {
        const tarsa300::Bus301Layout layout = c.bus301_bring_up();
        for (size_t i = 0; i < layout.module_ids.size() && count < 64; ++i, ++count) {
            ids[count] = layout.module_ids[i];
            addresses[count] = i < layout.data_addresses.size() ? layout.data_addresses[i] : 0;
            sizes[count] = i < layout.data_sizes.size() ? layout.data_sizes[i] : 0;
        }
        return Words(ids, count);
    });
}
int16_t Card::ReadOnlineSlaveNum(uint16_t& count) {
    return Call("bus301_online_count()", [&](tarsa300::Card& c) {
        count = static_cast<uint16_t>(c.bus301_online_count());
        return std::to_string(count);
    });
}
int16_t Card::WriteModule301(uint16_t address, const uint16_t* data, uint16_t length) {
    const size_t words = length / 2u;
    return Call("bus301_write(" + Args({address}) + ", " + Words(data, words) + ")",
                [&](tarsa300::Card& c) {
                    c.bus301_write(address, {data, words});
                    return NoValue{};
                });
}
int16_t Card::ReadModule301(uint16_t address, uint16_t* data, uint16_t length) {
    const size_t words = length / 2u;
    return Call(
        "bus301_read(" + Args({address}) + ", " + Args({static_cast<long long>(words)}) + " words)",
        [&](tarsa300::Card& c) {
            c.bus301_read(address, {data, words});
            return Words(data, words);
        });
}
int16_t Card::ReadAll(uint16_t* data) {
    return Call("bus301_read_registers()", [&](tarsa300::Card& c) {
        const auto registers = c.bus301_read_registers();
        std::copy(registers.begin(), registers.end(), data);
        return Words(data, registers.size());
    });
}
int16_t Card::EncoderChannelCfg(uint16_t address, const EncoderChannelConfig& config) {
    return Call("bus301_configure_encoder(" + Args({address}) + ", config)",
                [&](tarsa300::Card& c) {
                    c.bus301_configure_encoder(address, config);
                    return NoValue{};
                });
}
int16_t Card::ReadEncoderChannel(uint16_t address, EncoderChannelReadback& readback) {
    return Call("bus301_read_encoder(" + Args({address}) + ")", [&](tarsa300::Card& c) {
        readback = c.bus301_read_encoder(address);
        return NoValue{};
    });
}
#endif

void Card::OpenEhmi() {
    if (ehmiMapped_) return;
    try {
        card().map_ehmi();
    } catch (const std::system_error& e) {
        if (e.code().category() != tarsa300::result_category()) throw;
        const int code = e.code().value();
        trace_("map_ehmi() = " + std::to_string(code) + " " + ResultName(code));
        ThrowAsRunError(e);
    }
    trace_("map_ehmi() = 0 TARSA_OK");
    ehmiMapped_ = true;
}

#ifdef TARSA_TOOL_EHMI
int16_t Card::BusInitialEhmi() {
    return Call("ehmi_bring_up()", [](tarsa300::Card& c) {
        c.ehmi_bring_up();
        return NoValue{};
    });
}
int16_t Card::ConfigeEhmi(int16_t station, int16_t input, int16_t output, int16_t control) {
    return Call("ehmi_configure_station(" + Args({station, input, output}) + ", baud code " +
                    Args({(control >> 1) & 3}) + ")",
                [&](tarsa300::Card& c) {
                    c.ehmi_configure_station(station, input, output, BaudOf(control));
                    return NoValue{};
                });
}
#endif

}  // namespace tarsa::tool
