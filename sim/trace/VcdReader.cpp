#include "VcdReader.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <utility>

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

namespace {

// One pass over a dump: the header's definitions up to $enddefinitions, then the value
// changes. Each token's handler says how the pass goes on.
class VcdParser {
  public:
    VcdParser(std::istream& in, VcdDump& dump, std::string& error)
        : in_(in), dump_(dump), error_(error) {}

    bool Read() {
        dump_ = VcdDump{};
        std::string token;
        while (in_ >> token) {
            const Next next = definitions_ ? Definition(token) : ValueChange(token);
            if (next == Next::Fail) return false;
            if (next == Next::Stop) break;
        }
        if (!definitions_) return true;
        error_ = "no $enddefinitions";
        return false;
    }

  private:
    // Go on; stop at a statement the input ends in (a dump cut short keeps what it had
    // up to there); or fail with the message in `error_`.
    enum class Next { Go, Stop, Fail };

    Next Fail(std::string message) {
        error_ = std::move(message);
        return Next::Fail;
    }

    // Reads tokens up to "$end" into `text`, joined by spaces; false when the input ends
    // first.
    bool UntilEnd(std::string& text) {
        std::string token;
        text.clear();
        while (in_ >> token) {
            if (token == "$end") return true;
            if (!text.empty()) text.push_back(' ');
            text += token;
        }
        return false;
    }

    size_t CodeOf(const std::string& id) {
        auto it = codeIndex_.find(id);
        if (it != codeIndex_.end()) return it->second;
        dump_.ids.push_back(id);
        dump_.changes.emplace_back();
        return codeIndex_[id] = dump_.ids.size() - 1;
    }
    bool Known(const std::string& id) const { return codeIndex_.find(id) != codeIndex_.end(); }

    Next Variable() {
        VcdVariable v;
        std::string bits, name, text;
        if (!(in_ >> v.type >> bits >> v.id >> name)) return Next::Stop;
        v.bits = static_cast<uint32_t>(std::strtoul(bits.c_str(), nullptr, 10));
        if (!UntilEnd(text)) return Next::Stop;  // an optional bit range
        for (const auto& s : scopes_) v.fullName += s + ".";
        v.fullName += name;
        CodeOf(v.id);
        dump_.variables.push_back(v);
        return Next::Go;
    }

    Next Definition(const std::string& token) {
        std::string text;
        if (token == "$var") return Variable();
        if (token == "$upscope") {
            if (!UntilEnd(text) || scopes_.empty()) return Fail("unbalanced $upscope");
            scopes_.pop_back();
            return Next::Go;
        }
        if (token[0] == '$' && !UntilEnd(text)) return Next::Stop;
        if (token == "$scope") {
            const size_t space = text.find(' ');
            scopes_.push_back(space == std::string::npos ? text : text.substr(space + 1));
        } else if (token == "$timescale") {
            if (!ParseTimescale(text, dump_.microsecondsPerUnit))
                return Fail("unknown time scale '" + text + "'");
        } else if (token == "$enddefinitions") {
            if (!scopes_.empty()) return Fail("scope left open at $enddefinitions");
            definitions_ = false;
        } else if (token[0] != '$') {
            return Fail("unexpected '" + token + "' in the header");
        }
        // Any other statement ($date, $version, $comment) is passed over.
        return Next::Go;
    }

    Next ValueChange(const std::string& token) {
        const char c = token[0];
        if (c == '#') {
            char* end = nullptr;
            const uint64_t t = std::strtoull(token.c_str() + 1, &end, 10);
            if (end == token.c_str() + 1 || *end != '\0' || t < now_)
                return Fail("bad time stamp '" + token + "'");
            now_ = t;
            dump_.endTime = t;
        } else if (c == 'b' || c == 'B' || c == 'r' || c == 'R') {
            std::string id;
            if (!(in_ >> id) || !Known(id))
                return Fail("value for an unknown variable after '" + token + "'");
            dump_.changes[CodeOf(id)].push_back({now_, token.substr(1)});
        } else if (c == '0' || c == '1' || c == 'x' || c == 'X' || c == 'z' || c == 'Z') {
            const std::string id = token.substr(1);
            if (!Known(id)) return Fail("value for an unknown variable '" + id + "'");
            dump_.changes[CodeOf(id)].push_back({now_, std::string(1, c)});
        } else if (token == "$comment") {
            std::string text;
            if (!UntilEnd(text)) return Next::Stop;
        } else if (c != '$') {
            return Fail("unexpected '" + token + "'");
        }
        // $dumpvars, $dumpall, $dumpon, $dumpoff and their $end: values follow as usual.
        return Next::Go;
    }

    std::istream& in_;
    VcdDump& dump_;
    std::string& error_;
    std::vector<std::string> scopes_;
    std::map<std::string, size_t> codeIndex_;
    bool definitions_ = true;
    uint64_t now_ = 0;
};

}  // namespace

bool ReadVcd(std::istream& in, VcdDump& dump, std::string& error) {
    return VcdParser(in, dump, error).Read();
}

}  // namespace tarsa::trace
