// A VCD reader of the tests' own, independent of sim/trace: just what the trace writer
// is expected to write (scopes, vector and event variables, $dumpvars, time stamps).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace tarsa::test {

struct ParsedVar {
    std::string type;
    int bits = 0;
    std::string id;
    std::string name;  // dotted, with scopes
};
struct ParsedChange {
    uint64_t us;
    std::string id;
    uint32_t value;  // binary vector, or 1 for an event
};
struct ParsedVcd {
    std::string timescale;
    std::vector<std::string> scopes;  // every scope opened, dotted
    std::vector<ParsedVar> vars;
    std::map<std::string, uint32_t> initial;  // id -> value in $dumpvars
    std::vector<ParsedChange> changes;        // after $dumpvars, in order
    std::vector<uint64_t> stamps;             // every time stamp, in order
    std::string error;

    const ParsedVar* Var(const std::string& name) const {
        for (const auto& v : vars)
            if (v.name == name) return &v;
        return nullptr;
    }
    std::string Id(const std::string& name) const {
        const auto* v = Var(name);
        return v ? v->id : "?";
    }
    // (time, value) of every change of one signal after the initial dump.
    std::vector<std::pair<uint64_t, uint32_t>> Of(const std::string& name) const {
        std::vector<std::pair<uint64_t, uint32_t>> out;
        const std::string id = Id(name);
        for (const auto& c : changes)
            if (c.id == id) out.emplace_back(c.us, c.value);
        return out;
    }
};

// Reads a dump; anything unexpected is reported in `error`.
ParsedVcd ParseVcd(const std::string& text);

}  // namespace tarsa::test
