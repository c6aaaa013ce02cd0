// The file of a recording of the card's windows (TARSA300_RECORD, Card::record) and of a
// replay's report: what the library writes and reads back, and what tarsa-sim replays,
// converts to VCD and draws. A 32-byte header, then 16-byte entries in the order the
// accesses happened (each card's in the order of the thread that used it), so that the
// library writes its buffer as it is and a reader can check every entry before it uses
// one. Little-endian, fixed-width fields: a 32-bit and a 64-bit build read each other's.
//
//   Open        a card's session begins; it is the next session number. One payload
//               entry follows: the card (CardRecord).
//   Name        the name of an operation, number `offset`, `value` bytes long; its text
//               follows in ceil(value / 16) payload entries.
//   Operation   a C export or an operation of tarsa300::Card begins: name `value`.
//   DeviceRead, DeviceWrite, EhmiRead, EhmiWrite
//               one access: `width` bytes (1 or 2) at window `offset`, read or written
//               `value`.
//   Close       the card's session ends (the card was closed).
//   Full        the recording stops here: its buffer was full.
//   Divergence  (a replay's report) the replay diverged here: `offset` the reason,
//               `value` the recorded session, `timeNs` the index of the recorded access
//               expected (the session's access count when the recording had no more).
//   End         the file is complete; nothing follows.
// `timeNs` is the monotonic clock in ns since the session's Open for everything of a
// session, and since the recording began for Open itself.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "WindowLayout.h"

namespace tarsa::recording {

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the file is written as it is in memory");

constexpr char kMagic[8] = {'T', 'A', 'R', 'S', 'A', 'R', 'E', 'C'};
constexpr uint16_t kFormatVersion = 1;

// Header flags.
constexpr uint32_t kReplayReport = 1u << 0;  // the program's side of a replay

struct FileHeader {
    char magic[8];
    uint16_t version;     // kFormatVersion of the writer
    uint16_t entryBytes;  // sizeof(Entry)
    uint32_t flags;
    char writer[16];  // "tarsa300 1.2.0", NUL-padded
};
static_assert(sizeof(FileHeader) == 32);

enum class EntryKind : uint8_t {
    None = 0,
    Open = 1,
    Name = 2,
    Operation = 3,
    DeviceRead = 4,
    DeviceWrite = 5,
    EhmiRead = 6,
    EhmiWrite = 7,
    Close = 8,
    Full = 9,
    Divergence = 10,
    End = 11,
};

struct Entry {
    uint64_t timeNs;
    uint16_t session;
    EntryKind kind;
    uint8_t width;
    uint16_t offset;
    uint16_t value;
};
static_assert(sizeof(Entry) == 16);
static_assert(offsetof(Entry, session) == 8 && offsetof(Entry, kind) == 10 &&
              offsetof(Entry, offset) == 12 && offsetof(Entry, value) == 14);

// How the open chose the card.
enum class Choice : uint8_t { ByIndex = 0, ByLocation = 1 };

// CardRecord flags.
constexpr uint8_t kFromOpen = 1u << 0;       // the session begins at the card's open (else at
                                             // Card::record, part way: it cannot be replayed)
constexpr uint8_t kHasEhmiWindow = 1u << 1;  // the card offers a second window (eHMI BAR)

// The payload of Open: the card of the session.
struct CardRecord {
    uint32_t location;  // PackPciLocation: domain 16, bus 8, device 5, function 3 bits
    // The device id discovery found it by: one of the card's own (PciIds.h), a stand-in's
    // (TARSA300_PCI_IDS), or 0 for a window the program mapped itself.
    uint16_t deviceId;
    Choice choice;
    uint8_t flags;
    uint32_t index;     // ByIndex: which card, in the order the open looks at them
    uint32_t reserved;  // 0
};
static_assert(sizeof(CardRecord) == sizeof(Entry));

constexpr uint32_t kMaxNameBytes = 255;
constexpr uint32_t kMaxNames = 1024;
constexpr uint16_t kNoName = 0xFFFF;

constexpr bool IsAccess(EntryKind kind) {
    return kind == EntryKind::DeviceRead || kind == EntryKind::DeviceWrite ||
           kind == EntryKind::EhmiRead || kind == EntryKind::EhmiWrite;
}
constexpr bool IsRead(EntryKind kind) {
    return kind == EntryKind::DeviceRead || kind == EntryKind::EhmiRead;
}
constexpr bool IsEhmi(EntryKind kind) {
    return kind == EntryKind::EhmiRead || kind == EntryKind::EhmiWrite;
}
constexpr uint32_t PayloadEntries(uint32_t bytes) {
    return (bytes + sizeof(Entry) - 1) / sizeof(Entry);
}

// Why a replay diverged (Divergence's `offset`).
enum class Divergence : uint16_t {
    OtherAccess = 1,    // an access of another kind, window, offset, width or value
    MoreAccesses = 2,   // an access after the recording's last one
    FewerAccesses = 3,  // the card closed, or the program ended, before the recording's last
    EarlyRead = 4,      // a read before the card's recorded answer time
    LeftWait = 5,       // a wait left before the card's recorded answer
    NoSuchOpen = 6,     // an open of a card the recording has no further session of
    NotOpened = 7,      // the recording opens a card that the program never opened
};

inline const char* DivergenceText(Divergence reason) {
    switch (reason) {
        case Divergence::OtherAccess:
            return "another access than the recorded one";
        case Divergence::MoreAccesses:
            return "an access after the last recorded one";
        case Divergence::FewerAccesses:
            return "fewer accesses than recorded";
        case Divergence::EarlyRead:
            return "a read before the card's recorded answer time";
        case Divergence::LeftWait:
            return "a wait left before the card's recorded answer";
        case Divergence::NoSuchOpen:
            return "an open of a card the recording has no session of";
        case Divergence::NotOpened:
            return "a card of the recording that the program never opened";
    }
    return "an unknown divergence";
}

// ---- Offsets a replay lets the program access otherwise ----

struct OffsetRange {
    uint32_t begin;  // [begin, end) of the DeviceWindow
    uint32_t end;
};

// "256-511,0x500+8,8194": ranges with both ends, a start and a length, or one offset, in
// decimal or 0x hex, inside the window. False with a message in `error`.
inline bool ParseOffsetRanges(const char* text, std::vector<OffsetRange>& ranges,
                              std::string& error) {
    auto number = [](const char*& at, uint32_t& value) {
        const int base = at[0] == '0' && (at[1] == 'x' || at[1] == 'X') ? 16 : 10;
        if (base == 16) at += 2;
        const char* start = at;
        uint64_t v = 0;
        for (; *at != '\0'; ++at) {
            int digit = -1;
            if (*at >= '0' && *at <= '9') digit = *at - '0';
            if (base == 16 && *at >= 'a' && *at <= 'f') digit = *at - 'a' + 10;
            if (base == 16 && *at >= 'A' && *at <= 'F') digit = *at - 'A' + 10;
            if (digit < 0) break;
            v = v * base + static_cast<uint64_t>(digit);
            if (v > layout::kWindowSize) return false;
        }
        value = static_cast<uint32_t>(v);
        return at != start;
    };
    const char* at = text;
    while (*at != '\0') {
        uint32_t begin = 0, last = 0;
        const char* item = at;
        bool ok = number(at, begin);
        last = begin;
        if (ok && *at == '-') {
            ++at;
            ok = number(at, last) && last >= begin;
        } else if (ok && *at == '+') {
            ++at;
            uint32_t length = 0;
            ok = number(at, length) && length > 0;
            last = begin + length - 1;
        }
        ok = ok && last < layout::kWindowSize && (*at == ',' || *at == '\0');
        if (!ok) {
            const char* end = item;
            while (*end != '\0' && *end != ',') ++end;
            error = "not a range of window offsets (0..16383): \"" + std::string(item, end) +
                    "\" (FIRST-LAST, FIRST+COUNT or one offset)";
            return false;
        }
        ranges.push_back({begin, last + 1});
        if (*at == ',' && *++at == '\0') {
            error = "not a range of window offsets (0..16383) after the last comma";
            return false;
        }
    }
    return true;
}

// ---- Reading a file ----

struct Access {
    uint64_t timeNs;  // since the session's open
    EntryKind kind;
    uint8_t width;
    uint16_t offset;
    uint16_t value;
    uint16_t operation;  // name of the operation in progress; kNoName before any
};

struct OperationMark {
    uint64_t timeNs;
    uint16_t name;
    uint32_t firstAccess;  // index of the session's first access after it
};

struct Session {
    CardRecord card{};
    uint64_t openNs = 0;  // since the recording began
    bool closed = false;
    uint64_t closeNs = 0;
    std::vector<Access> accesses;
    std::vector<OperationMark> operations;
};

struct DivergenceRecord {
    bool present = false;
    uint16_t session = 0;  // the program's
    Divergence reason{};
    uint16_t recordedSession = 0;
    uint64_t recordedAccess = 0;
};

struct Contents {
    FileHeader header{};
    std::vector<std::string> names;
    std::vector<Session> sessions;
    bool full = false;  // stopped at its size cap
    DivergenceRecord divergence;

    const char* Name(uint16_t index) const {
        return index < names.size() ? names[index].c_str() : "";
    }
};

inline std::string PciName(uint32_t location) {
    char name[32];
    std::snprintf(name, sizeof name, "%04x:%02x:%02x.%x", location >> 16, (location >> 8) & 0xFF,
                  (location >> 3) & 0x1F, location & 7);
    return name;
}

// Reads a whole file from memory. False, with a message in `error` and `contents` in no
// defined state, when it is not a complete and consistent recording of this format (or an
// older one): another file, one cut short, one written by a newer format, or any entry
// that breaks the rules above. The card's device id is not judged here: a discovery may
// have found the card by a stand-in id (TARSA300_PCI_IDS), and tarsa-sim replay checks
// the one it serves.
inline bool Parse(const uint8_t* data, size_t size, Contents& contents, std::string& error) {
    char text[160];
    auto fail = [&](const char* what, size_t entry) {
        std::snprintf(text, sizeof text, "%s (entry %zu)", what, entry);
        error = text;
        return false;
    };
    contents = Contents{};
    if (size < sizeof(FileHeader) || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
        error = "not a Tarsa300 recording";
        return false;
    }
    std::memcpy(&contents.header, data, sizeof(FileHeader));
    const FileHeader& header = contents.header;
    if (header.version == 0 || header.version > kFormatVersion) {
        std::snprintf(text, sizeof text,
                      "a recording of format %u, newer than this program's (%u): use a newer "
                      "tarsa300",
                      unsigned{header.version}, unsigned{kFormatVersion});
        error = text;
        return false;
    }
    if (header.entryBytes != sizeof(Entry)) {
        error = "entries of another size than this format's";
        return false;
    }
    if ((size - sizeof(FileHeader)) % sizeof(Entry) != 0) {
        error = "cut short: the file ends inside an entry";
        return false;
    }
    const size_t count = (size - sizeof(FileHeader)) / sizeof(Entry);
    const uint8_t* entries = data + sizeof(FileHeader);
    auto entryAt = [&](size_t i) {
        Entry e;
        std::memcpy(&e, entries + i * sizeof(Entry), sizeof e);
        return e;
    };
    std::vector<uint16_t> operation;  // per session: the operation in progress
    std::vector<uint64_t> lastTime;   // per session
    bool ended = false;
    for (size_t i = 0; i < count; ++i) {
        const Entry e = entryAt(i);
        if (ended) return fail("entries after the end", i);
        if (e.kind == EntryKind::End) {
            ended = true;
            continue;
        }
        if (e.kind == EntryKind::Full) {
            contents.full = true;
            continue;
        }
        if (e.kind == EntryKind::Name) {
            if (e.offset != contents.names.size()) return fail("a name out of order", i);
            if (contents.names.size() >= kMaxNames) return fail("too many names", i);
            if (e.value == 0 || e.value > kMaxNameBytes) return fail("a name of a bad length", i);
            const uint32_t chunks = PayloadEntries(e.value);
            if (count - i - 1 < chunks) return fail("cut short inside a name", i);
            std::string name(reinterpret_cast<const char*>(entries + (i + 1) * sizeof(Entry)),
                             e.value);
            for (char c : name)
                if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E)
                    return fail("a name with a character that is not printable", i);
            contents.names.push_back(std::move(name));
            i += chunks;
            continue;
        }
        if (e.kind == EntryKind::Open) {
            if (e.session != contents.sessions.size()) return fail("a session out of order", i);
            if (i + 1 >= count) return fail("cut short inside an open", i);
            Session session;
            std::memcpy(&session.card, entries + (i + 1) * sizeof(Entry), sizeof(CardRecord));
            if (session.card.choice != Choice::ByIndex && session.card.choice != Choice::ByLocation)
                return fail("an open of an unknown kind", i);
            session.openNs = e.timeNs;
            contents.sessions.push_back(std::move(session));
            operation.push_back(kNoName);
            lastTime.push_back(0);
            ++i;
            continue;
        }
        if (e.kind == EntryKind::Divergence) {
            // A divergence at an open that found no session, or at the end, belongs to none.
            if (e.session != 0xFFFF && e.session >= contents.sessions.size())
                return fail("a divergence of no session", i);
            if (contents.divergence.present) return fail("a second divergence", i);
            if (e.offset < 1 || e.offset > static_cast<uint16_t>(Divergence::NotOpened))
                return fail("a divergence of an unknown reason", i);
            contents.divergence = {true, e.session, static_cast<Divergence>(e.offset), e.value,
                                   e.timeNs};
            continue;
        }
        const bool access = IsAccess(e.kind);
        if (!access && e.kind != EntryKind::Operation && e.kind != EntryKind::Close)
            return fail("an entry of an unknown kind", i);
        if (e.session >= contents.sessions.size()) return fail("an entry of no session", i);
        Session& session = contents.sessions[e.session];
        if (session.closed) return fail("an entry of a closed session", i);
        if (e.timeNs < lastTime[e.session]) return fail("a time that goes backwards", i);
        lastTime[e.session] = e.timeNs;
        if (e.kind == EntryKind::Close) {
            session.closed = true;
            session.closeNs = e.timeNs;
        } else if (e.kind == EntryKind::Operation) {
            if (e.value >= contents.names.size()) return fail("an operation of no name", i);
            operation[e.session] = e.value;
            session.operations.push_back(
                {e.timeNs, e.value, static_cast<uint32_t>(session.accesses.size())});
        } else {
            if (e.width != 1 && e.width != 2) return fail("an access of a bad width", i);
            if (uint32_t{e.offset} + e.width > layout::kWindowSize)
                return fail("an access outside the window", i);
            if (e.width == 1 && e.value > 0xFF) return fail("a byte access of a word's value", i);
            session.accesses.push_back(
                {e.timeNs, e.kind, e.width, e.offset, e.value, operation[e.session]});
        }
    }
    if (!ended) {
        error = "cut short: the recording has no end (the program that wrote it did not finish)";
        return false;
    }
    const DivergenceRecord& d = contents.divergence;
    if (d.present && (contents.header.flags & kReplayReport) == 0) {
        error = "a divergence in a file that is no replay's report";
        return false;
    }
    return true;
}

// Reads the file at `path` into `contents`; false with a message. Only a regular file
// is opened and read: a device or a FIFO could block or never end (looked at before
// the open, and again on the file opened, which the path may no longer name).
inline bool ReadFile(const char* path, Contents& contents, std::string& error) {
    struct stat status {};
    if (::stat(path, &status) != 0) {
        error = std::string("cannot open ") + path + ": " + std::strerror(errno);
        return false;
    }
    const int fd = S_ISREG(status.st_mode) ? ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (fd >= 0) ::close(fd);
        error = std::string(path) + " is not a regular file";
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[65536];
    ssize_t got = 0;
    while ((got = ::read(fd, chunk, sizeof chunk)) > 0 || (got < 0 && errno == EINTR))
        if (got > 0) bytes.insert(bytes.end(), chunk, chunk + got);
    ::close(fd);
    if (got < 0) {
        error = std::string("cannot read ") + path + ": " + std::strerror(errno);
        return false;
    }
    if (!Parse(bytes.data(), bytes.size(), contents, error)) {
        error = std::string(path) + ": " + error;
        return false;
    }
    return true;
}

// "write window byte 0xF0 at 0x0502", "read eHMI word 0x0001 at 0x2000": what an
// access is, for messages. A read that was never answered (the program's, at a
// divergence) goes without a value.
inline std::string DescribeAccess(const Access& a, bool withValue = true) {
    char text[96];
    const char* what = IsRead(a.kind) ? "read" : "write";
    const char* window = IsEhmi(a.kind) ? "eHMI" : "window";
    const char* width = a.width == 1 ? "byte" : "word";
    if (withValue || !IsRead(a.kind))
        std::snprintf(text, sizeof text, "%s %s %s 0x%0*X at 0x%04X", what, window, width,
                      a.width == 1 ? 2 : 4, unsigned{a.value}, unsigned{a.offset});
    else
        std::snprintf(text, sizeof text, "%s %s %s at 0x%04X", what, window, width,
                      unsigned{a.offset});
    return text;
}

}  // namespace tarsa::recording
