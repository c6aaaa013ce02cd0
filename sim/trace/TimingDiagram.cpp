#include "TimingDiagram.h"

#include <fnmatch.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

namespace tarsa::trace {

namespace {

constexpr double kRowHeight = 24;
constexpr double kBoxHeight = 16;
constexpr double kCharWidth = 7.2;       // 12 px monospace, names
constexpr double kValueCharWidth = 6.1;  // 10 px monospace, values
constexpr double kTop = 34;
constexpr double kAxisHeight = 36;
constexpr double kSlant = 2;

std::vector<std::string> SplitPatterns(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    for (char c : text) {
        if (c == ',') {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else if (c != ' ') {
            current.push_back(c);
        }
    }
    if (!current.empty()) out.push_back(current);
    return out;
}

std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                // Control characters are not allowed in XML 1.0.
                if (static_cast<unsigned char>(c) >= 0x20) out.push_back(c);
        }
    }
    return out;
}

std::string Num(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", v);
    return text;
}

std::string Ms(double ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", std::round(ms * 1000) / 1000);
    return text;
}

double NiceStep(double span) {
    const double raw = span / 10;
    const double magnitude = std::pow(10, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (m * magnitude >= raw) return m * magnitude;
    return 10 * magnitude;
}

bool ChangesWithin(const std::vector<VcdChange>& changes, double from, double to, double scale,
                   bool initialCounts) {
    for (size_t i = 0; i < changes.size(); ++i) {
        const double ms = static_cast<double>(changes[i].time) * scale;
        if (ms > to) break;
        // The first entry is the initial value, not a change.
        if (ms >= from && (i > 0 || initialCounts)) return true;
    }
    return false;
}

}  // namespace

std::string VcdBinaryToHex(const std::string& bits, uint32_t width) {
    if (bits.find_first_of("xXzZ") != std::string::npos) return "x";
    uint64_t value = 0;
    for (char c : bits) value = (value << 1) | (c == '1' ? 1 : 0);
    const int digits = static_cast<int>(std::max<uint32_t>(1, (width + 3) / 4));
    char text[32];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

bool SelectSignals(const VcdDump& dump, const DiagramOptions& options, std::vector<size_t>& rows,
                   std::string& error) {
    rows.clear();
    const auto patterns = SplitPatterns(options.signals);
    if (patterns.empty()) {
        const double scale = dump.microsecondsPerUnit / 1000;
        const double from = options.fromMs < 0 ? 0 : options.fromMs;
        const double to = options.toMs < 0 ? 1e300 : options.toMs;
        std::set<std::string> seen;
        for (size_t i = 0; i < dump.variables.size(); ++i) {
            const auto& v = dump.variables[i];
            const auto* changes = dump.ChangesOf(v.id);
            if (changes == nullptr || seen.count(v.id) != 0) continue;
            if (!ChangesWithin(*changes, from, to, scale, v.type == "event")) continue;
            seen.insert(v.id);
            rows.push_back(i);
        }
        if (rows.empty()) error = "no signal changes in the stretch";
        return !rows.empty();
    }
    for (const auto& p : patterns) {
        std::vector<size_t> matched;
        if (p.size() >= 2 && p.front() == '/' && p.back() == '/') {
            std::regex re;
            try {
                re = std::regex(p.substr(1, p.size() - 2));
            } catch (const std::regex_error&) {
                error = "bad regular expression " + p;
                return false;
            }
            for (size_t i = 0; i < dump.variables.size(); ++i)
                if (std::regex_search(dump.variables[i].fullName, re)) matched.push_back(i);
        } else {
            for (size_t i = 0; i < dump.variables.size(); ++i)
                if (fnmatch(p.c_str(), dump.variables[i].fullName.c_str(), 0) == 0)
                    matched.push_back(i);
        }
        for (size_t i : matched)
            if (std::find(rows.begin(), rows.end(), i) == rows.end()) rows.push_back(i);
    }
    if (rows.empty()) {
        error = "no signal matches '" + options.signals + "'";
        return false;
    }
    return true;
}

namespace {

// The stretch of time drawn and where it lies on the page.
struct Page {
    double from = 0, to = 0;  // ms
    double scale = 0;         // ms per time unit of the dump
    double left = 0;          // x of the stretch's start, right of the names
    double plotWidth = 0;
    double width = 0, height = 0;
    double plotBottom = 0;
    double X(double ms) const { return left + (ms - from) / (to - from) * plotWidth; }
};

// The stretch the options ask for: by default from the first change to the dump's end.
bool ChooseStretch(const VcdDump& dump, const DiagramOptions& options, Page& page,
                   std::string& error) {
    page.scale = dump.microsecondsPerUnit / 1000;
    double firstMs = -1;
    for (const auto& changes : dump.changes)
        if (!changes.empty()) {
            const double ms = static_cast<double>(changes.front().time) * page.scale;
            if (firstMs < 0 || ms < firstMs) firstMs = ms;
        }
    page.from = options.fromMs >= 0 ? options.fromMs : std::max(0.0, firstMs);
    page.to = options.toMs >= 0 ? options.toMs : static_cast<double>(dump.endTime) * page.scale;
    if (page.to <= page.from) {
        if (options.toMs >= 0) {
            error = "the stretch ends before it starts";
            return false;
        }
        page.to = page.from + 1;
    }
    return true;
}

void LayOut(const VcdDump& dump, const DiagramOptions& options, const std::vector<size_t>& rows,
            Page& page) {
    size_t longest = 8;
    for (size_t r : rows) longest = std::max(longest, dump.variables[r].fullName.size());
    page.left = 12 + kCharWidth * static_cast<double>(longest) + 12;
    page.plotWidth = options.plotWidth;
    page.width = page.left + options.plotWidth + 24;
    page.plotBottom = kTop + kRowHeight * static_cast<double>(rows.size());
    page.height = page.plotBottom + kAxisHeight;
}

void WriteHeading(const Page& page, const DiagramOptions& options, std::ostream& svg) {
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << Num(page.width)
        << "\" height=\"" << Num(page.height) << "\" viewBox=\"0 0 " << Num(page.width) << ' '
        << Num(page.height) << "\" font-family=\"monospace\">\n";
    svg << "<rect x=\"0\" y=\"0\" width=\"" << Num(page.width) << "\" height=\"" << Num(page.height)
        << "\" fill=\"#ffffff\"/>\n";
    const std::string title = (options.title.empty() ? "Tarsa bus card window" : options.title) +
                              ", " + Ms(page.from) + " to " + Ms(page.to) + " ms";
    svg << "<text x=\"12\" y=\"20\" font-size=\"13\" font-weight=\"bold\">" << Escape(title)
        << "</text>\n";
}

// The grid and the time axis under the rows.
void WriteAxis(const Page& page, std::ostream& svg) {
    const double step = NiceStep(page.to - page.from);
    svg << "<g class=\"axis\" font-size=\"10\" text-anchor=\"middle\">\n";
    svg << "<line x1=\"" << Num(page.left) << "\" y1=\"" << Num(page.plotBottom) << "\" x2=\""
        << Num(page.left + page.plotWidth) << "\" y2=\"" << Num(page.plotBottom)
        << "\" stroke=\"#000000\"/>\n";
    for (double t = std::ceil(page.from / step) * step; t <= page.to + step * 1e-9; t += step) {
        const double tx = page.X(t);
        svg << "<line x1=\"" << Num(tx) << "\" y1=\"" << Num(kTop) << "\" x2=\"" << Num(tx)
            << "\" y2=\"" << Num(page.plotBottom) << "\" stroke=\"#e4e4e4\"/>\n";
        svg << "<line x1=\"" << Num(tx) << "\" y1=\"" << Num(page.plotBottom) << "\" x2=\""
            << Num(tx) << "\" y2=\"" << Num(page.plotBottom + 4) << "\" stroke=\"#000000\"/>\n";
        svg << "<text x=\"" << Num(tx) << "\" y=\"" << Num(page.plotBottom + 16) << "\">" << Ms(t)
            << "</text>\n";
    }
    svg << "<text x=\"" << Num(page.left + page.plotWidth / 2) << "\" y=\""
        << Num(page.plotBottom + 31) << "\">time (ms)</text>\n";
    svg << "</g>\n";
}

// The box of a row's signal, between its top and bottom.
struct RowBox {
    double top, mid, bottom;
};

// An event: a tick at each time it fires within the stretch.
void WriteEvents(const Page& page, const std::vector<VcdChange>& changes, const RowBox& box,
                 std::ostream& svg) {
    for (const auto& c : changes) {
        const double ms = static_cast<double>(c.time) * page.scale;
        if (ms < page.from || ms > page.to) continue;
        svg << "<line x1=\"" << Num(page.X(ms)) << "\" y1=\"" << Num(box.top) << "\" x2=\""
            << Num(page.X(ms)) << "\" y2=\"" << Num(box.bottom) << "\" stroke=\"#aa3311\"/>\n";
    }
}

// One value of a signal from x0 to x1: a one-bit signal as a level (with an edge where it
// changed within the stretch), a wider one as a box with its value in hex where it fits.
void WriteValue(const VcdVariable& v, const std::string& bits, double x0, double x1, bool edge,
                const RowBox& box, std::ostream& svg) {
    if (v.bits == 1) {
        const double y = bits == "1" ? box.top : bits == "0" ? box.bottom : box.mid;
        svg << "<line x1=\"" << Num(x0) << "\" y1=\"" << Num(y) << "\" x2=\"" << Num(x1)
            << "\" y2=\"" << Num(y) << "\" stroke=\"#3366aa\"/>\n";
        if (edge)
            svg << "<line x1=\"" << Num(x0) << "\" y1=\"" << Num(box.top) << "\" x2=\"" << Num(x0)
                << "\" y2=\"" << Num(box.bottom) << "\" stroke=\"#3366aa\"/>\n";
        return;
    }
    const std::string hex = VcdBinaryToHex(bits, v.bits);
    const bool zero = hex.find_first_not_of('0') == std::string::npos;
    const double slant = std::min(kSlant, (x1 - x0) / 2);
    svg << "<polygon points=\"" << Num(x0) << ',' << Num(box.mid) << ' ' << Num(x0 + slant) << ','
        << Num(box.top) << ' ' << Num(x1 - slant) << ',' << Num(box.top) << ' ' << Num(x1) << ','
        << Num(box.mid) << ' ' << Num(x1 - slant) << ',' << Num(box.bottom) << ' '
        << Num(x0 + slant) << ',' << Num(box.bottom) << "\" fill=\""
        << (zero ? "#f0f0f0" : "#dbe8fb") << "\" stroke=\"#3366aa\" stroke-width=\"0.8\"/>\n";
    if (x1 - x0 >= kValueCharWidth * static_cast<double>(hex.size()) + 4)
        svg << "<text x=\"" << Num((x0 + x1) / 2) << "\" y=\"" << Num(box.mid + 3.5)
            << "\" font-size=\"10\" text-anchor=\"middle\">" << hex << "</text>\n";
}

// Row `n`: the signal's name, then its events or its values, each from its change to
// the next one, cut to the stretch.
void WriteRow(const Page& page, const VcdDump& dump, const VcdVariable& v, size_t n,
              std::ostream& svg) {
    const double top = kTop + kRowHeight * static_cast<double>(n) + (kRowHeight - kBoxHeight) / 2;
    const RowBox box{top, top + kBoxHeight / 2, top + kBoxHeight};
    svg << "<g class=\"row\" data-signal=\"" << Escape(v.fullName) << "\">\n";
    svg << "<text x=\"12\" y=\"" << Num(box.mid + 4) << "\" font-size=\"12\">" << Escape(v.fullName)
        << "</text>\n";
    const auto* found = dump.ChangesOf(v.id);
    const std::vector<VcdChange> none;
    const std::vector<VcdChange>& changes = found != nullptr ? *found : none;
    if (v.type == "event") {
        WriteEvents(page, changes, box, svg);
    } else {
        for (size_t i = 0; i < changes.size(); ++i) {
            double start = static_cast<double>(changes[i].time) * page.scale;
            double end = i + 1 < changes.size()
                             ? static_cast<double>(changes[i + 1].time) * page.scale
                             : page.to;
            if (end < page.from || start > page.to) continue;
            const bool edge = i > 0 && start > page.from;
            start = std::max(start, page.from);
            end = std::min(end, page.to);
            WriteValue(v, changes[i].value, page.X(start), page.X(end), edge, box, svg);
        }
    }
    svg << "</g>\n";
}

}  // namespace

bool RenderTimingDiagram(const VcdDump& dump, const DiagramOptions& options, std::ostream& svg,
                         std::string& error) {
    std::vector<size_t> rows;
    if (!SelectSignals(dump, options, rows, error)) return false;
    Page page;
    if (!ChooseStretch(dump, options, page, error)) return false;
    LayOut(dump, options, rows, page);
    WriteHeading(page, options, svg);
    WriteAxis(page, svg);
    for (size_t n = 0; n < rows.size(); ++n) WriteRow(page, dump, dump.variables[rows[n]], n, svg);
    svg << "</svg>\n";
    return true;
}

namespace {

struct ValueChange {
    uint64_t time;
    const std::string* name;
    const std::string* value;
};

// Every value change of the dump's signals but the events, by time, then in the order
// of its variables; a code shared by several names counts once, under its first name.
std::vector<ValueChange> ChangesInOrder(const VcdDump& dump) {
    std::vector<ValueChange> out;
    std::set<std::string> seen;
    for (const auto& v : dump.variables) {
        if (v.type == "event" || !seen.insert(v.id).second) continue;
        if (const auto* changes = dump.ChangesOf(v.id))
            for (const auto& c : *changes) out.push_back({c.time, &v.fullName, &c.value});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const ValueChange& x, const ValueChange& y) { return x.time < y.time; });
    return out;
}

// The first time the event `name` fires, in ms; below 0 when it never does.
double FirstEventMs(const VcdDump& dump, const std::string& name) {
    for (const auto& v : dump.variables)
        if (v.fullName == name)
            if (const auto* changes = dump.ChangesOf(v.id); changes != nullptr && !changes->empty())
                return static_cast<double>(changes->front().time) * dump.microsecondsPerUnit / 1000;
    return -1;
}

}  // namespace

bool FirstDifference(const VcdDump& a, const VcdDump& b, double& msA, double& msB) {
    msA = FirstEventMs(a, "access.divergence");
    msB = FirstEventMs(b, "access.divergence");
    if (msA >= 0 && msB >= 0) return true;
    const auto ca = ChangesInOrder(a);
    const auto cb = ChangesInOrder(b);
    const double scaleA = a.microsecondsPerUnit / 1000, scaleB = b.microsecondsPerUnit / 1000;
    for (size_t i = 0; i < std::max(ca.size(), cb.size()); ++i) {
        const bool same = i < ca.size() && i < cb.size() && *ca[i].name == *cb[i].name &&
                          *ca[i].value == *cb[i].value;
        if (same) continue;
        msA = static_cast<double>(i < ca.size() ? ca[i].time : a.endTime) * scaleA;
        msB = static_cast<double>(i < cb.size() ? cb[i].time : b.endTime) * scaleB;
        return true;
    }
    return false;
}

bool RenderTimingDiff(const VcdDump& a, const VcdDump& b, const DiffOptions& options,
                      std::ostream& svg, std::string& error) {
    double at[2] = {0, 0};
    if (!FirstDifference(a, b, at[0], at[1])) {
        error = "the two traces do not differ";
        return false;
    }
    const VcdDump* dumps[2] = {&a, &b};
    DiagramOptions panel[2];
    for (int i = 0; i < 2; ++i) {
        panel[i].fromMs = std::max(0.0, at[i] - options.beforeMs);
        panel[i].toMs = at[i] + options.afterMs;
        panel[i].plotWidth = options.plotWidth;
        panel[i].signals = options.signals;
        char from[64];
        std::snprintf(from, sizeof from, ", differs at %s ms", Ms(at[i]).c_str());
        panel[i].title = options.titles[i] + from;
    }
    if (options.signals.empty()) {
        // The same rows in both: the signals of both dumps that change in either stretch.
        std::vector<std::string> names;
        for (int i = 0; i < 2; ++i) {
            std::vector<size_t> rows;
            std::string none;
            if (!SelectSignals(*dumps[i], panel[i], rows, none)) continue;
            for (size_t r : rows) {
                const std::string& name = dumps[i]->variables[r].fullName;
                bool inOther = false;
                for (const auto& v : dumps[1 - i]->variables)
                    inOther = inOther || v.fullName == name;
                if (inOther && std::find(names.begin(), names.end(), name) == names.end())
                    names.push_back(name);
            }
        }
        if (names.empty()) {
            error = "no signal of both traces changes where they differ";
            return false;
        }
        std::string list;
        for (const auto& n : names) list += (list.empty() ? "" : ",") + n;
        panel[0].signals = panel[1].signals = list;
    }
    std::string drawn[2];
    double width = 0, height[2] = {0, 0};
    for (int i = 0; i < 2; ++i) {
        std::ostringstream one;
        if (!RenderTimingDiagram(*dumps[i], panel[i], one, error)) return false;
        drawn[i] = one.str();
        // The panel's own size, from its root element, and the panel without its prolog.
        auto attribute = [&](const char* key) {
            const size_t at = drawn[i].find(key);
            return at == std::string::npos
                       ? 0.0
                       : std::strtod(drawn[i].c_str() + at + std::strlen(key), nullptr);
        };
        width = std::max(width, attribute(" width=\""));
        height[i] = attribute(" height=\"");
        drawn[i] = drawn[i].substr(drawn[i].find("<svg"));
    }
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" << Num(width)
        << "\" height=\"" << Num(height[0] + height[1]) << "\" viewBox=\"0 0 " << Num(width) << ' '
        << Num(height[0] + height[1]) << "\" font-family=\"monospace\">\n";
    svg << "<g class=\"panel\">\n" << drawn[0] << "</g>\n";
    svg << "<g class=\"panel\" transform=\"translate(0," << Num(height[0]) << ")\">\n"
        << drawn[1] << "</g>\n";
    svg << "</svg>\n";
    return true;
}

}  // namespace tarsa::trace
