// An outside program in C++, built against the installed library with
// find_package(Tarsa300): it describes a module's block, checks a station list, lists
// the cards, opens the first with tarsa300::Card and reads station 1's input words, all
// with the C++ interface.
#include <cstdio>
#include <system_error>

#include "Tarsa300.hpp"

int main(int argc, char** argv) {
    ModuleDescriptor module{};
    module.typeCode = 10012;
    const tarsa300::ModuleBlock block = tarsa300::describe_block(module);
    std::printf("c++ consumer: block of %d bytes, %zu fields; %s: %s\n", block.bytes[0],
                block.fields.size(), tarsa300::result_category().name(),
                tarsa300::make_error_code(tarsa300::errc::timeout).message().c_str());
    if (argc > 1) {
        const tarsa300::StationListReport report = tarsa300::check_station_list(argv[1]);
        std::printf("c++ consumer: station list: %zu stations, %zu findings\n",
                    report.stations.size(), report.findings.size());
    }
    try {
        const auto cards = tarsa300::find_cards();
        if (cards.empty()) {
            std::printf("c++ consumer: no card\n");
            return 1;
        }
        std::printf("c++ consumer: card %s, device %04x\n", cards[0].pci_address.c_str(),
                    cards[0].device_id);
        tarsa300::Card card = tarsa300::Card::open();
        card.begin_configuration();
        card.configure_station(1, 8, 8, tarsa300::Baud::mbit_1);
        card.finish_configuration();
        uint16_t words[2] = {};
        card.input_words(1, 0, words);
        std::printf("c++ consumer: station 1 inputs %04X %04X\n", words[0], words[1]);
    } catch (const std::system_error& e) {
        std::printf("c++ consumer: %s\n", e.what());
        return 1;
    }
    return 0;
}
