#include "VcdTestReader.h"

#include <sstream>

namespace tarsa::test {

ParsedVcd ParseVcd(const std::string& text) {
    ParsedVcd p;
    std::istringstream in(text);
    std::vector<std::string> scope;
    std::string t;
    auto skipToEnd = [&] {
        std::string w;
        while (in >> w && w != "$end") {
        }
    };
    bool header = true, dumpvars = false;
    uint64_t now = 0;
    while (in >> t) {
        if (header) {
            if (t == "$timescale") {
                std::string w;
                while (in >> w && w != "$end") p.timescale += (p.timescale.empty() ? "" : " ") + w;
            } else if (t == "$scope") {
                std::string kind, name;
                in >> kind >> name;
                skipToEnd();
                scope.push_back(name);
                std::string dotted;
                for (const auto& s : scope) dotted += (dotted.empty() ? "" : ".") + s;
                p.scopes.push_back(dotted);
            } else if (t == "$upscope") {
                skipToEnd();
                if (scope.empty())
                    p.error = "upscope without scope";
                else
                    scope.pop_back();
            } else if (t == "$var") {
                ParsedVar v;
                std::string name;
                in >> v.type >> v.bits >> v.id >> name;
                skipToEnd();
                for (const auto& s : scope) v.name += s + ".";
                v.name += name;
                p.vars.push_back(v);
            } else if (t == "$enddefinitions") {
                skipToEnd();
                header = false;
                if (!scope.empty()) p.error = "scopes left open";
            } else {
                skipToEnd();
            }
            continue;
        }
        if (t[0] == '#') {
            now = std::stoull(t.substr(1));
            p.stamps.push_back(now);
        } else if (t == "$dumpvars") {
            dumpvars = true;
        } else if (t == "$end") {
            dumpvars = false;
        } else if (t[0] == 'b') {
            std::string id;
            in >> id;
            const auto value = static_cast<uint32_t>(std::stoul(t.substr(1), nullptr, 2));
            if (dumpvars)
                p.initial[id] = value;
            else
                p.changes.push_back({now, id, value});
        } else if (t[0] == '1' && !dumpvars) {
            p.changes.push_back({now, t.substr(1), 1});
        } else {
            p.error = "unexpected " + t;
        }
    }
    return p;
}

}  // namespace tarsa::test
