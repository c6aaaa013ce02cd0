// tarsa mailbox: analog stations' channel settings and baud rate through the station's
// mailbox. The mailbox needs the standard bring-up (it records the stations that
// answer), so a command brings the bus up unless this process already did.
#ifdef TARSA_TOOL_MAILBOX  // the library has the subsystem
#include "Commands.h"
#include "StationPresence.h"
#include "StationView.h"

namespace tarsa::tool {

namespace {

struct MailboxArgs {
    std::string station, channel, bank, byteValue, signedValue, unsignedValue, code;
};

// A channel record, or the commit of them all.
struct MailboxStep {
    bool commit = false;
    int channel = 0;
    int bank = 0;
    AnalogChannelRecord record{};
};

Outcome SendThroughMailbox(Session& session, int s, const MailboxStep& step) {
    Outcome out;
    TracedCard& card = session.card(TracedCard::Access::Write);
    if (Failed(out, session.EnsureBusUp(), "the bring-up")) return out;
    out.data = {{"station", s}};
    if (!step.commit) {
        out.data["channel"] = step.channel;
        out.data["bank"] = step.bank;
        out.data["address"] = ((step.bank == 0 ? 32 : 38) + step.channel) * 16;
    }
    // The library sends nothing to a station that did not answer this card's standard
    // bring-up, and says 0: that is no success. The library's own presence flag tells.
    if (!card.station_present(s)) {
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
    const CallResult result =
        step.commit ? card.commit_analog_channels(s)
                    : card.write_analog_channel(s, step.channel, step.bank, step.record);
    out.data["sent"] = true;
    if (Failed(out, result.code, step.commit ? "the commit" : "the channel write")) {
        if (result.code == TARSA_ERR_NOT_FOUND) out.message += " (the station did not acknowledge)";
        return out;
    }
    out.text = step.commit
                   ? "station " + std::to_string(s) + ": channel settings committed\n"
                   : "station " + std::to_string(s) + " channel " + std::to_string(step.channel) +
                         " bank " + std::to_string(step.bank) +
                         ": settings written (mailbox address " +
                         std::to_string(out.data["address"].get<int>()) + ")\n";
    return out;
}

void RegisterChannelCfg(CLI::App* mailbox, Registry& r, const std::shared_ptr<MailboxArgs>& a) {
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
        MailboxStep step;
        step.channel = static_cast<int>(NumberIn(a->channel, 0, 200, "CH"));
        step.bank = static_cast<int>(NumberIn(a->bank, 0, 255, "BANK"));
        step.record.byteValue = static_cast<uint8_t>(NumberIn(a->byteValue, 0, 255, "BYTE"));
        step.record.signedValue =
            static_cast<int16_t>(NumberIn(a->signedValue, -32768, 32767, "SIGNED"));
        step.record.unsignedValue =
            static_cast<uint16_t>(NumberIn(a->unsignedValue, 0, 0xFFFF, "UNSIGNED"));
        Select(r, "mailbox cfg", [=](Session& se) { return SendThroughMailbox(se, s, step); });
    });
}

void RegisterCommit(CLI::App* mailbox, Registry& r, const std::shared_ptr<MailboxArgs>& a) {
    auto* commit = mailbox->add_subcommand(
        "commit",
        "Commit the channel settings and wait for the station to finish (up to 500 "
        "status reads)");
    AddStation(commit, a->station);
    commit->callback([&r, a] {
        const int s = ParseStation(a->station);
        MailboxStep step;
        step.commit = true;
        Select(r, "mailbox commit", [=](Session& se) { return SendThroughMailbox(se, s, step); });
    });
}

void RegisterBaud(CLI::App* mailbox, Registry& r, const std::shared_ptr<MailboxArgs>& a) {
    auto* baud =
        mailbox->add_subcommand("baud", "Set the analog station's baud code (" + BaudCodeList() +
                                            "): its "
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
            TracedCard& card = se.card(TracedCard::Access::Write);
            out.data = {{"station", s}, {"baud_code", code}};
            WarnUnlessAnswering(out, se, card, s);
            if (Failed(out, card.set_analog_baud(s, static_cast<tarsa300::Baud>(code)))) return out;
            out.text =
                "station " + std::to_string(s) + ": baud code " + std::to_string(code) + "\n";
            return out;
        });
    });
}

}  // namespace

void RegisterMailbox(CLI::App& app, Registry& r) {
    auto* mailbox = app.add_subcommand(
        "mailbox",
        "Analog stations: channel settings and baud rate through the station's mailbox "
        "(cfg and commit bring the bus up first unless this process already did; the library "
        "sends nothing to a station that did not answer the bring-up, and the tool then fails)");
    mailbox->require_subcommand(1);
    auto a = std::make_shared<MailboxArgs>();
    RegisterChannelCfg(mailbox, r, a);
    RegisterCommit(mailbox, r, a);
    RegisterBaud(mailbox, r, a);
}

}  // namespace tarsa::tool

#endif  // TARSA_TOOL_MAILBOX
