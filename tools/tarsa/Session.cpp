#include "Session.h"

#include <chrono>
#include <iostream>
#include <thread>

#include "Numbers.h"

namespace tarsa::tool {

Session::Session(Options options)
    : options_(std::move(options)), card_([this](const std::string& line) { Trace(line); }) {}

void Session::Trace(const std::string& line) {
    calls_.push_back(line);
    if (options_.verbose) std::cerr << "  " << line << std::endl;
}

Card& Session::card(Card::Access access) {
    const bool otherDevice = card_.open() && card_.device() != options_.device;
    if (!card_.open() || otherDevice ||
        (access == Card::Access::Write && card_.access() == Card::Access::Read)) {
        // A new record of the card: the library remembers nothing of the last one.
        bringUp_ = BringUpRecord{};
        ForgetShadow();
        card_.Open(options_.device, access, options_.force);
    }
    return card_;
}

int16_t Session::BringUp(bool extended) {
    Card& c = card(Card::Access::Write);
    bringUp_ = BringUpRecord{};
    const int16_t result = extended ? c.BusInitialEx() : c.BusInitial();
    if (result != 0) return result;
    // The open through discovery lets the bus settle for 100 ms after the bring-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    bringUp_.flag = SweepPresence(c);
    bringUp_.kind = extended ? BringUpRecord::Kind::Extended : BringUpRecord::Kind::Standard;
    return 0;
}

int16_t Session::EnsureBusUp() {
    card(Card::Access::Write);
    return busUp() ? 0 : BringUp(false);
}

int ParseStation(const std::string& text) {
    return static_cast<int>(NumberIn(text, 0, 15, "STATION"));
}

}  // namespace tarsa::tool
