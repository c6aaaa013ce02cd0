// tarsa mailbox: analog stations' channel settings and baud rate through the station's
// mailbox. The mailbox needs the standard bring-up (it records the stations that
// answer), so a command brings the bus up unless this process already did.
#ifdef TARSA_TOOL_MAILBOX  // the library has the subsystem
#include "Commands.h"
#include "StationPresence.h"

namespace tarsa::tool {

namespace {

Outcome ChannelCfg(Session& session, int s, int channel, int bank, AnalogChannelRecord record,
                   uint16_t mode) {
    Outcome out;
    Card& card = session.card(Card::Access::Write);
    if (Failed(out, session.EnsureBusUp(), "the bring-up")) return out;
    out.data = {{"station", s}};
    if (mode == 0) {
        out.data["channel"] = channel;
        out.data["bank"] = bank;
        out.data["address"] = ((bank == 0 ? 32 : 38) + channel) * 16;
    }
    // The library sends nothing to a station that did not answer this card's standard
    // bring-up, and says 0: that is no success. The library's own presence flag tells.
    if (!card.StationPresent(static_cast<int16_t>(s))) {
        out.data["sent"] = false;
        out.failed = true;
        out.message = session.bringUp().kind == BringUpRecord::Kind::Extended
                          ? "station " + std::to_string(s) +
                                " is not present for the library: the extended bring-up tests "
                                "no presence; nothing sent (run up first)"
                          : DoesNotAnswer(s) +
                                ": nothing sent, the library skips a station that did not "
                                "answer the bring-up";
        return out;
    }
    WarnUnlessAnswering(out, session, card, s);
    const int16_t result = card.AnalogChannelCfg(static_cast<uint16_t>(s), channel,
                                                 static_cast<uint8_t>(bank), record, mode);
    out.data["sent"] = true;
    if (Failed(out, result, mode == 0 ? "the channel write" : "the commit")) {
        if (result == 1) out.message += " (the station did not acknowledge)";
        return out;
    }
    out.text = mode == 0
                   ? "station " + std::to_string(s) + " channel " + std::to_string(channel) +
                         " bank " + std::to_string(bank) + ": settings written (mailbox address " +
                         std::to_string(out.data["address"].get<int>()) + ")\n"
                   : "station " + std::to_string(s) + ": channel settings committed\n";
    return out;
}

}  // namespace

void RegisterMailbox(CLI::App& app, Registry& r) {
    auto* mailbox = app.add_subcommand(
        "mailbox",
        "Analog stations: channel settings and baud rate through the station's mailbox "
        "(cfg and commit bring the bus up first unless this process already did; the library "
        "sends nothing to a station that did not answer the bring-up, and the tool then fails)");
    mailbox->require_subcommand(1);
    struct Args {
        std::string station, channel, bank, byteValue, signedValue, unsignedValue, code;
    };
    auto a = std::make_shared<Args>();

    auto* cfg = mailbox->add_subcommand(
        "cfg", "Write one channel's settings record (BYTE, SIGNED, UNSIGNED) to bank BANK");
    AddStation(cfg, a->station);
    cfg->add_option("CH", a->channel, "Channel")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 200));
    cfg->add_option("BANK", a->bank, "Bank (0, or any other for the second bank)")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 255));
    cfg->add_option("BYTE", a->byteValue, "First setting, 0..255")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 255));
    cfg->add_option("SIGNED", a->signedValue, "Second setting, -32768..32767")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(-32768, 32767));
    cfg->add_option("UNSIGNED", a->unsignedValue, "Third setting, 0..65535")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 0xFFFF));
    cfg->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int ch = static_cast<int>(NumberIn(a->channel, 0, 200, "CH"));
        const int bank = static_cast<int>(NumberIn(a->bank, 0, 255, "BANK"));
        AnalogChannelRecord record{};
        record.byteValue = static_cast<uint8_t>(NumberIn(a->byteValue, 0, 255, "BYTE"));
        record.signedValue =
            static_cast<int16_t>(NumberIn(a->signedValue, -32768, 32767, "SIGNED"));
        record.unsignedValue =
            static_cast<uint16_t>(NumberIn(a->unsignedValue, 0, 0xFFFF, "UNSIGNED"));
        Select(r, "mailbox cfg",
               [=](Session& se) { return ChannelCfg(se, s, ch, bank, record, 0); });
    });

    auto* commit = mailbox->add_subcommand(
        "commit",
        "Commit the channel settings and wait for the station to finish (up to 500 "
        "status reads)");
    AddStation(commit, a->station);
    commit->callback([&r, a] {
        const int s = ParseStation(a->station);
        Select(r, "mailbox commit",
               [=](Session& se) { return ChannelCfg(se, s, 0, 0, AnalogChannelRecord{}, 1); });
    });

    auto* baud = mailbox->add_subcommand(
        "baud",
        "Set the analog station's baud code (0 = 0.5M, 1 = 1M, 2 = 1.5M, 3 = 2M): its "
        "control byte becomes CODE x 2 + 1 (enabled)");
    AddStation(baud, a->station);
    baud->add_option("CODE", a->code, "Baud code 0..3")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 3));
    baud->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int code = static_cast<int>(NumberIn(a->code, 0, 3, "CODE"));
        Select(r, "mailbox baud", [=](Session& se) {
            Outcome out;
            Card& card = se.card(Card::Access::Write);
            out.data = {{"station", s}, {"baud_code", code}};
            WarnUnlessAnswering(out, se, card, s);
            if (Failed(out,
                       card.AnalogSetBaudRate(static_cast<int16_t>(s), static_cast<uint8_t>(code)),
                       "Tarsa300AnalogSetBaudRate"))
                return out;
            out.text =
                "station " + std::to_string(s) + ": baud code " + std::to_string(code) + "\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool

#endif  // TARSA_TOOL_MAILBOX
