#include "VcdTrace.h"

#include <algorithm>
#include <map>
#include <utility>

#include "WindowLayout.h"

namespace tarsa::trace {

namespace {

std::vector<std::string> SplitScope(const std::string& scope) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t dot = scope.find('.', start);
        parts.push_back(scope.substr(start, dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    return parts;
}

}  // namespace

std::string VcdIdentifier(uint32_t n) {
    // Printable ASCII but '$', so that no reader takes an identifier for a keyword.
    static constexpr char kDigits[] =
        "!\"#%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
        "abcdefghijklmnopqrstuvwxyz{|}~";
    constexpr uint32_t kBase = sizeof kDigits - 1;
    static_assert(kBase == 93);
    std::string id;
    do {
        id.push_back(kDigits[n % kBase]);
        n /= kBase;
    } while (n != 0);
    return id;
}

VcdTrace::VcdTrace(std::ostream& out, std::vector<TraceSignal> signals, const uint8_t* window,
                   uint64_t startUs, const std::string& version,
                   const std::vector<std::string>& events)
    : out_(out),
      signals_(std::move(signals)),
      byteCodes_(layout::kWindowSize),
      image_(window, window + layout::kWindowSize),
      eventNames_(events),
      lastUs_(startUs) {
    // Names of one byte share its identifier code, so a viewer shows them as aliases.
    std::map<std::pair<uint32_t, uint8_t>, uint32_t> codeOf;
    for (const auto& s : signals_) {
        const auto key = std::make_pair(s.offset, s.width);
        auto it = codeOf.find(key);
        if (it == codeOf.end()) {
            const auto index = static_cast<uint32_t>(codes_.size());
            it = codeOf.emplace(key, index).first;
            codes_.push_back({VcdIdentifier(index), s.offset, s.width, 0});
            for (uint32_t i = 0; i < s.width; ++i) byteCodes_[s.offset + i].push_back(index);
        }
        signalCode_.push_back(it->second);
    }
    hostEvent_ = VcdIdentifier(static_cast<uint32_t>(codes_.size()));
    cardEvent_ = VcdIdentifier(static_cast<uint32_t>(codes_.size() + 1));
    for (size_t i = 0; i < eventNames_.size(); ++i)
        eventIds_.push_back(VcdIdentifier(static_cast<uint32_t>(codes_.size() + 2 + i)));
    for (auto& c : codes_) c.value = ImageValue(c.offset, c.width);
    WriteHeader(version);
}

void VcdTrace::WriteHeader(const std::string& version) {
    out_ << "$comment\n  The Tarsa bus card's 16 KB window as the card sees it.\n"
            "  Bytes are 8-bit vectors, words 16-bit (little-endian in the window).\n"
            "  access.host_change and access.card_change fire at each time stamp at which\n"
            "  the host or the card changed a traced byte.\n$end\n";
    out_ << "$version " << version << " $end\n";
    out_ << "$timescale 1 us $end\n";
    std::vector<std::string> open;
    auto enter = [&](const std::string& scope) {
        const auto parts = SplitScope(scope);
        size_t common = 0;
        while (common < open.size() && common < parts.size() && open[common] == parts[common])
            ++common;
        while (open.size() > common) {
            out_ << "$upscope $end\n";
            open.pop_back();
        }
        for (size_t i = common; i < parts.size(); ++i) {
            out_ << "$scope module " << parts[i] << " $end\n";
            open.push_back(parts[i]);
        }
    };
    enter("access");
    out_ << "$var event 1 " << hostEvent_ << " host_change $end\n";
    out_ << "$var event 1 " << cardEvent_ << " card_change $end\n";
    for (size_t i = 0; i < eventNames_.size(); ++i)
        out_ << "$var event 1 " << eventIds_[i] << ' ' << eventNames_[i] << " $end\n";
    for (size_t i = 0; i < signals_.size(); ++i) {
        const auto& s = signals_[i];
        enter(s.scope);
        out_ << "$var wire " << 8 * s.width << ' ' << codes_[signalCode_[i]].id << ' ' << s.name;
        if (s.width > 1) out_ << " [" << 8 * s.width - 1 << ":0]";
        out_ << " $end\n";
    }
    for (size_t i = 0; i < open.size(); ++i) out_ << "$upscope $end\n";
    out_ << "$enddefinitions $end\n";
    out_ << '#' << lastUs_ << "\n$dumpvars\n";
    for (const auto& c : codes_) WriteValue(c);
    out_ << "$end\n";
}

uint16_t VcdTrace::ImageValue(uint32_t offset, uint8_t width) const {
    if (width == 1) return image_[offset];
    return static_cast<uint16_t>(image_[offset] | (image_[offset + 1] << 8));
}

void VcdTrace::WriteValue(const Code& code) {
    out_ << 'b';
    const int bits = 8 * code.width;
    for (int b = bits - 1; b >= 0; --b) out_ << (((code.value >> b) & 1) ? '1' : '0');
    out_ << ' ' << code.id << '\n';
}

void VcdTrace::Stamp(uint64_t us) {
    if (us > lastUs_) {
        lastUs_ = us;
        out_ << '#' << us << '\n';
    }
}

void VcdTrace::Change(uint64_t us, Writer who, uint32_t offset, uint8_t width, uint16_t value) {
    std::vector<uint32_t> bytes;
    for (uint32_t i = 0; i < width && offset + i < layout::kWindowSize; ++i) {
        image_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        bytes.push_back(offset + i);
    }
    Apply(us, who, bytes);
}

void VcdTrace::ChangeBytes(uint64_t us, Writer who, const uint16_t* offsets, const uint8_t* values,
                           uint32_t count) {
    std::vector<uint32_t> bytes;
    for (uint32_t i = 0; i < count; ++i) {
        if (offsets[i] >= layout::kWindowSize) continue;
        image_[offsets[i]] = values[i];
        bytes.push_back(offsets[i]);
    }
    Apply(us, who, bytes);
}

void VcdTrace::ScanCardChanges(uint64_t us, const volatile uint8_t* window, uint32_t begin,
                               uint32_t end) {
    std::vector<uint32_t> bytes;
    end = std::min(end, layout::kWindowSize);
    for (uint32_t at = begin; at < end; ++at) {
        const uint8_t v = window[at];
        if (v == image_[at]) continue;
        image_[at] = v;
        bytes.push_back(at);
    }
    if (!bytes.empty()) Apply(us, Writer::Card, bytes);
}

void VcdTrace::Apply(uint64_t us, Writer who, const std::vector<uint32_t>& bytes) {
    if (finished_) return;
    // A word whose two bytes changed together is dumped once, with its new value.
    std::vector<uint32_t> touched;
    for (uint32_t at : bytes)
        for (uint32_t c : byteCodes_[at])
            if (std::find(touched.begin(), touched.end(), c) == touched.end()) touched.push_back(c);
    bool any = false;
    for (uint32_t c : touched) {
        Code& code = codes_[c];
        const uint16_t value = ImageValue(code.offset, code.width);
        if (value == code.value) continue;
        code.value = value;
        Stamp(us);
        WriteValue(code);
        any = true;
        ++changesWritten_;
    }
    if (any) out_ << '1' << (who == Writer::Host ? hostEvent_ : cardEvent_) << '\n';
}

void VcdTrace::Fire(uint64_t us, size_t n) {
    if (finished_ || n >= eventIds_.size()) return;
    Stamp(us);
    out_ << '1' << eventIds_[n] << '\n';
}

void VcdTrace::Finish(uint64_t us) {
    if (finished_) return;
    Stamp(us);
    finished_ = true;
    out_.flush();
}

}  // namespace tarsa::trace
