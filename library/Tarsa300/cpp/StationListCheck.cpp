// check_station_list and the Card's load: what the loader reads from a station list
// (its own reader, config/StationListLoader), and what in the file it skips or reads
// otherwise than a reader of the file would think. The second part scans the file line
// by line as the INI reader sees it (a line of more than 255 characters in parts, each
// classified by the reader's own rules, config/IniLine).
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <system_error>

#include "config/IniLine.h"
#include "config/IniReader.h"
#include "config/IniReaderState.h"
#include "config/StationListLoader.h"
#include "cpp/CardOpen.h"

namespace tarsa300 {

namespace {

using tarsa::config::ListedSection;
using tarsa::config::StationKind;
using tarsa::config::StationListContents;
using tarsa::config::ValueRead;

// "0.5M, 1M, 1.5M or 2M": the names the "baudrate" key takes.
std::string BaudNameList() {
    std::string list;
    for (uint32_t code = 0; code < tarsa::config::kBaudCodes; ++code) {
        // The separator goes in front of a name, so the first gets none. With four codes, codes 1
        // and 2 get ", " and code 3, where code + 1 equals kBaudCodes, gets " or ".
        if (code > 0) list += code + 1 < tarsa::config::kBaudCodes ? ", " : " or ";
        list += tarsa::config::kBaudNames[code];
    }
    return list;
}

constexpr int kStationBytes = 240;  // the most input or output bytes a station has

// Folds A to Z and leaves other bytes alone, whatever the locale. It serves to recognise a name
// written in the wrong case; names that count as read are compared exactly.
std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One part of a line as the reader reads it.
struct ScannedLine {
    // Parts of one long line share this number, so a finding points at the line an editor shows.
    int line = 0;
    bool section = false;  // "[" ... "]": a section line
    bool bracket = false;  // holds "[": ends a key search
    bool key = false;      // "=" after the first character
    bool comment = false;  // first non-white character ";" or "#"
    bool blank = false;
    std::string name;   // the section's or key's name, trimmed
    std::string value;  // the key's value, trimmed
};

// The first key line of its name within a section: its value is quoted in findings and its line
// number placed on them.
struct KeyLine {
    std::string value;
    int line = 0;
};

// One section line and the key lines the reader's key search reaches from it.
struct ScannedSection {
    std::string name;
    int line = 0;
    bool first = true;                    // the first section of its name: the one read
    std::map<std::string, KeyLine> keys;  // first of each name
    // Unlike `keys`, this keeps repeated names too, which is how CheckKeys can report the second
    // "baudrate" of a section with its own line.
    std::vector<std::pair<std::string, int>> keyOrder;  // every key line, in order
    int endedByBracket = 0;  // the line of a "[" that is no section line and ends it
};

// The whole scan, in file order. `sections` holds repeated sections as well; `firstSection` stores
// indexes and not pointers, because the vector moves its elements as it grows.
struct ScannedFile {
    std::vector<ScannedLine> lines;
    std::vector<ScannedSection> sections;
    std::map<std::string, std::size_t> firstSection;  // name -> index into sections
};

// `end` lies one past the last character: a span of 2 to 5 gives the three characters at 2, 3 and
// 4.
std::string Text(const char* line, tarsa::config::IniSpan span) {
    return std::string(line + span.begin, span.end - span.begin);
}

// One part of a line, read as the reader reads it; the comments and blank lines are
// the check's own idea.
ScannedLine Scanned(const char* part, int line) {
    const tarsa::config::IniLine read = tarsa::config::ClassifyIniLine(part);
    ScannedLine s;
    s.line = line;
    s.section = read.section;
    s.bracket = read.endsKeySearch;
    s.key = read.key;
    // A section wins over a key: a line that is both takes the section's name and no value. Its
    // `key` flag stays set, and CheckLines needs that to warn about such a line.
    if (read.section) {
        s.name = Text(part, read.sectionName);
    } else if (read.key) {
        s.name = Text(part, read.keyName);
        s.value = Text(part, read.value);
    }
    s.blank = read.content.empty();
    const char first = part[read.content.begin];
    s.comment = !s.blank && (first == ';' || first == '#');
    return s;
}

// The check keeps every line it scans; a station list is a few hundred lines, so what
// lies past this many bytes is said once and not scanned (the loader still reads it).
constexpr std::size_t kMaxScannedBytes = 1u << 20;

// Works in two passes: the first cuts the file into parts and classifies them, the second groups
// the key lines under their sections. What the scan itself has to say goes to `findings`. A file
// that does not open gives an empty ScannedFile and no finding.
ScannedFile Scan(const char* path, std::vector<Finding>& findings) {
    ScannedFile file;
    // The loader's own open: a regular file only, and an open that never waits.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle(tarsa::config::OpenRegularFile(path),
                                                           &std::fclose);
    if (!handle) return file;
    char buffer[tarsa::config::kIniLineSize];
    int line = 1;
    bool longLineNoted = false;
    std::size_t scanned = 0;
    while (std::fgets(buffer, sizeof buffer, handle.get()) != nullptr) {
        std::string part(buffer);
        scanned += part.size();
        // The part that crosses the limit is dropped with all that follows, while a file of
        // exactly 1 MiB is still scanned whole. The break leaves the lines kept so far to the
        // second pass.
        if (scanned > kMaxScannedBytes) {
            findings.push_back({line, Severity::warning,
                                "the file goes on past 1 MiB: what follows is not checked"});
            break;
        }
        // The line number moves on at a newline and not at each fgets. A line of 600 characters
        // comes as 255, 255 and 90 with the newline: three parts, one number, and one warning,
        // since `longLineNoted` holds until the newline.
        const bool ends = !part.empty() && part.back() == '\n';
        // A part without a newline is also what a short last line of the file looks like; the full
        // buffer tells the two apart.
        if (!ends && !longLineNoted && std::strlen(buffer) == sizeof buffer - 1) {
            findings.push_back({line, Severity::warning,
                                "longer than 255 characters: the loader reads it in parts, each "
                                "as a line of its own"});
            longLineNoted = true;
        }
        file.lines.push_back(Scanned(buffer, line));
        if (ends) {
            ++line;
            longLineNoted = false;
        }
    }
    // Points into file.sections, which may reallocate on push_back, so it is taken anew after each
    // one. Null means that key lines belong to no section at this point.
    ScannedSection* current = nullptr;
    for (const ScannedLine& l : file.lines) {
        if (l.section) {
            ScannedSection s;
            s.name = l.name;
            s.line = l.line;
            // The size before the push_back is the index the new section is about to get. For a
            // name already in the map emplace changes nothing, so the index of the first section
            // stays and `first` becomes false.
            const auto [at, inserted] = file.firstSection.emplace(l.name, file.sections.size());
            s.first = inserted;
            (void)at;
            file.sections.push_back(std::move(s));
            current = &file.sections.back();
            continue;
        }
        if (current == nullptr) continue;
        // Comments are not exempt: the test looks at `bracket` alone. Key lines from here to the
        // next section line are left out of `keys` and `keyOrder`, so the checks see the section
        // as the reader's key search does.
        if (l.bracket) {
            if (current->endedByBracket == 0) current->endedByBracket = l.line;
            current = nullptr;
            continue;
        }
        if (l.key) {
            current->keyOrder.emplace_back(l.name, l.line);
            // emplace leaves an entry that is there already, so the first value of a repeated key
            // stands, as in the loader.
            current->keys.emplace(l.name, KeyLine{l.value, l.line});
        }
    }
    return file;
}

std::string SectionText(const std::string& name) {
    return "[" + name + "]";
}

// What the open of the loader found wrong with a path, in one line; empty when it is a
// regular file that opens.
std::string PathProblem(const std::string& path) {
    // stat comes before the open so that a directory or a device gets words of its own instead of
    // an errno text. It follows symbolic links: a link to a regular file passes.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return path + " is a directory, not a station list";
    if (!S_ISREG(info.st_mode)) return path + " is not a regular file";
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle(
        tarsa::config::OpenRegularFile(path.c_str()), &std::fclose);
    if (!handle) return path + ": " + std::strerror(errno);
    return {};
}

// Spelled exactly as the loader looks them up. CheckKeys compares names with these, and a name
// that differs in case alone is reported with the spelling from here.
const char* const kStationKeys[] = {"stationNum", "stationType", "baudrate", "inputLength",
                                    "outputLength"};

// Compares two views of one file: `contents_` says what the loader read and decided, `file_` where
// that stands in the text and what was passed over. Values and outcomes come from `contents_`; the
// scan adds line numbers, the quoted text and the skipped lines. It holds references, so all three
// objects must outlive it.
class Checker {
  public:
    Checker(const StationListContents& contents, const ScannedFile& file, StationListReport& report)
        : contents_(contents), file_(file), report_(report) {}

    // Report sorts the findings by line afterwards, so the order of these calls shows only among
    // findings of the same line. A second Run would add everything again.
    void Run() {
        CheckLines();
        CheckSectionNames();
        CheckTotal();
        CheckStations();
    }

  private:
    void Add(int line, Severity severity, std::string text) {
        report_.findings.push_back({line, severity, std::move(text)});
    }

    // Gives the first section of that name, the one the loader reads, or null. The pointer stays
    // good because the scan is finished and `file_` is const here.
    const ScannedSection* Section(const std::string& name) const {
        const auto it = file_.firstSection.find(name);
        return it == file_.firstSection.end() ? nullptr : &file_.sections[it->second];
    }
    static const KeyLine* Key(const ScannedSection* section, const std::string& key) {
        if (section == nullptr) return nullptr;
        const auto it = section->keys.find(key);
        return it == section->keys.end() ? nullptr : &it->second;
    }
    // Falls back step by step: the key's line, else the line of its section, else 0. A finding
    // about a missing key therefore still leads to the section it belongs in.
    int LineOf(const ScannedSection* section, const std::string& key) const {
        const KeyLine* k = Key(section, key);
        return k != nullptr ? k->line : section != nullptr ? section->line : 0;
    }

    // The names the loader looks for.
    bool KnownSection(const std::string& name) const {
        // Also true for station16 to station99, which the loader does not reach: their keys are
        // checked here all the same, and CheckTotal says that the section is not read.
        if (name == "TotalStations") return true;
        return StationIndex(name) >= 0;
    }
    static int StationIndex(const std::string& name) {
        // "station" has 7 characters, so one or two digits may follow: "station7" gives 7 and
        // "station12" gives 1 * 10 + 2 = 12. "station" alone and "station100" give -1. The length
        // limit also keeps `index` below 100.
        if (name.rfind("station", 0) != 0 || name.size() == 7 || name.size() > 9) return -1;
        int index = 0;
        for (std::size_t i = 7; i < name.size(); ++i) {
            if (name[i] < '0' || name[i] > '9') return -1;
            index = index * 10 + (name[i] - '0');
        }
        // "station%d" never writes a leading zero.
        if (name.size() > 8 && name[7] == '0') return -1;
        return index;
    }

    // Goes through the lines with the precedence the scan uses: section, then bracket, and after
    // those blank lines, comments and keys. `inSection` follows the same course as `current` in
    // Scan, so a key called outside any section here is one that Scan left out.
    void CheckLines() {
        bool inSection = false;
        for (const ScannedLine& l : file_.lines) {
            if (l.section) {
                inSection = true;
                // An ordinary section line passes without a finding; its name is judged in
                // CheckSectionNames. For a line that is both comment and key, the comment wording
                // is used.
                if (l.comment)
                    Add(l.line, Severity::warning,
                        "a comment with \"[\" and \"]\" is a section line for the loader: it "
                        "opens " +
                            SectionText(l.name));
                else if (l.key)
                    Add(l.line, Severity::warning,
                        "a key line with \"[\" and \"]\" is a section line for the loader: it "
                        "opens " +
                            SectionText(l.name));
                continue;
            }
            // Must come before the comment test below, because a "[" in a comment ends the section
            // too. After it `inSection` is false, so the keys that follow are each reported as
            // outside any section, and a second such line gets the milder wording.
            if (l.bracket) {
                Add(l.line, Severity::warning,
                    inSection ? "a \"[\" without a \"]\" after it ends the section for the "
                                "loader: the keys after this line are not read"
                              : "neither a section, a key nor a comment: the loader ignores "
                                "it");
                inSection = false;
                continue;
            }
            if (l.blank || l.comment) continue;
            if (l.key) {
                if (l.name.empty())
                    Add(l.line, Severity::warning, "a key without a name: the loader ignores it");
                else if (!inSection)
                    Add(l.line, Severity::warning,
                        l.name + " is outside any section: the loader ignores it");
                continue;
            }
            // Reached by text without a "=", such as "baudrate 1M", and by "=5", whose "=" is the
            // first character and so makes no key.
            Add(l.line, Severity::warning,
                "neither a section, a key nor a comment: the loader ignores it");
        }
    }

    void CheckSectionNames() {
        for (const ScannedSection& s : file_.sections) {
            // The keys of a repeated section are not checked: the loader does not read them, and
            // findings about them would hide the one that matters.
            if (!s.first) {
                Add(s.line, Severity::warning,
                    SectionText(s.name) + " again: the loader reads only the first one (line " +
                        std::to_string(file_.sections[file_.firstSection.at(s.name)].line) + ")");
                continue;
            }
            if (KnownSection(s.name)) {
                CheckKeys(s);
                continue;
            }
            std::string known;
            const std::string lower = Lower(s.name);
            if (lower == "totalstations") known = "TotalStations";
            // "[Station3]" becomes "station3", whose rest "3" is a valid index, so station3 is
            // suggested. "[STATION07]" has no index because of the leading zero and ends as a
            // plain note. Names already in the right case were taken by KnownSection above.
            if (lower.rfind("station", 0) == 0 && StationIndex("station" + lower.substr(7)) >= 0)
                known = "station" + lower.substr(7);
            if (!known.empty())
                Add(s.line, Severity::warning,
                    SectionText(s.name) +
                        ": section names are case-sensitive: the loader looks "
                        "for " +
                        SectionText(known) + " and does not read this one");
            else
                Add(s.line, Severity::note,
                    SectionText(s.name) + " is no section the loader reads");
        }
    }

    void CheckKeys(const ScannedSection& s) {
        std::vector<std::string> keys;
        if (s.name == "TotalStations")
            keys = {"TotalNumbers"};
        else
            keys.assign(std::begin(kStationKeys), std::end(kStationKeys));
        // Name to the line of its first occurrence, which the message about a later one quotes.
        std::map<std::string, int> seen;
        for (const auto& entry : s.keyOrder) {
            const std::string& name = entry.first;
            const int line = entry.second;
            // Repeats are tested before the name is looked up, so a key the loader does not know
            // is also reported as repeated, and its note about being unknown appears once.
            if (const auto [at, inserted] = seen.emplace(name, line); !inserted) {
                Add(line, Severity::warning,
                    name + " again in " + SectionText(s.name) +
                        ": the loader reads only the first one (line " +
                        std::to_string(at->second) + ")");
                continue;
            }
            if (std::find(keys.begin(), keys.end(), name) != keys.end()) continue;
            // No exact match, so compare without case: "BaudRate" and "baudrate" both become
            // "baudrate", and the message gives the spelling the loader wants.
            const auto known = std::find_if(keys.begin(), keys.end(), [&](const std::string& k) {
                return Lower(k) == Lower(name);
            });
            if (known != keys.end())
                Add(line, Severity::warning,
                    name + ": key names are case-sensitive: the loader looks for " + *known +
                        " and does not read this one");
            else
                Add(line, Severity::note, name + " is no key the loader reads");
        }
    }

    // Stops at the first reason why nothing is configured, so one cause gives one finding. The
    // station sections the count leaves out are looked at only when the count is above 0.
    void CheckTotal() {
        const ScannedSection* total = Section("TotalStations");
        const int line = LineOf(total, "TotalNumbers");
        if (total == nullptr) {
            Add(0, Severity::error, "no [TotalStations] section: the loader configures nothing");
            return;
        }
        if (contents_.totalRead == ValueRead::Missing) {
            Add(total->line, Severity::error,
                "[TotalStations] has no TotalNumbers key: the loader configures nothing");
            return;
        }
        if (contents_.totalRead == ValueRead::Unusable) {
            Add(line, Severity::error,
                "TotalNumbers \"" + Key(total, "TotalNumbers")->value +
                    "\" is not a number: the loader configures nothing");
            return;
        }
        if (contents_.total <= 0) {
            Add(line, Severity::warning,
                "TotalNumbers is " + std::to_string(contents_.total) +
                    ": the loader configures nothing");
            return;
        }
        if (contents_.total > static_cast<int>(tarsa::config::kMaxListedStations))
            Add(line, Severity::warning,
                "TotalNumbers is " + std::to_string(contents_.total) +
                    ": the loader reads [station0] to [station15] only");
        // Station sections the count leaves out.
        for (const ScannedSection& s : file_.sections) {
            // Names that are no station section have index -1 and are passed over, as are repeated
            // sections, which CheckSectionNames has reported. With a sectionCount of 3, [station3]
            // is the first one reported.
            const int index = StationIndex(s.name);
            if (!s.first || index < 0 || index < static_cast<int>(contents_.sectionCount)) continue;
            // The limit is tested before the count: with TotalNumbers 3, [station17] gets the
            // wording about the limit, since a higher count would not bring it in, and [station5]
            // the one about the count.
            Add(s.line, Severity::warning,
                index >= static_cast<int>(tarsa::config::kMaxListedStations)
                    ? SectionText(s.name) +
                          " is not read: the loader reads [station0] to "
                          "[station15] only"
                    : SectionText(s.name) + " is not read: TotalNumbers is " +
                          std::to_string(contents_.total));
        }
    }

    // The text of a value for a finding.
    std::string ValueOf(const ScannedSection* s, const char* key) const {
        // The quotes tell a key with an empty value, shown as "", from a key that is not there,
        // shown as (none).
        const KeyLine* k = Key(s, key);
        return k != nullptr ? "\"" + k->value + "\"" : std::string("(none)");
    }

    // Both findings can come for one key: first that the text is no number, then that the value
    // taken instead is out of range. A missing key is not mentioned here, as CheckStationLengths
    // has reported it.
    void CheckLength(const ScannedSection* s, const std::string& section, const char* key,
                     ValueRead read, int value) {
        if (read == ValueRead::Unusable)
            Add(LineOf(s, key), Severity::warning,
                section + ": " + key + " " + ValueOf(s, key) +
                    " is not a number: the loader takes " + std::to_string(value));
        // 240 still fits. 300 becomes 300 - 256 = 44 and -1 becomes 255, while 241 to 255 are out
        // of range but equal to their low byte.
        if (value < 0 || value > kStationBytes)
            Add(LineOf(s, key), Severity::warning,
                section + ": " + key + " " + std::to_string(value) +
                    " does not fit a station's 0 to " + std::to_string(kStationBytes) +
                    " bytes: the window takes its low byte (" + std::to_string(value & 0xFF) + ")");
    }

    // The keys the loader needs of a station section: its type and number, and for a
    // station whose type was read, its baud rate. False when the loader skips the
    // section without reading its lengths.
    bool CheckStationKeys(const ListedSection& read, const ScannedSection* s,
                          const std::string& section) {
        // Whether the lengths carry depends on the type alone: a section with a readable type but
        // no stationNum is skipped, yet its lengths are read and may serve the next general
        // station.
        const std::string skipped = read.kind == ValueRead::Read
                                        ? ": skipped (its lengths still carry to the next)"
                                        : ": skipped";
        if (read.kind == ValueRead::Missing)
            Add(s->line, Severity::error, section + " has no stationType" + skipped);
        else if (read.kind == ValueRead::Unusable)
            Add(LineOf(s, "stationType"), Severity::error,
                section + ": stationType " + ValueOf(s, "stationType") +
                    " is not HMI, generalIO or analogModule" + skipped);
        if (read.number == ValueRead::Missing)
            Add(s->line, Severity::error, section + " has no stationNum" + skipped);
        else if (read.number == ValueRead::Unusable)
            Add(LineOf(s, "stationNum"), Severity::error,
                section + ": stationNum " + ValueOf(s, "stationNum") + " is not a number" +
                    skipped);
        // The result speaks of the type only. A section with a bad number or baud rate gives true,
        // so that CheckStations still checks its lengths and remembers it as a source to carry
        // from.
        if (read.kind != ValueRead::Read) return false;
        if (read.baud == ValueRead::Missing)
            Add(s->line, Severity::error, section + " has no baudrate" + skipped);
        else if (read.baud == ValueRead::Unusable)
            Add(LineOf(s, "baudrate"), Severity::error,
                section + ": baudrate " + ValueOf(s, "baudrate") + " is not " + BaudNameList() +
                    skipped);
        return true;
    }

    // The lengths a station configures with: a missing one is an analog station's
    // default, or a general station's carried from the section before (`lastKnown`).
    void CheckStationLengths(const ListedSection& read, const ScannedSection* s,
                             const std::string& section, const std::string& lastKnown) {
        const tarsa::config::StationListRecord& r = read.record;
        // Missing is kept apart from Unusable: a key that is there with a bad value is reported by
        // CheckLength, with the number taken for it.
        const bool noInput = read.input == ValueRead::Missing;
        const bool noOutput = read.output == ValueRead::Missing;
        if (noInput || noOutput) {
            const std::string missing = noInput && noOutput ? "no inputLength and no outputLength"
                                        : noInput           ? "no inputLength"
                                                            : "no outputLength";
            // The record already holds the lengths that apply; this only names their source. A
            // general [station1] without inputLength gets ", carried from [station0]" when that
            // section's type was read, and "nothing to carry from" when no section before it had a
            // readable type.
            const std::string from = r.kind != StationKind::General
                                         ? " (an analog station's default)"
                                     : lastKnown.empty() ? " (nothing to carry from)"
                                                         : ", carried from " + lastKnown;
            Add(s->line, Severity::warning,
                section + " has " + missing + ": it configures in " +
                    std::to_string(r.inputLength) + " / out " + std::to_string(r.outputLength) +
                    " bytes" + from);
        }
        // Carried and default lengths go through the range check as well, so a length out of range
        // is reported again at a section that takes it over.
        CheckLength(s, section, "inputLength", read.input, r.inputLength);
        CheckLength(s, section, "outputLength", read.output, r.outputLength);
    }

    // A section the loader configures: its station number, a station configured twice,
    // and the station as the report lists it. `configuredBy` holds the section that
    // configured each station so far.
    void AddConfiguredStation(const ListedSection& read, const ScannedSection* s,
                              const std::string& name, const std::string& section,
                              std::map<int, std::string>& configuredBy) {
        const tarsa::config::StationListRecord& r = read.record;
        const int line = LineOf(s, "stationNum");
        // Tests the low byte and not the number as written: 272 has low byte 16 and is refused,
        // with the low byte in the message. 20 is its own low byte, so the message leaves that
        // part out.
        if (r.station > 15) {
            Add(line, Severity::error,
                section + ": stationNum " + std::to_string(read.stationNumber) +
                    (read.stationNumber != r.station
                         ? " (low byte " + std::to_string(r.station) + ")"
                         : std::string()) +
                    " is not a station of the bus (0 to 15): not configured");
            return;
        }
        // A number above 255 can still hit a station: 259 - 256 = 3, so stationNum 259 configures
        // station 3.
        if (read.stationNumber != r.station)
            Add(line, Severity::warning,
                section + ": stationNum " + std::to_string(read.stationNumber) +
                    " configures station " + std::to_string(r.station) +
                    " (the loader takes its low byte)");
        // emplace keeps the first section, so a third one for the same station names the first as
        // well. The warning does not stop the listing: report_.stations gets one entry per
        // configured section, in section order, and may hold a station twice.
        if (const auto [at, inserted] = configuredBy.emplace(r.station, section); !inserted)
            Add(s->line, Severity::warning,
                section + " configures station " + std::to_string(r.station) + " again (after " +
                    at->second + "): the later setup stands");
        ListedStation station;
        station.station = r.station;
        station.type = r.kind == StationKind::General ? StationType::general : StationType::analog;
        station.type_name = Key(s, "stationType")->value;
        station.input_length = r.inputLength;
        station.output_length = r.outputLength;
        station.baud_code = r.baudCode;
        station.section = name;
        station.line = s->line;
        report_.stations.push_back(std::move(station));
    }

    void CheckStations() {
        const ScannedSection* total = Section("TotalStations");
        std::map<int, std::string> configuredBy;  // station -> section that configured it
        std::string lastKnown;                    // the section the lengths carry from
        // Index i of `sections` is what the loader read for [station<i>], wherever that section
        // stands in the file. The order matters, because lengths carry from one index to the next.
        for (uint32_t i = 0; i < contents_.sectionCount; ++i) {
            const ListedSection& read = contents_.sections[i];
            const std::string name = "station" + std::to_string(i);
            const std::string section = SectionText(name);
            const ScannedSection* s = Section(name);
            // Leaves `lastKnown` as it was: with [station2] missing, a length that [station3]
            // lacks is said to be carried from [station1].
            if (s == nullptr) {
                Add(LineOf(total, "TotalNumbers"), Severity::error,
                    section + " is missing: TotalNumbers is " + std::to_string(contents_.total));
                continue;
            }
            if (!CheckStationKeys(read, s, section)) continue;
            CheckStationLengths(read, s, section, lastKnown);
            // Set after the length check, which needs the section before this one, and ahead of
            // the `configured` test, because a skipped section with a readable type passes its
            // lengths on too.
            lastKnown = section;
            if (read.configured) AddConfiguredStation(read, s, name, section, configuredBy);
        }
    }

    const StationListContents& contents_;
    const ScannedFile& file_;
    StationListReport& report_;
};

// Used by both the check without a card and the real load, so the two describe a list in the same
// words. `given` is the path the caller named; contents.path is the one the loader read, and the
// scan must use that.
StationListReport Report(const std::filesystem::path& given, const StationListContents& contents) {
    StationListReport report;
    report.readable = contents.read;
    // Nothing was read, so there is nothing to scan: the report carries this one error and leaves
    // its path and count at their defaults.
    if (!contents.read) {
        const std::string problem = PathProblem(given.string());
        report.findings.push_back(
            {0, Severity::error,
             (problem.empty() ? given.string() + " cannot be read" : problem) +
                 ": the loader configures nothing"});
        return report;
    }
    report.path = contents.path;
    report.total_stations = contents.total;
    if (report.path != given)
        report.findings.push_back({0, Severity::note,
                                   PathProblem(given.string()) + "; the loader reads " +
                                       report.path.string() +
                                       " (the path without its last character)"});
    // Kept apart because the scan must run before the Checker, while its findings are appended
    // after the Checker's.
    std::vector<Finding> scanFindings;
    const ScannedFile file = Scan(contents.path, scanFindings);
    Checker(contents, file, report).Run();
    report.findings.insert(report.findings.end(), scanFindings.begin(), scanFindings.end());
    std::stable_sort(report.findings.begin(), report.findings.end(),
                     [](const Finding& a, const Finding& b) { return a.line < b.line; });
    return report;
}

}  // namespace

// A file that cannot be read is not thrown as a failure: the report comes back with `readable`
// false and the reason as its finding.
StationListReport check_station_list(const std::filesystem::path& path) {
    // The reader needs a record for its line buffer only: this one touches no card.
    auto scratch = std::make_unique<tarsa::CardState>();
    StationListContents contents;
    tarsa::config::ReadStationList(*scratch, path.c_str(), contents);
    return Report(path, contents);
}

// Loads the list into the card first and reports from what that load read. Errors in single
// stations do not make it fail: as long as the loader returns TARSA_OK they are findings in the
// returned report.
StationListReport LoadStationList(const Card::Operation& op, tarsa::CardState& card,
                                  const std::filesystem::path& path) {
    StationListContents contents;
    const int16_t result = tarsa::config::LoadExtConfig(card, path.c_str(), &contents);
    if (result == TARSA_OK) return Report(path, contents);
    // A file the loader cannot read: why, in the system's words ("No such file or
    // directory").
    std::string problem = contents.read ? std::string() : PathProblem(path.string());
    // Empty when the list was read and the load failed for another reason, or when the path shows
    // no problem now. The message then names the path alone, and `result` says what went wrong.
    if (problem.empty()) problem = path.string();
    // No return follows, so Fail must not come back to here.
    op.Fail(result, problem);
}

}  // namespace tarsa300
