// The recording's buffer, its file and the tap of a card's session.
#include "board/AccessRecording.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Tarsa300Version.h"
#include "platform/Platform.h"

namespace tarsa::board {

using recording::Entry;
using recording::EntryKind;

namespace {

// A buffer below this holds nothing useful; a smaller cap is taken as this one.
constexpr uint64_t kMinBytes = 64 * sizeof(Entry);

bool WriteAll(int fd, const void* data, size_t bytes) {
    const auto* at = static_cast<const uint8_t*>(data);
    while (bytes > 0) {
        const ssize_t done = ::write(fd, at, bytes);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        at += done;
        bytes -= static_cast<size_t>(done);
    }
    return true;
}

void Say(const char* format, const char* path, const char* detail = "") {
    char text[700];
    std::snprintf(text, sizeof text, format, path, detail);
    char line[768];
    std::snprintf(line, sizeof line, "tarsa300: %s; not recording\n", text);
    platform::DebugPrint(line);
}

void SayFull(const char* path, size_t bytes) {
    char line[768];
    std::snprintf(line, sizeof line,
                  "tarsa300: the recording %s is full (%zu bytes, TARSA300_RECORD_MAX); it stops "
                  "here\n",
                  path, bytes);
    platform::DebugPrint(line);
}

}  // namespace

AccessRecording* AccessRecording::Start(const char* path, uint64_t maxBytes, uint32_t flags,
                                        char* error, size_t errorSize) {
    auto fail = [&](AccessRecording* recording, const char* format, const char* detail) {
        if (error != nullptr && errorSize > 0)
            std::snprintf(error, errorSize, format, path, detail);
        else
            Say(format, path, detail);
        delete recording;
        return nullptr;
    };
    auto* recording = new (std::nothrow) AccessRecording;
    if (recording == nullptr) return fail(nullptr, "no memory to record %s%s", "");
    std::snprintf(recording->path_, sizeof recording->path_, "%s", path);
    if (maxBytes < kMinBytes) maxBytes = kMinBytes;
    // Pages are only taken as the recording fills them.
    recording->capacity_ = static_cast<size_t>(maxBytes / sizeof(Entry));
    recording->buffer_ = static_cast<Entry*>(std::malloc(recording->capacity_ * sizeof(Entry)));
    if (recording->buffer_ == nullptr)
        return fail(recording, "no memory to record %s%s", " (TARSA300_RECORD_MAX)");
    recording->fd_ = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (recording->fd_ < 0) return fail(recording, "cannot write %s: %s", std::strerror(errno));
    recording::FileHeader header{};
    std::memcpy(header.magic, recording::kMagic, sizeof header.magic);
    header.version = recording::kFormatVersion;
    header.entryBytes = sizeof(Entry);
    header.flags = flags;
    std::snprintf(header.writer, sizeof header.writer, "tarsa300 %d.%d.%d", TARSA300_VERSION_MAJOR,
                  TARSA300_VERSION_MINOR, TARSA300_VERSION_PATCH);
    recording->writeFailed_ = !WriteAll(recording->fd_, &header, sizeof header);
    recording->startNs_ = platform::MonotonicNs();
    return recording;
}

AccessRecording::~AccessRecording() {
    if (fd_ >= 0) ::close(fd_);
    std::free(buffer_);
}

Entry* AccessRecording::Claim(uint32_t count) {
    if (full_ || finished_) return nullptr;
    // Two entries stay free: for the Full marker and for the End marker.
    if (count_ + count + 2 > capacity_) {
        full_ = true;
        Entry& marker = buffer_[count_++];
        marker = Entry{};
        marker.kind = EntryKind::Full;
        SayFull(path_, capacity_ * sizeof(Entry));
        return nullptr;
    }
    Entry* claimed = buffer_ + count_;
    count_ += count;
    return claimed;
}

uint16_t AccessRecording::OpenSession(const recording::CardRecord& card) {
    const uint64_t now = platform::MonotonicNs() - startNs_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (sessions_ == kNoSession) return kNoSession;
    Entry* e = Claim(2);
    if (e == nullptr) return kNoSession;
    const uint16_t session = sessions_++;
    e[0] = Entry{now, session, EntryKind::Open, 0, 0, 0};
    std::memcpy(&e[1], &card, sizeof card);
    return session;
}

void AccessRecording::Add(uint16_t session, EntryKind kind, uint64_t timeNs, uint8_t width,
                          uint16_t offset, uint16_t value) {
    // A divergence may belong to no session (an open the recording lacks).
    if (session == kNoSession && kind != EntryKind::Divergence) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (Entry* e = Claim(1)) *e = Entry{timeNs, session, kind, width, offset, value};
}

// Names are the library's own string literals: a name is known by its address, or, from
// another translation unit, by its text.
uint16_t AccessRecording::NameNumber(const char* name) {
    for (uint16_t i = 0; i < nameCount_; ++i)
        if (names_[i] == name || std::strcmp(names_[i], name) == 0) return i;
    const size_t length = std::strlen(name);
    if (nameCount_ >= recording::kMaxNames || length == 0 || length > recording::kMaxNameBytes)
        return recording::kNoName;
    const uint32_t chunks = recording::PayloadEntries(static_cast<uint32_t>(length));
    Entry* e = Claim(1 + chunks);
    if (e == nullptr) return recording::kNoName;
    const uint16_t number = nameCount_++;
    names_[number] = name;
    e[0] = Entry{0, 0, EntryKind::Name, 0, number, static_cast<uint16_t>(length)};
    std::memset(&e[1], 0, chunks * sizeof(Entry));
    std::memcpy(&e[1], name, length);
    return number;
}

void AccessRecording::AddOperation(uint16_t session, uint64_t timeNs, const char* name) {
    if (session == kNoSession || name == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const uint16_t number = NameNumber(name);
    if (number == recording::kNoName) return;
    if (Entry* e = Claim(1)) *e = Entry{timeNs, session, EntryKind::Operation, 0, 0, number};
}

void AccessRecording::Write() {
    std::lock_guard<std::mutex> file(fileMutex_);
    size_t end = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        end = count_;
    }
    // Entries below `end` are complete and never change again.
    if (end > written_ && fd_ >= 0 && !writeFailed_) {
        if (!WriteAll(fd_, buffer_ + written_, (end - written_) * sizeof(Entry))) {
            writeFailed_ = true;
            Say("cannot write %s: %s", path_, std::strerror(errno));
        }
    }
    written_ = end;
}

void AccessRecording::Finish() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        // The end marker has its place: Claim keeps it free.
        buffer_[count_++] = Entry{0, 0, EntryKind::End, 0, 0, 0};
        finished_ = true;
    }
    Write();
    std::lock_guard<std::mutex> file(fileMutex_);
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// ---- A session ----

bool LocateInWindows(const WindowBases& bases, uintptr_t address, uint8_t width, bool& ehmi,
                     uint16_t& offset) {
    for (const bool second : {false, true}) {
        const uintptr_t base = second ? bases.ehmi : bases.device;
        if (base == 0 || address < base || address - base + width > layout::kWindowSize) continue;
        ehmi = second;
        offset = static_cast<uint16_t>(address - base);
        return true;
    }
    return false;
}

RecordingTap::RecordingTap(AccessRecording& recording, uint16_t session, const WindowBases& bases,
                           AccessObserver* inner, const OperationInProgress& operation)
    : recording_(recording),
      session_(session),
      bases_(bases),
      inner_(inner),
      operation_(operation),
      marked_(operation.count - 1),
      openNs_(platform::MonotonicNs()) {}

uint64_t RecordingTap::Now() const {
    return platform::MonotonicNs() - openNs_;
}

void RecordingTap::Add(uintptr_t address, bool write, uint8_t width, uint16_t value) {
    if (closed_) return;
    bool ehmi = false;
    uint16_t offset = 0;
    if (!LocateInWindows(bases_, address, width, ehmi, offset)) return;
    const EntryKind kind = ehmi ? (write ? EntryKind::EhmiWrite : EntryKind::EhmiRead)
                                : (write ? EntryKind::DeviceWrite : EntryKind::DeviceRead);
    const uint64_t now = Now();
    if (operation_.count != marked_) {
        marked_ = operation_.count;
        recording_.AddOperation(session_, now, operation_.name);
    }
    recording_.Add(session_, kind, now, width, offset, value);
}

uint16_t RecordingTap::Read(uintptr_t address, uint8_t width) {
    const uint16_t value = inner_ != nullptr ? inner_->Read(address, width)
                           : width == 1      ? BareLoad8(address)
                                             : BareLoad16(address);
    Add(address, false, width, value);
    return value;
}

void RecordingTap::Write(uintptr_t address, uint8_t width, uint16_t value) {
    if (inner_ != nullptr)
        inner_->Write(address, width, value);
    else if (width == 1)
        BareStore8(address, static_cast<uint8_t>(value));
    else
        BareStore16(address, value);
    Add(address, true, width, value);
}

// The operation that closes the card is marked, though it makes no access.
void RecordingTap::Close() {
    if (closed_) return;
    closed_ = true;
    const uint64_t now = Now();
    if (operation_.count != marked_) recording_.AddOperation(session_, now, operation_.name);
    recording_.Add(session_, EntryKind::Close, now);
}

}  // namespace tarsa::board
