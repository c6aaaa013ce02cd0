#include "Profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <set>

namespace tarsa::simtool {

using nlohmann::json;

uint16_t InputWord::At(uint64_t t, const uint8_t* stationArea) const {
    switch (kind) {
        case Kind::Fixed:
            return value;
        case Kind::Counter:
            return static_cast<uint16_t>(value + step * (t / periodMs));
        case Kind::Ramp: {
            const uint64_t phase = t % periodMs;
            const int64_t span = int64_t{to} - int64_t{from};
            return static_cast<uint16_t>(from + span * static_cast<int64_t>(phase) /
                                                    static_cast<int64_t>(periodMs));
        }
        case Kind::Echo: {
            const uint32_t at = 256 + 2u * output;  // the station's output word
            return static_cast<uint16_t>(stationArea[at] | (stationArea[at + 1] << 8));
        }
    }
    return 0;
}

namespace {

constexpr uint32_t kStationCount = 16;
constexpr uint32_t kInputWords = 120;   // the 240 input bytes of a station
constexpr uint32_t kOutputWords = 120;  // the 240 output bytes
constexpr uint32_t kMaxMs = 24u * 3600u * 1000u;

struct Invalid {
    std::string message;
};

// A bad value as a message shows it: its JSON text, cut to a few dozen characters.
constexpr size_t kQuotedChars = 40;

// A device id as a profile writes it: "0x1535", with the quotes.
std::string DeviceIdText(uint32_t id) {
    char text[16];
    std::snprintf(text, sizeof text, "\"0x%04x\"", id);
    return text;
}

std::string Quote(const json& j) {
    std::string text = j.dump(-1, ' ', false, json::error_handler_t::replace);
    if (text.size() <= kQuotedChars) return text;
    size_t cut = kQuotedChars;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;  // UTF-8
    return text.substr(0, cut) + "...";
}

[[noreturn]] void Fail(const std::string& path, const std::string& reason) {
    throw Invalid{path + ": " + reason};
}

std::string Join(std::initializer_list<const char*> names) {
    std::string out;
    for (const char* n : names) out += (out.empty() ? "" : ", ") + std::string(n);
    return out;
}

// An object with no keys but `allowed`.
const json& Object(const json& j, const std::string& path,
                   std::initializer_list<const char*> allowed) {
    if (!j.is_object()) Fail(path, "must be an object");
    for (const auto& item : j.items()) {
        const std::string& key = item.key();  // a name a lambda can take (clang 14)
        if (std::find_if(allowed.begin(), allowed.end(), [&](const char* a) { return key == a; }) ==
            allowed.end())
            Fail(path.empty() ? key : path + "." + key,
                 "unknown key (known here: " + Join(allowed) + ")");
    }
    return j;
}

std::string Key(const std::string& path, const char* key) {
    return path.empty() ? key : path + "." + key;
}

// An unsigned number given as a JSON integer or as a "0x..." or decimal string.
uint32_t Unsigned(const json& j, const std::string& path, uint32_t min, uint32_t max) {
    auto reason = [&] {
        return "must be an integer from " + std::to_string(min) + " to " + std::to_string(max);
    };
    uint64_t value = 0;
    if (j.is_number_unsigned()) {
        value = j.get<uint64_t>();
    } else if (j.is_number_integer()) {
        Fail(path, reason() + ", not " + Quote(j));
    } else if (j.is_string()) {
        const std::string text = j.get<std::string>();
        size_t used = 0;
        try {
            value = std::stoull(text, &used, 0);
        } catch (...) {
            used = 0;
        }
        if (used == 0 || used != text.size() || text[0] == '-')
            Fail(path, reason() + " (or a \"0x...\" string), not " + Quote(j));
    } else {
        Fail(path, reason() + ", not " + Quote(j));
    }
    if (value < min || value > max) Fail(path, reason() + ", not " + Quote(j));
    return static_cast<uint32_t>(value);
}

uint32_t UnsignedOr(const json& obj, const char* key, const std::string& path, uint32_t min,
                    uint32_t max, uint32_t fallback) {
    return obj.contains(key) ? Unsigned(obj.at(key), Key(path, key), min, max) : fallback;
}

bool Bool(const json& obj, const char* key, const std::string& path) {
    if (!obj.contains(key)) return false;
    if (!obj.at(key).is_boolean()) Fail(Key(path, key), "must be true or false");
    return obj.at(key).get<bool>();
}

const json& Array(const json& j, const std::string& path, size_t maxSize) {
    if (!j.is_array()) Fail(path, "must be an array");
    if (j.size() > maxSize)
        Fail(path, "has " + std::to_string(j.size()) + " entries, at most " +
                       std::to_string(maxSize) + " allowed");
    return j;
}

std::string Choice(const json& j, const std::string& path,
                   std::initializer_list<const char*> choices) {
    if (j.is_string()) {
        const std::string text = j.get<std::string>();
        for (const char* c : choices)
            if (text == c) return text;
    }
    Fail(path, "must be one of " + Join(choices) + ", not " + Quote(j));
}

InputWord ParseInputWord(const json& j, const std::string& path) {
    InputWord w;
    if (!j.is_object()) {
        w.value = static_cast<uint16_t>(Unsigned(j, path, 0, 0xFFFF));
        return w;
    }
    if (!j.contains("kind")) Fail(path, "an input word object needs \"kind\"");
    const std::string kind =
        Choice(j.at("kind"), Key(path, "kind"), {"fixed", "counter", "ramp", "echo"});
    if (kind == "fixed") {
        Object(j, path, {"kind", "value"});
        w.value = static_cast<uint16_t>(UnsignedOr(j, "value", path, 0, 0xFFFF, 0));
    } else if (kind == "counter") {
        Object(j, path, {"kind", "start", "step", "every_ms"});
        w.kind = InputWord::Kind::Counter;
        w.value = static_cast<uint16_t>(UnsignedOr(j, "start", path, 0, 0xFFFF, 0));
        w.step = static_cast<uint16_t>(UnsignedOr(j, "step", path, 1, 0xFFFF, 1));
        w.periodMs = UnsignedOr(j, "every_ms", path, 1, kMaxMs, 100);
    } else if (kind == "ramp") {
        Object(j, path, {"kind", "from", "to", "period_ms"});
        w.kind = InputWord::Kind::Ramp;
        w.from = static_cast<uint16_t>(UnsignedOr(j, "from", path, 0, 0xFFFF, 0));
        w.to = static_cast<uint16_t>(UnsignedOr(j, "to", path, 0, 0xFFFF, 0x7FFF));
        w.periodMs = UnsignedOr(j, "period_ms", path, 1, kMaxMs, 10000);
    } else {
        Object(j, path, {"kind", "output"});
        w.kind = InputWord::Kind::Echo;
        w.output = static_cast<uint16_t>(UnsignedOr(j, "output", path, 0, kOutputWords - 1, 0));
    }
    return w;
}

// "ack", "stale", "never" or {"error": 11..27}, for a block answer.
BlockAnswerProfile ParseBlockAnswer(const json& j, const std::string& path) {
    BlockAnswerProfile a;
    if (j.is_object()) {
        Object(j, path, {"error"});
        if (!j.contains("error"))
            Fail(path, "must be \"ack\", \"stale\", \"never\" or {\"error\": N}");
        a.kind = BlockAnswerProfile::Kind::Error;
        a.errorCode = static_cast<uint8_t>(Unsigned(j.at("error"), Key(path, "error"), 1, 255));
        return a;
    }
    const std::string kind = Choice(j, path, {"ack", "stale", "never"});
    a.kind = kind == "ack"     ? BlockAnswerProfile::Kind::Ack
             : kind == "stale" ? BlockAnswerProfile::Kind::Stale
                               : BlockAnswerProfile::Kind::Never;
    return a;
}

CommitAnswerProfile ParseCommitAnswer(const json& j, const std::string& path) {
    CommitAnswerProfile a;
    if (j.is_object()) {
        Object(j, path, {"error"});
        if (!j.contains("error")) Fail(path, "must be \"accept\", \"never\" or {\"error\": N}");
        a.kind = CommitAnswerProfile::Kind::Error;
        a.errorCode = static_cast<uint8_t>(Unsigned(j.at("error"), Key(path, "error"), 1, 255));
        return a;
    }
    a.kind = Choice(j, path, {"accept", "never"}) == "accept" ? CommitAnswerProfile::Kind::Accept
                                                              : CommitAnswerProfile::Kind::Never;
    return a;
}

DownloadProfile ParseDownload(const json& j, const std::string& path) {
    Object(j, path,
           {"refuse", "modules", "busy_ms", "flag_never_clears", "block", "block_delay_ms",
            "commit", "commit_delay_ms"});
    DownloadProfile d;
    d.refuse = Bool(j, "refuse", path);
    if (j.contains("modules")) {
        const json& list = Array(j.at("modules"), Key(path, "modules"), 15);
        for (size_t i = 0; i < list.size(); ++i)
            d.modules.push_back(static_cast<uint16_t>(Unsigned(
                list[i], Key(path, "modules") + "[" + std::to_string(i) + "]", 0, 0xFFFF)));
    }
    d.busyMs = UnsignedOr(j, "busy_ms", path, 0, kMaxMs, 0);
    d.flagNeverClears = Bool(j, "flag_never_clears", path);
    if (j.contains("block")) d.block = ParseBlockAnswer(j.at("block"), Key(path, "block"));
    d.block.delayMs = UnsignedOr(j, "block_delay_ms", path, 0, kMaxMs, 0);
    if (j.contains("commit")) d.commit = ParseCommitAnswer(j.at("commit"), Key(path, "commit"));
    d.commit.delayMs = UnsignedOr(j, "commit_delay_ms", path, 0, kMaxMs, 0);
    return d;
}

StationProfile ParseStation(const json& j, const std::string& path) {
    Object(j, path,
           {"station", "kind", "inputs", "stops_answering_after_ms", "answers_again_after_ms",
            "download", "mailbox"});
    StationProfile s;
    if (!j.contains("station")) Fail(path, "needs \"station\" (0 to 15)");
    s.number = Unsigned(j.at("station"), Key(path, "station"), 0, kStationCount - 1);
    if (j.contains("kind"))
        s.kind = Choice(j.at("kind"), Key(path, "kind"), {"digital", "analog"}) == "analog"
                     ? StationProfile::Kind::Analog
                     : StationProfile::Kind::Digital;
    if (j.contains("inputs")) {
        const json& list = Array(j.at("inputs"), Key(path, "inputs"), kInputWords);
        for (size_t i = 0; i < list.size(); ++i)
            s.inputs.push_back(
                ParseInputWord(list[i], Key(path, "inputs") + "[" + std::to_string(i) + "]"));
    }
    if (j.contains("stops_answering_after_ms"))
        s.stopsAnsweringAfterMs = Unsigned(j.at("stops_answering_after_ms"),
                                           Key(path, "stops_answering_after_ms"), 0, kMaxMs);
    if (j.contains("answers_again_after_ms")) {
        const std::string where = Key(path, "answers_again_after_ms");
        if (!s.stopsAnsweringAfterMs) Fail(where, "needs \"stops_answering_after_ms\" before it");
        s.answersAgainAfterMs =
            Unsigned(j.at("answers_again_after_ms"), where, *s.stopsAnsweringAfterMs + 1, kMaxMs);
    }
    if (j.contains("download")) s.download = ParseDownload(j.at("download"), Key(path, "download"));
    if (j.contains("mailbox")) {
        const std::string where = Key(path, "mailbox");
        if (s.kind != StationProfile::Kind::Analog)
            Fail(where, "only an analog station (\"kind\": \"analog\") has a mailbox");
        const json& box = Object(j.at("mailbox"), where,
                                 {"never_answers", "answer_delay_ms", "commit_never_finishes"});
        MailboxProfile m;
        m.neverAnswers = Bool(box, "never_answers", where);
        m.answerDelayMs = UnsignedOr(box, "answer_delay_ms", where, 0, kMaxMs, 0);
        m.commitNeverFinishes = Bool(box, "commit_never_finishes", where);
        s.mailbox = m;
    }
    return s;
}

Profile Parse(const json& root) {
    Profile p;
    Object(
        root, "",
        {"description", "device", "ready_delay_ms", "never_ready", "stations", "bus301", "ehmi"});
    if (root.contains("description")) {
        if (!root.at("description").is_string()) Fail("description", "must be a string");
        p.description = root.at("description").get<std::string>();
    }
    if (root.contains("device")) {
        p.deviceId = Unsigned(root.at("device"), "device", 0, 0xFFFF);
        const auto& ids = pci::kDeviceIds;
        if (std::find(ids.begin(), ids.end(), p.deviceId) == ids.end())
            Fail("device", "must be " + DeviceIdText(ids[0]) + " or " + DeviceIdText(ids[1]) +
                               ", not " + Quote(root.at("device")));
    }
    if (root.contains("ready_delay_ms"))
        p.readyDelayMs = Unsigned(root.at("ready_delay_ms"), "ready_delay_ms", 0, kMaxMs);
    p.neverReady = Bool(root, "never_ready", "");
    if (p.neverReady && p.readyDelayMs)
        Fail("never_ready", "a never-ready card has no \"ready_delay_ms\"");
    if (root.contains("stations")) {
        const json& list = Array(root.at("stations"), "stations", kStationCount);
        for (size_t i = 0; i < list.size(); ++i) {
            const std::string path = "stations[" + std::to_string(i) + "]";
            StationProfile s = ParseStation(list[i], path);
            for (const StationProfile& other : p.stations)
                if (other.number == s.number)
                    Fail(path + ".station",
                         "station " + std::to_string(s.number) + " is listed twice");
            p.stations.push_back(std::move(s));
        }
        std::sort(
            p.stations.begin(), p.stations.end(),
            [](const StationProfile& a, const StationProfile& b) { return a.number < b.number; });
    }
    if (root.contains("bus301")) {
        const json& j = Object(root.at("bus301"), "bus301", {"modules", "reported_count"});
        Bus301Profile b;
        if (j.contains("modules")) {
            const json& list = Array(j.at("modules"), "bus301.modules", 64);
            for (size_t i = 0; i < list.size(); ++i)
                b.modules.push_back(static_cast<uint16_t>(
                    Unsigned(list[i], "bus301.modules[" + std::to_string(i) + "]", 0, 0xFFFF)));
        }
        if (j.contains("reported_count"))
            b.reportedCount = static_cast<uint16_t>(
                Unsigned(j.at("reported_count"), "bus301.reported_count", 0, 0xFFFF));
        // The window is either station areas or word registers, never both.
        if (!p.stations.empty())
            Fail("bus301",
                 "a card that runs the second-generation bus has no first-generation "
                 "\"stations\"");
        p.bus301 = b;
    }
    if (root.contains("ehmi")) {
        const json& j = Object(root.at("ehmi"), "ehmi", {"ready_delay_ms", "never_ready"});
        EhmiProfile e;
        if (j.contains("ready_delay_ms"))
            e.readyDelayMs = Unsigned(j.at("ready_delay_ms"), "ehmi.ready_delay_ms", 0, kMaxMs);
        e.neverReady = Bool(j, "never_ready", "ehmi");
        if (e.neverReady && e.readyDelayMs)
            Fail("ehmi.never_ready", "a never-ready window has no \"ready_delay_ms\"");
        p.ehmi = e;
    }
    return p;
}

// What a profile can need, and more: 16 stations of 120 moving input words each, with
// comments, stay far below it.
constexpr size_t kMaxProfileBytes = 1 << 20;
// The deepest a profile's values nest: the root, "stations", a station, its
// "download", a block answer.
constexpr size_t kMaxNesting = 8;

// A first pass over the text that builds nothing: the syntax, how deep values nest
// and keys given twice, each refused with the place it is at. The document is then
// built only from text that passed, so neither its parse, nor its destruction, nor a
// message that quotes a value of it ever goes deep.
class ShapeCheck : public nlohmann::json_sax<json> {
  public:
    bool null() override { return Element(); }
    bool boolean(bool) override { return Element(); }
    bool number_integer(number_integer_t) override { return Element(); }
    bool number_unsigned(number_unsigned_t) override { return Element(); }
    bool number_float(number_float_t, const string_t&) override { return Element(); }
    bool string(string_t&) override { return Element(); }
    bool binary(binary_t&) override { return Element(); }
    bool start_object(std::size_t) override { return Open(false); }
    bool start_array(std::size_t) override { return Open(true); }
    bool end_object() override { return Close(); }
    bool end_array() override { return Close(); }
    bool key(string_t& key) override {
        Frame& object = frames_.back();
        object.key = key;
        if (object.keys.insert(key).second) return true;
        return Refuse(Path() + ": given twice in one object");
    }
    bool parse_error(std::size_t, const std::string&,
                     const nlohmann::detail::exception& e) override {
        std::string what = e.what();
        // "[json.exception.parse_error.101] parse error at line 3, column 5: ..."
        if (const size_t end = what.find("] ");
            what.rfind("[json.", 0) == 0 && end != std::string::npos)
            what.erase(0, end + 2);
        return Refuse("not valid JSON: " + what);
    }

    const std::string& message() const { return message_; }

  private:
    struct Frame {
        bool array = false;
        size_t index = 0;  // arrays: the element being read
        std::string key;   // objects: the key being read
        std::set<std::string> keys;
    };

    bool Element() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    bool Open(bool array) {
        if (frames_.size() == kMaxNesting)
            return Refuse(Path() + ": nested deeper than " + std::to_string(kMaxNesting) +
                          " levels, deeper than any profile");
        frames_.emplace_back();
        frames_.back().array = array;
        return true;
    }
    bool Close() {
        frames_.pop_back();
        return Element();
    }
    bool Refuse(std::string message) {
        message_ = std::move(message);
        return false;
    }
    // Where the parse is, as the messages of the checks after it name places.
    std::string Path() const {
        std::string path;
        for (const Frame& f : frames_) {
            if (f.array)
                path += "[" + std::to_string(f.index) + "]";
            else if (!f.key.empty() || !path.empty())
                path += (path.empty() ? "" : ".") + f.key;
        }
        return path;
    }

    std::vector<Frame> frames_;
    std::string message_;
};

}  // namespace

std::variant<Profile, ProfileError> ParseProfile(const std::string& text) {
    if (text.size() > kMaxProfileBytes)
        return ProfileError{"has more than " + std::to_string(kMaxProfileBytes) +
                            " bytes, more than any profile can need"};
    ShapeCheck shape;
    if (!json::sax_parse(text, &shape, json::input_format_t::json, /*strict=*/true,
                         /*ignore_comments=*/true))
        return ProfileError{shape.message()};
    try {
        return Parse(json::parse(text, nullptr, true, /*ignore_comments=*/true));
    } catch (const Invalid& e) {
        return ProfileError{e.message};
    }
}

std::variant<Profile, ProfileError> LoadProfile(const std::string& path) {
    auto fail = [&](const std::string& why) { return ProfileError{path + ": " + why}; };
    // Only a regular file, opened without waiting (a FIFO's open waits for a writer,
    // /dev/zero never ends), and read to one byte past the cap.
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return fail("cannot be read");
    if (!S_ISREG(info.st_mode)) return fail("is not a regular file");
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return fail("cannot be read");
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return fail("is not a regular file");
    }
    std::string text(kMaxProfileBytes + 1, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    text.resize(got);
    auto result = ParseProfile(text);
    if (auto* error = std::get_if<ProfileError>(&result))
        error->message = path + ": " + error->message;
    return result;
}

Profile DefaultProfile() {
    Profile p;
    p.description = "every station a digital station, input words 0";
    for (uint32_t s = 0; s < kStationCount; ++s) {
        StationProfile station;
        station.number = s;
        p.stations.push_back(station);
    }
    return p;
}

}  // namespace tarsa::simtool
