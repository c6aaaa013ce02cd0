// tarsa bus301: the second-generation word-register bus of Tarsa301 modules. The
// window is a flat space of 16-bit registers; no first-generation bring-up runs.
#ifdef TARSA_TOOL_BUS301  // the library has the subsystem
#include "Commands.h"
#include "Table.h"

namespace tarsa::tool {

namespace {

// The register space: byte addresses of 16-bit words within the 16 KB window.
constexpr int64_t kLastWordAddress = 0x3FFE;
constexpr size_t kWindowBytes = 0x4000;
// An encoder channel's records in the registers: three words and ten 32-bit values
// written, three words and four values read back.
constexpr size_t kEncoderConfigBytes = 46;
constexpr size_t kEncoderReadbackBytes = 22;

struct Bus301Args {
    std::string address, length;
    std::vector<std::string> words;
};

std::string WordList(std::span<const uint16_t> words) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) text += (i ? " " : "") + Hex(words[i], 4);
    return text;
}

CLI::Option* AddAddress(CLI::App* sub, std::string& target) {
    return sub->add_option("ADDR", target, "Byte address")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, kLastWordAddress));
}

uint16_t ParseAddress(const std::string& text) {
    return static_cast<uint16_t>(NumberIn(text, 0, kLastWordAddress, "ADDR"));
}

// scan, or init (which also lays the modules out and starts the bus): the modules found,
// with init each one's data address and size.
Outcome Scan(Session& session, bool init) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Write);
    session.ForgetBringUp();
    tarsa300::Bus301Layout layout;
    const CallResult result =
        init ? card.bus301_bring_up(layout) : card.bus301_scan(layout.module_ids);
    const size_t count = layout.module_ids.size();
    out.data["module_count"] = count;
    auto& list = out.data["modules"] = nlohmann::json::array();
    Table table(init ? std::vector<std::string>{"module", "id", "data address", "data bytes"}
                     : std::vector<std::string>{"module", "id"});
    for (size_t i = 0; i < count; ++i) {
        const uint16_t id = layout.module_ids[i];
        nlohmann::json m = {{"module", i}, {"id", id}};
        if (init) {
            const uint16_t address =
                i < layout.data_addresses.size() ? layout.data_addresses[i] : 0;
            const uint16_t size = i < layout.data_sizes.size() ? layout.data_sizes[i] : 0;
            m["data_address"] = address;
            m["data_size"] = size;
            table.Row({std::to_string(i), std::to_string(id), std::to_string(address),
                       std::to_string(size)});
        } else {
            table.Row({std::to_string(i), std::to_string(id)});
        }
        list.push_back(m);
    }
    if (Failed(out, result)) {
        if (result.code == TARSA_ERR_READ_LENGTH)
            out.message += ": the card reports another module count than the scan found";
        return out;
    }
    out.text = std::to_string(count) + " module(s)" +
               (init ? ", bus running\n" : ", bus stopped\n") + (count ? table.Render() : "");
    return out;
}

void RegisterReset(CLI::App* bus, Registry& r) {
    bus->add_subcommand("reset", "Clear the registers 2..602 (module count and run included)")
        ->callback([&r] {
            Select(r, "bus301 reset", [](Session& se) {
                Outcome out;
                TracedCard& card = se.card(TracedCard::Access::Write);
                if (Failed(out, card.bus301_reset())) return out;
                out.text = "registers 2..602 cleared\n";
                return out;
            });
        });
}

void RegisterScanAndInit(CLI::App* bus, Registry& r) {
    bus->add_subcommand("scan", "Scan for modules; leaves the bus stopped with the ID registers 0")
        ->callback([&r] { Select(r, "bus301 scan", [](Session& se) { return Scan(se, false); }); });
    bus->add_subcommand(
           "init",
           "Scan, lay out each module's header and data words, and start the bus; shows "
           "each module's data address and size")
        ->callback([&r] { Select(r, "bus301 init", [](Session& se) { return Scan(se, true); }); });
}

void RegisterCount(CLI::App* bus, Registry& r) {
    bus->add_subcommand("count", "The module count register (modules online)")->callback([&r] {
        Select(r, "bus301 count", [](Session& se) {
            Outcome out;
            TracedCard& card = se.card(TracedCard::Access::Read);
            int count = 0;
            if (Failed(out, card.bus301_online_count(count))) return out;
            out.data["module_count"] = count;
            out.text = std::to_string(count) + " module(s) online\n";
            return out;
        });
    });
}

// The first 16 registers; "all" is the name it had before, still taken.
void RegisterRegisters(CLI::App* bus, Registry& r) {
    bus->add_subcommand("registers", "The first 16 registers (bytes 0..31)")
        ->alias("all")
        ->callback([&r] {
            Select(r, "bus301 registers", [](Session& se) {
                Outcome out;
                TracedCard& card = se.card(TracedCard::Access::Read);
                std::array<uint16_t, 16> words{};
                if (Failed(out, card.bus301_read_registers(words))) return out;
                out.data["registers"] = words;
                const std::span<const uint16_t> all(words);
                out.text = WordList(all.first(8)) + "\n" + WordList(all.last(8)) + "\n";
                return out;
            });
        });
}

void RegisterRead(CLI::App* bus, Registry& r, const std::shared_ptr<Bus301Args>& a) {
    auto* read =
        bus->add_subcommand("read", "Read LEN bytes (LEN / 2 words) of registers from ADDR");
    AddAddress(read, a->address);
    read->add_option("LEN", a->length, "Byte count")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 256));
    read->callback([&r, a] {
        const uint16_t address = ParseAddress(a->address);
        const auto length = static_cast<uint16_t>(NumberIn(a->length, 0, 256, "LEN"));
        if (address + length > kWindowBytes)
            throw UsageError("ADDR + LEN passes the end of the window");
        Select(r, "bus301 read", [=](Session& se) {
            Outcome out;
            TracedCard& card = se.card(TracedCard::Access::Read);
            std::vector<uint16_t> words(length / 2, 0);
            if (Failed(out, card.bus301_read(address, words))) return out;
            out.data = {{"address", address}, {"words", words}};
            out.text = std::to_string(address) + ": " + WordList(words) + "\n";
            return out;
        });
    });
}

void RegisterWrite(CLI::App* bus, Registry& r, const std::shared_ptr<Bus301Args>& a) {
    auto* write = bus->add_subcommand("write", "Write WORDS to the registers from ADDR");
    AddAddress(write, a->address);
    write->add_option("WORDS", a->words, "16-bit values")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0xFFFF));
    write->callback([&r, a] {
        const uint16_t address = ParseAddress(a->address);
        std::vector<uint16_t> words;
        for (const auto& w : a->words)
            words.push_back(static_cast<uint16_t>(NumberIn(w, 0, 0xFFFF, "WORD")));
        if (address + 2 * words.size() > kWindowBytes)
            throw UsageError("the words pass the end of the window");
        Select(r, "bus301 write", [=](Session& se) {
            Outcome out;
            TracedCard& card = se.card(TracedCard::Access::Write);
            if (Failed(out, card.bus301_write(address, words))) return out;
            out.data = {{"address", address}, {"words", words}};
            out.text = std::to_string(words.size()) + " word(s) written at " +
                       std::to_string(address) + "\n";
            return out;
        });
    });
}

void RegisterEncoderCfg(CLI::App* encoder, Registry& r, const std::shared_ptr<Bus301Args>& a) {
    auto* cfg = encoder->add_subcommand(
        "cfg",
        "Write an encoder channel's configuration at ADDR: three words, then up to ten "
        "32-bit values (missing ones 0)");
    AddAddress(cfg, a->address);
    cfg->add_option("VALUES", a->words, "W0 W1 W2 [V0 .. V9]")->required();
    cfg->callback([&r, a] {
        const uint16_t address = ParseAddress(a->address);
        if (a->words.size() < 3 || a->words.size() > 13)
            throw UsageError("encoder cfg takes three words and up to ten values");
        if (address + kEncoderConfigBytes > kWindowBytes)
            throw UsageError("the record passes the end of the window");
        EncoderChannelConfig config{};
        for (size_t i = 0; i < a->words.size(); ++i) {
            if (i < 3)
                config.words[i] = static_cast<uint16_t>(NumberIn(a->words[i], 0, 0xFFFF, "word"));
            else
                config.values[i - 3] =
                    static_cast<uint32_t>(NumberIn(a->words[i], 0, 0xFFFFFFFFLL, "value"));
        }
        Select(r, "bus301 encoder cfg", [=](Session& se) {
            Outcome out;
            TracedCard& card = se.card(TracedCard::Access::Write);
            if (Failed(out, card.bus301_configure_encoder(address, config))) return out;
            out.data = {{"address", address}};
            out.text = "encoder channel at " + std::to_string(address) + " configured\n";
            return out;
        });
    });
}

void RegisterEncoderRead(CLI::App* encoder, Registry& r, const std::shared_ptr<Bus301Args>& a) {
    auto* read = encoder->add_subcommand(
        "read", "Read an encoder channel at ADDR: three words and four 32-bit values");
    AddAddress(read, a->address);
    read->callback([&r, a] {
        const uint16_t address = ParseAddress(a->address);
        if (address + kEncoderReadbackBytes > kWindowBytes)
            throw UsageError("the record passes the end of the window");
        Select(r, "bus301 encoder read", [=](Session& se) {
            Outcome out;
            TracedCard& card = se.card(TracedCard::Access::Read);
            EncoderChannelReadback readback{};
            if (Failed(out, card.bus301_read_encoder(address, readback))) return out;
            std::vector<uint16_t> words(readback.words, readback.words + 3);
            std::vector<uint32_t> values;
            // The record packs its 32-bit values on 2-byte boundaries: copy each one out
            // before it is handed on by reference.
            for (int i = 0; i < 4; ++i) {
                const uint32_t value = readback.values[i];
                values.push_back(value);
            }
            out.data = {{"address", address}, {"words", words}, {"values", values}};
            out.text = "words " + WordList(words) + ", values";
            for (uint32_t v : values) out.text += " " + std::to_string(v);
            out.text += "\n";
            return out;
        });
    });
}

}  // namespace

void RegisterBus301(CLI::App& app, Registry& r) {
    auto* bus =
        app.add_subcommand("bus301", "The second-generation word-register bus (Tarsa301 modules)");
    bus->require_subcommand(1);
    auto a = std::make_shared<Bus301Args>();
    RegisterReset(bus, r);
    RegisterScanAndInit(bus, r);
    RegisterCount(bus, r);
    RegisterRegisters(bus, r);
    RegisterRead(bus, r, a);
    RegisterWrite(bus, r, a);
    auto* encoder = bus->add_subcommand("encoder", "An encoder channel's registers");
    encoder->require_subcommand(1);
    RegisterEncoderCfg(encoder, r, a);
    RegisterEncoderRead(encoder, r, a);
}

}  // namespace tarsa::tool

#endif  // TARSA_TOOL_BUS301
