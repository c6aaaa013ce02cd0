// Two cards in one program, each a tarsa300::Card of its own: the cards are listed
// with find_cards, opened by their PCI addresses, brought up and driven side by side,
// each from its own thread (a Card is used from one thread at a time; two Cards need
// no lock between them). Run it against two simulated cards with
//   tarsa-sim run --profile sim/profiles/demo.json --profile sim/profiles/demo.json
//       -- examples/tarsa_two_cards
#include <cstdint>
#include <cstdio>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "Tarsa300.hpp"

namespace {

// One card's part: set up station 1, write its outputs, read its inputs back.
struct Line {
    std::string address;
    std::uint16_t pattern = 0;
    std::uint16_t inputs[2]{};
    std::string error{};
};

void Run(Line& line) {
    try {
        tarsa300::Card card = tarsa300::Card::open({.pci_address = line.address});
        card.begin_configuration();
        card.configure_station(1, 8, 8, tarsa300::Baud::mbit_0_5);
        card.finish_configuration();
        card.set_output_word(1, 0, line.pattern);
        card.input_words(1, 0, line.inputs);
    } catch (const std::system_error& e) {
        line.error = e.what();
    }
}

}  // namespace

int main() {
    std::vector<Line> lines;
    try {
        for (const tarsa300::CardInfo& info : tarsa300::find_cards()) {
            if (!info.usable) {
                std::printf("%s: not usable: %s\n", info.pci_address.c_str(), info.reason.c_str());
                continue;
            }
            if (info.held_by)
                std::printf("%s: held by process %d\n", info.pci_address.c_str(),
                            static_cast<int>(*info.held_by));
            lines.push_back(
                {info.pci_address, static_cast<std::uint16_t>(0x1100 * (lines.size() + 1))});
        }
    } catch (const std::system_error& e) {
        std::fprintf(stderr, "two_cards: %s\n", e.what());
        return 1;
    }
    if (lines.size() < 2) {
        std::fprintf(stderr, "two_cards: %zu usable card(s); two are needed\n", lines.size());
        return 1;
    }
    lines.resize(2);
    std::thread first(Run, std::ref(lines[0]));
    std::thread second(Run, std::ref(lines[1]));
    first.join();
    second.join();
    int failed = 0;
    for (const Line& line : lines) {
        if (!line.error.empty()) {
            std::fprintf(stderr, "two_cards: %s: %s\n", line.address.c_str(), line.error.c_str());
            ++failed;
            continue;
        }
        std::printf("%s: outputs 0x%04X, station 1 inputs: 0x%04X 0x%04X\n", line.address.c_str(),
                    line.pattern, line.inputs[0], line.inputs[1]);
    }
    return failed == 0 ? 0 : 1;
}
