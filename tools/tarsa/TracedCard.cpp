#include "TracedCard.h"

#include <algorithm>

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

std::string Words(std::span<const uint16_t> values) {
    std::string text = "{";
    for (size_t i = 0; i < values.size(); ++i) text += (i ? ", " : "") + Hex(values[i], 4);
    return text + "}";
}

std::string Count(size_t n, const char* what) {
    return std::to_string(n) + " " + what;
}

std::string BaudCode(tarsa300::Baud baud) {
    return "baud code " + std::to_string(static_cast<int>(baud));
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

TracedCard::~TracedCard() {
    Close();
}

template <typename Operation>
CallResult TracedCard::Call(const char* name, const std::string& arguments, Operation&& operation) {
    int result = TARSA_OK;
    std::string shown;
    try {
        if (!card_) throw std::system_error(tarsa300::make_error_code(TARSA_ERR_NO_WINDOW));
        shown = Shown(operation(*card_));
    } catch (const std::system_error& e) {
        if (e.code().category() != tarsa300::result_category()) throw;
        result = e.code().value();
    }
    trace_(name + arguments + shown + " = " + std::to_string(result) + " " + ResultName(result));
    return {result, name};
}

CallResult TracedCard::CallWithoutArguments(const char* name, void (tarsa300::Card::*operation)()) {
    return Call(name, "()", [operation](tarsa300::Card& c) {
        (c.*operation)();
        return NoValue{};
    });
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

void TracedCard::Open(const std::string& device, Access access, bool force) {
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

void TracedCard::Close() {
    if (card_) {
        const bool wasOpen = card_->is_open();
        card_->close();
        if (wasOpen) trace_("Card::close()");
        card_.reset();
    }
    ehmiMapped_ = false;  // the library released it with the card
}

const std::string& TracedCard::address() const {
    static const std::string kNone;
    return card_ ? card_->pci_address() : kNone;
}

tarsa300::Card& TracedCard::card() {
    if (!card_) throw RunError("no card open", TARSA_ERR_NO_WINDOW);
    return *card_;
}

void TracedCard::EnsureEhmiMapped() {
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

// ---- Window ----

CallResult TracedCard::read(int offset, std::span<uint8_t> buffer) {
    return Call(__func__, "(" + Args({offset}) + ", " + Count(buffer.size(), "bytes") + ")",
                [&](tarsa300::Card& c) {
                    c.read(offset, buffer);
                    return NoValue{};
                });
}
CallResult TracedCard::write(int offset, std::span<const uint8_t> bytes) {
    return Call(__func__, "(" + Args({offset}) + ", " + Count(bytes.size(), "bytes") + ")",
                [&](tarsa300::Card& c) {
                    c.write(offset, bytes);
                    return NoValue{};
                });
}
CallResult TracedCard::read_station_area(int station, int offset, std::span<uint8_t> buffer) {
    return Call(__func__,
                "(" + Args({station, offset}) + ", " + Count(buffer.size(), "bytes") + ")",
                [&](tarsa300::Card& c) {
                    c.read_station_area(station, offset, buffer);
                    return NoValue{};
                });
}

// ---- Bus ----

CallResult TracedCard::bring_up() {
    return CallWithoutArguments(__func__, &tarsa300::Card::bring_up);
}
CallResult TracedCard::bring_up_extended() {
    return CallWithoutArguments(__func__, &tarsa300::Card::bring_up_extended);
}
bool TracedCard::station_present(int station) {
    bool present = false;
    Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        present = c.station_present(station);
        return std::string(present ? "true" : "false");
    });
    return present;
}
std::optional<tarsa300::PresenceTest> TracedCard::bring_up_presence(int station) {
    std::optional<tarsa300::PresenceTest> found;
    Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        found = c.bring_up_presence(station);
        return found ? Hex(found->flag, 2) : std::string("none");
    });
    return found;
}
CallResult TracedCard::test_presence(int station, tarsa300::PresenceTest& found) {
    return Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        found = c.test_presence(station);
        return Hex(found.flag, 2);
    });
}

// ---- Stations ----

CallResult TracedCard::begin_configuration() {
    return CallWithoutArguments(__func__, &tarsa300::Card::begin_configuration);
}
CallResult TracedCard::configure_station(int station, int input_length, int output_length,
                                         tarsa300::Baud baud) {
    return Call(__func__,
                "(" + Args({station, input_length, output_length}) + ", " + BaudCode(baud) + ")",
                [&](tarsa300::Card& c) {
                    c.configure_station(station, input_length, output_length, baud);
                    return NoValue{};
                });
}
CallResult TracedCard::enable_station(int station, bool enable) {
    return Call(__func__, "(" + Args({station}) + ", " + (enable ? "true" : "false") + ")",
                [&](tarsa300::Card& c) {
                    c.enable_station(station, enable);
                    return NoValue{};
                });
}
uint8_t TracedCard::station_flag(int station) {
    uint8_t flag = 0;
    Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        flag = c.station_flag(station);
        return Hex(flag, 2);
    });
    return flag;
}
CallResult TracedCard::finish_configuration() {
    return CallWithoutArguments(__func__, &tarsa300::Card::finish_configuration);
}
CallResult TracedCard::finish_configuration_extended() {
    return CallWithoutArguments(__func__, &tarsa300::Card::finish_configuration_extended);
}
CallResult TracedCard::abort_configuration() {
    return CallWithoutArguments(__func__, &tarsa300::Card::abort_configuration);
}
CallResult TracedCard::station_status(int station, uint16_t& status) {
    return Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        status = c.station_status(station);
        return Hex(status, 2);
    });
}
CallResult TracedCard::stop_station_cpu(int station) {
    return Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        c.stop_station_cpu(station);
        return NoValue{};
    });
}
CallResult TracedCard::clear_station_alarm(int station) {
    return Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        c.clear_station_alarm(station);
        return NoValue{};
    });
}

// ---- Process I/O ----

CallResult TracedCard::set_output_word(int station, int index, uint16_t value) {
    return Call(__func__, "(" + Args({station, index}) + ", " + Hex(value, 4) + ")",
                [&](tarsa300::Card& c) {
                    c.set_output_word(station, index, value);
                    return NoValue{};
                });
}
CallResult TracedCard::set_output_bit(int station, int index, int bit, bool value) {
    return Call(__func__,
                "(" + Args({station, index, bit}) + ", " + (value ? "true" : "false") + ")",
                [&](tarsa300::Card& c) {
                    c.set_output_bit(station, index, bit, value);
                    return NoValue{};
                });
}
CallResult TracedCard::input_word(int station, int index, uint16_t& value) {
    return Call(__func__, "(" + Args({station, index}) + ")", [&](tarsa300::Card& c) {
        value = c.input_word(station, index);
        return Hex(value, 4);
    });
}
CallResult TracedCard::input_words(int station, int start, std::span<uint16_t> values) {
    return Call(__func__, "(" + Args({station, start}) + ", " + std::to_string(values.size()) + ")",
                [&](tarsa300::Card& c) {
                    c.input_words(station, start, values);
                    return Words(values);
                });
}
CallResult TracedCard::input_bit(int station, int index, int bit, bool& value) {
    return Call(__func__, "(" + Args({station, index, bit}) + ")", [&](tarsa300::Card& c) {
        value = c.input_bit(station, index, bit);
        return std::string(value ? "1" : "0");
    });
}
CallResult TracedCard::output_word(int station, int index, uint16_t& value) {
    return Call(__func__, "(" + Args({station, index}) + ")", [&](tarsa300::Card& c) {
        value = c.output_word(station, index);
        return Hex(value, 4);
    });
}
CallResult TracedCard::set_analog_output(int station, int channel, uint16_t value) {
    return Call(__func__, "(" + Args({station, channel}) + ", " + Hex(value, 4) + ")",
                [&](tarsa300::Card& c) {
                    c.set_analog_output(station, channel, value);
                    return NoValue{};
                });
}
CallResult TracedCard::analog_input(int station, int channel, uint16_t& value) {
    return Call(__func__, "(" + Args({station, channel}) + ")", [&](tarsa300::Card& c) {
        value = c.analog_input(station, channel);
        return Hex(value, 4);
    });
}

// ---- Station lists ----

CallResult TracedCard::load_station_list(const std::string& path) {
    return Call(__func__, "(" + Quoted(path) + ")", [&](tarsa300::Card& c) {
        const auto report = c.load_station_list(path);
        return std::to_string(report.stations.size()) + " station(s)";
    });
}

// ---- Modules ----

CallResult TracedCard::download_module(ModuleDescriptor& descriptor, tarsa300::DownloadStep step) {
    return Call(__func__,
                "({station " + Args({descriptor.station}) + ", slot " + Args({descriptor.slot}) +
                    ", type " + Args({descriptor.typeCode}) + "}, step " +
                    Args({static_cast<int>(step)}) + ")",
                [&](tarsa300::Card& c) {
                    c.download_module(descriptor, step);
                    return NoValue{};
                });
}
CallResult TracedCard::station_modules(int station, std::vector<uint16_t>& codes) {
    codes.clear();
    return Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        codes = c.station_modules(station);
        std::string shown;
        for (const uint16_t code : codes)
            shown += (shown.empty() ? "" : ", ") + std::to_string(code);
        return "{" + shown + "}";
    });
}

#ifdef TARSA_TOOL_MAILBOX
// ---- Mailbox of analog stations ----

CallResult TracedCard::write_analog_channel(int station, int channel, int bank,
                                            const AnalogChannelRecord& record) {
    return Call(__func__,
                "(" + Args({station, channel, bank}) + ", {" + Hex(record.byteValue, 2) + ", " +
                    Args({record.signedValue}) + ", " + Hex(record.unsignedValue, 4) + "})",
                [&](tarsa300::Card& c) {
                    c.write_analog_channel(station, channel, bank, record);
                    return NoValue{};
                });
}
CallResult TracedCard::commit_analog_channels(int station) {
    return Call(__func__, "(" + Args({station}) + ")", [&](tarsa300::Card& c) {
        c.commit_analog_channels(station);
        return NoValue{};
    });
}
CallResult TracedCard::set_analog_baud(int station, tarsa300::Baud baud) {
    return Call(__func__, "(" + Args({station}) + ", " + BaudCode(baud) + ")",
                [&](tarsa300::Card& c) {
                    c.set_analog_baud(station, baud);
                    return NoValue{};
                });
}
#endif

#ifdef TARSA_TOOL_BUS301
// ---- Second-generation bus ----

CallResult TracedCard::bus301_reset() {
    return CallWithoutArguments(__func__, &tarsa300::Card::bus301_reset);
}
CallResult TracedCard::bus301_scan(std::vector<uint16_t>& moduleIds) {
    moduleIds.clear();
    return Call(__func__, "()", [&](tarsa300::Card& c) {
        moduleIds = c.bus301_scan();
        return Words(moduleIds);
    });
}
CallResult TracedCard::bus301_bring_up(tarsa300::Bus301Layout& layout) {
    layout = {};
    return Call(__func__, "()", [&](tarsa300::Card& c) {
        layout = c.bus301_bring_up();
        return Words(layout.module_ids);
    });
}
CallResult TracedCard::bus301_online_count(int& count) {
    return Call(__func__, "()", [&](tarsa300::Card& c) {
        count = c.bus301_online_count();
        return std::to_string(count);
    });
}
CallResult TracedCard::bus301_write(int address, std::span<const uint16_t> words) {
    return Call(__func__, "(" + Args({address}) + ", " + Words(words) + ")",
                [&](tarsa300::Card& c) {
                    c.bus301_write(address, words);
                    return NoValue{};
                });
}
CallResult TracedCard::bus301_read(int address, std::span<uint16_t> words) {
    return Call(__func__, "(" + Args({address}) + ", " + Count(words.size(), "words") + ")",
                [&](tarsa300::Card& c) {
                    c.bus301_read(address, words);
                    return Words(words);
                });
}
CallResult TracedCard::bus301_read_registers(std::array<uint16_t, 16>& registers) {
    return Call(__func__, "()", [&](tarsa300::Card& c) {
        registers = c.bus301_read_registers();
        return Words(registers);
    });
}
CallResult TracedCard::bus301_configure_encoder(int address, const EncoderChannelConfig& config) {
    return Call(__func__, "(" + Args({address}) + ", config)", [&](tarsa300::Card& c) {
        c.bus301_configure_encoder(address, config);
        return NoValue{};
    });
}
CallResult TracedCard::bus301_read_encoder(int address, EncoderChannelReadback& readback) {
    return Call(__func__, "(" + Args({address}) + ")", [&](tarsa300::Card& c) {
        readback = c.bus301_read_encoder(address);
        return NoValue{};
    });
}
#endif

#ifdef TARSA_TOOL_EHMI
// ---- eHMI ----

CallResult TracedCard::ehmi_bring_up() {
    return CallWithoutArguments(__func__, &tarsa300::Card::ehmi_bring_up);
}
CallResult TracedCard::ehmi_configure_station(int station, int input_length, int output_length,
                                              tarsa300::Baud baud) {
    return Call(__func__,
                "(" + Args({station, input_length, output_length}) + ", " + BaudCode(baud) + ")",
                [&](tarsa300::Card& c) {
                    c.ehmi_configure_station(station, input_length, output_length, baud);
                    return NoValue{};
                });
}
#endif

}  // namespace tarsa::tool
