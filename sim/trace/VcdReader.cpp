#include "VcdReader.h"

#include <cctype>
#include <cstdlib>
#include <map>

namespace tarsa::trace {

namespace {

bool ParseTimescale(const std::string& text, double& usPerUnit) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t digits = i;
    while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
    if (digits == i) return false;
    const double magnitude = std::strtod(text.substr(i, digits - i).c_str(), nullptr);
    std::string unit;
    for (size_t k = digits; k < text.size(); ++k)
        if (!std::isspace(static_cast<unsigned char>(text[k]))) unit.push_back(text[k]);
    static const std::map<std::string, double> kUnits = {{"s", 1e6},   {"ms", 1e3},  {"us", 1.0},
                                                         {"ns", 1e-3}, {"ps", 1e-6}, {"fs", 1e-9}};
    const auto it = kUnits.find(unit);
    if (it == kUnits.end()) return false;
    usPerUnit = magnitude * it->second;
    return true;
}

}  // namespace

const std::vector<VcdChange>* VcdDump::ChangesOf(const std::string& id) const {
    for (size_t i = 0; i < ids.size(); ++i)
        if (ids[i] == id) return &changes[i];
    return nullptr;
}

bool ReadVcd(std::istream& in, VcdDump& dump, std::string& error) {
    dump = VcdDump{};
    std::vector<std::string> scopes;
    std::map<std::string, size_t> codeIndex;
    auto codeOf = [&](const std::string& id) {
        auto it = codeIndex.find(id);
        if (it != codeIndex.end()) return it->second;
        dump.ids.push_back(id);
        dump.changes.emplace_back();
        return codeIndex[id] = dump.ids.size() - 1;
    };
    // Reads tokens up to "$end" and returns them joined by spaces.
    auto untilEnd = [&](std::string& text) {
        std::string token;
        text.clear();
        while (in >> token) {
            if (token == "$end") return true;
            if (!text.empty()) text.push_back(' ');
            text += token;
        }
        return false;
    };

    std::string token;
    bool definitions = true;
    uint64_t now = 0;
    while (in >> token) {
        if (definitions) {
            std::string text;
            if (token == "$scope") {
                if (!untilEnd(text)) break;
                const size_t space = text.find(' ');
                scopes.push_back(space == std::string::npos ? text : text.substr(space + 1));
            } else if (token == "$upscope") {
                if (!untilEnd(text) || scopes.empty()) {
                    error = "unbalanced $upscope";
                    return false;
                }
                scopes.pop_back();
            } else if (token == "$var") {
                VcdVariable v;
                std::string bits, name;
                if (!(in >> v.type >> bits >> v.id >> name)) break;
                v.bits = static_cast<uint32_t>(std::strtoul(bits.c_str(), nullptr, 10));
                if (!untilEnd(text)) break;  // an optional bit range
                for (const auto& s : scopes) v.fullName += s + ".";
                v.fullName += name;
                codeOf(v.id);
                dump.variables.push_back(v);
            } else if (token == "$timescale") {
                if (!untilEnd(text)) break;
                if (!ParseTimescale(text, dump.microsecondsPerUnit)) {
                    error = "unknown time scale '" + text + "'";
                    return false;
                }
            } else if (token == "$enddefinitions") {
                if (!untilEnd(text)) break;
                if (!scopes.empty()) {
                    error = "scope left open at $enddefinitions";
                    return false;
                }
                definitions = false;
            } else if (token[0] == '$') {
                if (!untilEnd(text)) break;  // $date, $version, $comment
            } else {
                error = "unexpected '" + token + "' in the header";
                return false;
            }
            continue;
        }
        const char c = token[0];
        if (c == '#') {
            char* end = nullptr;
            const uint64_t t = std::strtoull(token.c_str() + 1, &end, 10);
            if (end == token.c_str() + 1 || *end != '\0' || t < now) {
                error = "bad time stamp '" + token + "'";
                return false;
            }
            now = t;
            dump.endTime = t;
        } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
            std::string id;
            if (!(in >> id) || codeIndex.find(id) == codeIndex.end()) {
                error = "value for an unknown variable after '" + token + "'";
                return false;
            }
            dump.changes[codeOf(id)].push_back({now, token.substr(1)});
        } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
            const std::string id = token.substr(1);
            if (codeIndex.find(id) == codeIndex.end()) {
                error = "value for an unknown variable '" + id + "'";
                return false;
            }
            dump.changes[codeOf(id)].push_back({now, std::string(1, c)});
        } else if (token == "$comment") {
            std::string text;
            if (!untilEnd(text)) break;
        } else if (token[0] == '$') {
            // $dumpvars, $dumpall, $dumpon, $dumpoff and their $end: values follow as usual.
        } else {
            error = "unexpected '" + token + "'";
            return false;
        }
    }
    if (definitions) {
        error = "no $enddefinitions";
        return false;
    }
    return true;
}

}  // namespace tarsa::trace
