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

TracedCard& Session::card(TracedCard::Access access) {
    const bool otherDevice = card_.open() && card_.device() != options_.device;
    if (!card_.open() || otherDevice ||
        (access == TracedCard::Access::Write && card_.access() == TracedCard::Access::Read)) {
        // A new record of the card: the library remembers nothing of the last one.
        bringUp_ = BringUpRecord{};
        ForgetShadow();
        card_.Open(options_.device, access, options_.force);
    }
    return card_;
}

int Session::BringUp(bool extended) {
    TracedCard& c = card(TracedCard::Access::Write);
    bringUp_ = BringUpRecord{};
    const CallResult result = extended ? c.bring_up_extended() : c.bring_up();
    if (result.failed()) return result.code;
    // The open through discovery lets the bus settle for 100 ms after the bring-up.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (int s = 0; s < 16; ++s) {
        tarsa300::PresenceTest& found = bringUp_.found[static_cast<size_t>(s)];
        if (extended)
            c.test_presence(s, found);  // every station is disabled with no lengths now
        else
            found = c.bring_up_presence(s).value_or(tarsa300::PresenceTest{});
    }
    bringUp_.kind = extended ? BringUpRecord::Kind::Extended : BringUpRecord::Kind::Standard;
    return 0;
}

int Session::EnsureBusUp() {
    card(TracedCard::Access::Write);
    return busUp() ? 0 : BringUp(false);
}

int ParseStation(const std::string& text) {
    return static_cast<int>(NumberIn(text, 0, 15, "STATION"));
}

}  // namespace tarsa::tool
