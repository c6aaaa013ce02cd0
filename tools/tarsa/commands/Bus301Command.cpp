// tarsa bus301: the second-generation word-register bus of Tarsa301 modules. The
// window is a flat space of 16-bit registers; no first-generation bring-up runs.
#ifdef TARSA_TOOL_BUS301  // the library has the subsystem
#include "Commands.h"
#include "Table.h"

namespace tarsa::tool {

namespace {

std::string WordList(const uint16_t* words, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += (i ? " " : "") + Hex(words[i], 4);
    return text;
}

Outcome Scan(Session& session, bool init) {
    Outcome out;
    Card& card = session.card(Card::Access::Write);
    session.ForgetBringUp();
    uint16_t ids[64] = {}, addresses[64] = {}, sizes[64] = {}, count = 0;
    const int16_t result =
        init ? card.BusInitial301(ids, count, addresses, sizes) : card.BusScan301(ids, count);
    out.data["module_count"] = count;
    auto& list = out.data["modules"] = nlohmann::json::array();
    Table table(init ? std::vector<std::string>{"module", "id", "data address", "data bytes"}
                     : std::vector<std::string>{"module", "id"});
    for (int i = 0; i < count && i < 64; ++i) {
        nlohmann::json m = {{"module", i}, {"id", ids[i]}};
        if (init) {
            m["data_address"] = addresses[i];
            m["data_size"] = sizes[i];
            table.Row({std::to_string(i), std::to_string(ids[i]), std::to_string(addresses[i]),
                       std::to_string(sizes[i])});
        } else {
            table.Row({std::to_string(i), std::to_string(ids[i])});
        }
        list.push_back(m);
    }
    if (Failed(out, result, init ? "CFG_BusInitial301" : "CFG_BusScan301")) {
        if (result == -5)
            out.message += ": the card reports another module count than the scan found";
        return out;
    }
    out.text = std::to_string(count) + " module(s)" +
               (init ? ", bus running\n" : ", bus stopped\n") + (count ? table.Render() : "");
    return out;
}

}  // namespace

void RegisterBus301(CLI::App& app, Registry& r) {
    auto* bus =
        app.add_subcommand("bus301", "The second-generation word-register bus (Tarsa301 modules)");
    bus->require_subcommand(1);
    struct Args {
        std::string address, length;
        std::vector<std::string> words;
    };
    auto a = std::make_shared<Args>();

    bus->add_subcommand("reset", "Clear the registers 2..602 (module count and run included)")
        ->callback([&r] {
            Select(r, "bus301 reset", [](Session& se) {
                Outcome out;
                Card& card = se.card(Card::Access::Write);
                if (Failed(out, card.BusReset301(), "CFG_BusReset301")) return out;
                out.text = "registers 2..602 cleared\n";
                return out;
            });
        });
    bus->add_subcommand("scan", "Scan for modules; leaves the bus stopped with the ID registers 0")
        ->callback([&r] { Select(r, "bus301 scan", [](Session& se) { return Scan(se, false); }); });
    bus->add_subcommand(
           "init",
           "Scan, lay out each module's header and data words, and start the bus; shows "
           "each module's data address and size")
        ->callback([&r] { Select(r, "bus301 init", [](Session& se) { return Scan(se, true); }); });
    bus->add_subcommand("count", "The module count register (modules online)")->callback([&r] {
        Select(r, "bus301 count", [](Session& se) {
            Outcome out;
            Card& card = se.card(Card::Access::Read);
            uint16_t count = 0;
            if (Failed(out, card.ReadOnlineSlaveNum(count), "CFG_ReadOnlineSlaveNum")) return out;
            out.data["module_count"] = count;
            out.text = std::to_string(count) + " module(s) online\n";
            return out;
        });
    });
    bus->add_subcommand("all", "The first 16 registers")->callback([&r] {
        Select(r, "bus301 all", [](Session& se) {
            Outcome out;
            Card& card = se.card(Card::Access::Read);
            uint16_t words[16] = {};
            if (Failed(out, card.ReadAll(words), "CFG_ReadAll")) return out;
            out.data["registers"] = std::vector<uint16_t>(words, words + 16);
            out.text = WordList(words, 8) + "\n" + WordList(words + 8, 8) + "\n";
            return out;
        });
    });

    auto* read =
        bus->add_subcommand("read", "Read LEN bytes (LEN / 2 words) of registers from ADDR");
    read->add_option("ADDR", a->address, "Byte address")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0x3FFE));
    read->add_option("LEN", a->length, "Byte count")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 256));
    read->callback([&r, a] {
        const auto address = static_cast<uint16_t>(NumberIn(a->address, 0, 0x3FFE, "ADDR"));
        const auto length = static_cast<uint16_t>(NumberIn(a->length, 0, 256, "LEN"));
        if (address + length > 0x4000) throw UsageError("ADDR + LEN passes the end of the window");
        Select(r, "bus301 read", [=](Session& se) {
            Outcome out;
            Card& card = se.card(Card::Access::Read);
            std::vector<uint16_t> words(length / 2 + 1, 0);
            if (Failed(out, card.ReadModule301(address, words.data(), length), "CFG_ReadModule301"))
                return out;
            words.resize(length / 2);
            out.data = {{"address", address}, {"words", words}};
            out.text = std::to_string(address) + ": " +
                       WordList(words.data(), static_cast<int>(words.size())) + "\n";
            return out;
        });
    });

    auto* write = bus->add_subcommand("write", "Write WORDS to the registers from ADDR");
    write->add_option("ADDR", a->address, "Byte address")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0x3FFE));
    write->add_option("WORDS", a->words, "16-bit values")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0xFFFF));
    write->callback([&r, a] {
        const auto address = static_cast<uint16_t>(NumberIn(a->address, 0, 0x3FFE, "ADDR"));
        std::vector<uint16_t> words;
        for (const auto& w : a->words)
            words.push_back(static_cast<uint16_t>(NumberIn(w, 0, 0xFFFF, "WORD")));
        if (address + 2 * words.size() > 0x4000)
            throw UsageError("the words pass the end of the window");
        Select(r, "bus301 write", [=](Session& se) {
            Outcome out;
            Card& card = se.card(Card::Access::Write);
            if (Failed(out,
                       card.WriteModule301(address, words.data(),
                                           static_cast<uint16_t>(2 * words.size())),
                       "CFG_WriteModule301"))
                return out;
            out.data = {{"address", address}, {"words", words}};
            out.text = std::to_string(words.size()) + " word(s) written at " +
                       std::to_string(address) + "\n";
            return out;
        });
    });

    auto* encoder = bus->add_subcommand("encoder", "An encoder channel's registers");
    encoder->require_subcommand(1);
    auto* ecfg = encoder->add_subcommand(
        "cfg",
        "Write an encoder channel's configuration at ADDR: three words, then up to ten "
        "32-bit values (missing ones 0)");
    ecfg->add_option("ADDR", a->address, "Byte address")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0x3FFE));
    ecfg->add_option("VALUES", a->words, "W0 W1 W2 [V0 .. V9]")->required();
    ecfg->callback([&r, a] {
        const auto address = static_cast<uint16_t>(NumberIn(a->address, 0, 0x3FFE, "ADDR"));
        if (a->words.size() < 3 || a->words.size() > 13)
            throw UsageError("encoder cfg takes three words and up to ten values");
        if (address + 46 > 0x4000) throw UsageError("the record passes the end of the window");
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
            Card& card = se.card(Card::Access::Write);
            if (Failed(out, card.EncoderChannelCfg(address, config),
                       "CFG_Tarsa301EncoderChannelCfg"))
                return out;
            out.data = {{"address", address}};
            out.text = "encoder channel at " + std::to_string(address) + " configured\n";
            return out;
        });
    });
    auto* eread = encoder->add_subcommand(
        "read", "Read an encoder channel at ADDR: three words and four 32-bit values");
    eread->add_option("ADDR", a->address, "Byte address")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0x3FFE));
    eread->callback([&r, a] {
        const auto address = static_cast<uint16_t>(NumberIn(a->address, 0, 0x3FFE, "ADDR"));
        if (address + 22 > 0x4000) throw UsageError("the record passes the end of the window");
        Select(r, "bus301 encoder read", [=](Session& se) {
            Outcome out;
            Card& card = se.card(Card::Access::Read);
            EncoderChannelReadback readback{};
            if (Failed(out, card.ReadEncoderChannel(address, readback),
                       "CFG_ReadTarsa301EncoderChannel"))
                return out;
            std::vector<uint16_t> words(readback.words, readback.words + 3);
            std::vector<uint32_t> values;
            // The record packs its 32-bit values on 2-byte boundaries: copy each one out
            // before it is handed on by reference.
            for (int i = 0; i < 4; ++i) {
                const uint32_t value = readback.values[i];
                values.push_back(value);
            }
            out.data = {{"address", address}, {"words", words}, {"values", values}};
            out.text = "words " + WordList(readback.words, 3) + ", values";
            for (uint32_t v : values) out.text += " " + std::to_string(v);
            out.text += "\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool

#endif  // TARSA_TOOL_BUS301
