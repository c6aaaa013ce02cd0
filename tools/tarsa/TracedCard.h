// The one class that touches the card: a tarsa300::Card of the library's C++ interface,
// opened by discovery without a bring-up (read-only for the commands that only look),
// and every call the tool makes on it, each one traced for -v with its result code.
// The operations carry the C++ interface's names and types, and give the library's
// result code rather than throwing it, as the commands decide per step what a failure
// means.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "Tarsa300.hpp"

namespace tarsa::tool {

// What one call on the card gave: the library's result code (0: done) and the name of
// the operation it ran, the C++ interface's, which a failure message names.
struct CallResult {
    int code = TARSA_OK;
    const char* operation = "";
    bool failed() const { return code != TARSA_OK; }
};

class TracedCard {
  public:
    // Read-only commands map the window read-only and take no claim: they cannot
    // change the card and never stand in a writing program's way.
    enum class Access { Read, Write };

    // `trace` receives each library call with its arguments and result.
    explicit TracedCard(std::function<void(const std::string&)> trace) : trace_(std::move(trace)) {}
    ~TracedCard();
    TracedCard(const TracedCard&) = delete;
    TracedCard& operator=(const TracedCard&) = delete;

    // Opens the card at `device` (empty: the one the library's discovery picks). A
    // writing open claims the card; with `force` it opens one another program holds.
    // Throws RunError with the library's code (TARSA_ERR_NO_WINDOW: no card;
    // TARSA_ERR_CARD_HELD: another program holds it).
    void Open(const std::string& device, Access access, bool force);
    void Close();
    bool open() const { return card_.has_value() && card_->is_open(); }
    Access access() const { return access_; }
    const std::string& device() const { return device_; }  // as asked for
    // The PCI address of the card opened ("0000:03:00.0").
    const std::string& address() const;
    // Maps the card's eHMI window (map_ehmi) unless this card has it already. Throws
    // RunError with the library's code and text (TARSA_ERR_NO_WINDOW: none, or it
    // cannot be mapped).
    void EnsureEhmiMapped();

    // ---- Window ----
    CallResult read(int offset, std::span<uint8_t> buffer);
    CallResult write(int offset, std::span<const uint8_t> bytes);
    CallResult read_station_area(int station, int offset, std::span<uint8_t> buffer);

    // ---- Bus ----
    CallResult bring_up();
    CallResult bring_up_extended();
    // Whether the station answered the last bring-up of this card (false before any).
    bool station_present(int station);
    // What the last standard bring-up's presence test read of the station; empty when
    // that bring-up tested none.
    std::optional<tarsa300::PresenceTest> bring_up_presence(int station);
    // The library's presence test of one station now: only for a disabled station with
    // no lengths (the library refuses any other with TARSA_ERR_ARGUMENT).
    CallResult test_presence(int station, tarsa300::PresenceTest& found);

    // ---- Stations ----
    CallResult begin_configuration();
    CallResult configure_station(int station, int input_length, int output_length,
                                 tarsa300::Baud baud);
    CallResult enable_station(int station, bool enable);
    uint8_t station_flag(int station);  // 0 when it cannot be read
    CallResult finish_configuration();
    CallResult finish_configuration_extended();
    CallResult abort_configuration();
    CallResult station_status(int station, uint16_t& status);
    CallResult stop_station_cpu(int station);
    CallResult clear_station_alarm(int station);

    // ---- Process I/O ----
    CallResult set_output_word(int station, int index, uint16_t value);
    CallResult set_output_bit(int station, int index, int bit, bool value);
    CallResult input_word(int station, int index, uint16_t& value);
    CallResult input_words(int station, int start, std::span<uint16_t> values);
    CallResult input_bit(int station, int index, int bit, bool& value);
    CallResult output_word(int station, int index, uint16_t& value);  // the output shadow
    CallResult set_analog_output(int station, int channel, uint16_t value);
    CallResult analog_input(int station, int channel, uint16_t& value);

    // ---- Station lists ----
    CallResult load_station_list(const std::string& path);

    // ---- Modules ----
    CallResult download_module(ModuleDescriptor& descriptor, tarsa300::DownloadStep step);
    CallResult station_modules(int station, std::vector<uint16_t>& codes);

#ifdef TARSA_TOOL_MAILBOX
    // ---- Mailbox of analog stations ----
    CallResult write_analog_channel(int station, int channel, int bank,
                                    const AnalogChannelRecord& record);
    CallResult commit_analog_channels(int station);
    CallResult set_analog_baud(int station, tarsa300::Baud baud);
#endif
#ifdef TARSA_TOOL_BUS301
    // ---- Second-generation bus ----
    CallResult bus301_reset();
    CallResult bus301_scan(std::vector<uint16_t>& moduleIds);
    CallResult bus301_bring_up(tarsa300::Bus301Layout& layout);
    CallResult bus301_online_count(int& count);
    CallResult bus301_write(int address, std::span<const uint16_t> words);
    CallResult bus301_read(int address, std::span<uint16_t> words);
    CallResult bus301_read_registers(std::array<uint16_t, 16>& registers);
    CallResult bus301_configure_encoder(int address, const EncoderChannelConfig& config);
    CallResult bus301_read_encoder(int address, EncoderChannelReadback& readback);
#endif
#ifdef TARSA_TOOL_EHMI
    // ---- eHMI ----
    CallResult ehmi_bring_up();
    CallResult ehmi_configure_station(int station, int input_length, int output_length,
                                      tarsa300::Baud baud);
#endif

  private:
    // Runs `operation` on the open card and traces the call: `name` (the C++
    // operation's) with `arguments` ("(3, 1)"), what `operation` returned for the trace
    // (" -> 0x8001"), and the result code. The library's failures become their code; a
    // closed card gives TARSA_ERR_NO_WINDOW.
    template <typename Operation>
    CallResult Call(const char* name, const std::string& arguments, Operation&& operation);
    // The same for an operation that takes nothing and gives nothing back.
    CallResult CallWithoutArguments(const char* name, void (tarsa300::Card::*operation)());
    tarsa300::Card& card();

    std::function<void(const std::string&)> trace_;
    std::optional<tarsa300::Card> card_;
    std::string device_;
    Access access_ = Access::Read;
    bool ehmiMapped_ = false;
};

}  // namespace tarsa::tool
