// A control application in C++ on the library's C++ interface (Tarsa300.hpp): the card
// is a tarsa300::Card, opened by discovery and closed by its destructor on every way
// out, the early returns and exceptions included; a failed call throws a
// std::system_error whose code names the library's result.
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "Tarsa300.hpp"

int main() {
    constexpr int kStation = 1;
    try {
        tarsa300::Card card = tarsa300::Card::open();  // discovery, claim, bring-up

        card.begin_configuration();
        try {
            card.configure_station(kStation, 8, 8, tarsa300::Baud::mbit_0_5);
        } catch (...) {
            card.abort_configuration();  // leaves every station disabled
            throw;
        }
        card.finish_configuration();

        std::printf("station %d %s\n", kStation,
                    card.station_present(kStation) ? "answering" : "not answering");
        card.set_output_word(kStation, 0, 0x0F0F);
        std::printf("station %d inputs: 0x%04X 0x%04X\n", kStation, card.input_word(kStation, 0),
                    card.input_word(kStation, 1));
    } catch (const std::system_error& e) {
        // e.code() is in tarsa300::result_category(): compare it with tarsa300::errc.
        if (e.code() == tarsa300::errc::card_held)
            std::fprintf(stderr, "station_io: another program drives the card: %s\n", e.what());
        else
            std::fprintf(stderr, "station_io: %s\n", e.what());
        return 1;
    }
    std::printf("card closed\n");
    return 0;
}
