// tarsa ehmi: the eHMI variant of the first-generation bus, on the card's second window.
#ifdef TARSA_TOOL_EHMI  // the library has the subsystem
#include "Commands.h"
#include "StationView.h"

namespace tarsa::tool {

void RegisterEhmi(CLI::App& app, Registry& r) {
    auto* ehmi =
        app.add_subcommand("ehmi", "The eHMI variant of the bus, on the card's second window");
    ehmi->require_subcommand(1);
    struct Args {
        std::string station, input, output, baud;
    };
    auto a = std::make_shared<Args>();
    ehmi->add_subcommand(
            "up",
            "Bring the eHMI bus up: every station disabled with zero lengths, handshake "
            "with the card. Also clears the library's configured-station mask")
        ->callback([&r] {
            Select(r, "ehmi up", [](Session& se) {
                Outcome out;
                TracedCard& card = se.card(TracedCard::Access::Write);
                card.EnsureEhmiMapped();
                if (Failed(out, card.ehmi_bring_up())) return out;
                out.text = "eHMI bus up\n";
                return out;
            });
        });
    auto* cfg = ehmi->add_subcommand(
        "cfg", "Set up one eHMI station (lengths and baud code) and enable it");
    AddStation(cfg, a->station);
    cfg->add_option("IN", a->input, "Input bytes 0..240")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 240));
    cfg->add_option("OUT", a->output, "Output bytes 0..240")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 240));
    cfg->add_option("BAUD", a->baud, "Baud code 0..3 (" + BaudCodeList() + ")")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 3));
    cfg->callback([&r, a] {
        const int s = ParseStation(a->station);
        const int in = static_cast<int>(NumberIn(a->input, 0, 240, "IN"));
        const int outLength = static_cast<int>(NumberIn(a->output, 0, 240, "OUT"));
        const int baud = static_cast<int>(NumberIn(a->baud, 0, 3, "BAUD"));
        Select(r, "ehmi cfg", [=](Session& se) {
            Outcome out;
            TracedCard& card = se.card(TracedCard::Access::Write);
            card.EnsureEhmiMapped();
            if (Failed(out, card.ehmi_configure_station(s, in, outLength,
                                                        static_cast<tarsa300::Baud>(baud))))
                return out;
            out.data = {{"station", s},
                        {"input_length", in},
                        {"output_length", outLength},
                        {"baud_code", baud}};
            out.text = "eHMI station " + std::to_string(s) + " set up\n";
            return out;
        });
    });
}

}  // namespace tarsa::tool

#endif  // TARSA_TOOL_EHMI
