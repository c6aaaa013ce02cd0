// Helpers the sub-command sources share.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "Numbers.h"
#include "Session.h"
#include "Tool.h"

namespace tarsa::tool {

inline void Select(Registry& r, const std::string& name, Action action) {
    *r.name = name;
    *r.action = std::move(action);
}

inline CLI::Option* AddStation(CLI::App* sub, std::string& target) {
    return sub->add_option("STATION", target, "Station number 0..15")
        ->required()
        ->type_name("NUMBER")
        ->check(NumberRange(0, 15));
}

// Fails the outcome with the library's code when `code` is not 0: "STEP failed".
inline bool Failed(Outcome& outcome, int code, const std::string& step) {
    if (code == 0) return false;
    outcome.code = code;
    outcome.message = step + " failed";
    return true;
}
// The same for one call on the card, named by its operation ("bus301_read failed").
inline bool Failed(Outcome& outcome, const CallResult& call) {
    return Failed(outcome, call.code, call.operation);
}

}  // namespace tarsa::tool
