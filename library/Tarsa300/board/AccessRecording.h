// Recording what a card answered: every access to its windows and every operation of a
// card's session, with its time, into a buffer that the calling thread writes to the
// file only when the card closes, when the recording stops and at exit, never while an
// operation runs (card/Recording.h has the file's format).
#pragma once

#include <cstdint>
#include <mutex>

#include "Recording.h"
#include "board/DeviceMemory.h"
#include "board/WindowBases.h"

namespace tarsa::board {

// Sessions are numbered in a 16-bit field.
constexpr uint16_t kNoSession = 0xFFFF;

// The buffer and the file of one recording: the process's (TARSA300_RECORD, shared by
// every card it opens, from any thread) or one tarsa300::Card's (Card::record).
class AccessRecording {
  public:
    // Creates `path` and allocates the buffer, `maxBytes` long; null when either fails,
    // with the reason in `error` when given, else on a debug line. `flags` go into the
    // file's header.
    static AccessRecording* Start(const char* path, uint64_t maxBytes, uint32_t flags = 0,
                                  char* error = nullptr, size_t errorSize = 0);
    ~AccessRecording();
    AccessRecording(const AccessRecording&) = delete;
    AccessRecording& operator=(const AccessRecording&) = delete;

    // A new session of `card`; kNoSession once the recording is full.
    uint16_t OpenSession(const recording::CardRecord& card);
    // One entry of `session`; nothing once the recording is full or finished.
    void Add(uint16_t session, recording::EntryKind kind, uint64_t timeNs, uint8_t width = 0,
             uint16_t offset = 0, uint16_t value = 0);
    void AddOperation(uint16_t session, uint64_t timeNs, const char* name);
    // Writes to the file what was added since the last write (the calling thread).
    void Write();
    // Writes the rest and the end marker and closes the file; nothing is added afterwards.
    // Idempotent.
    void Finish();

    // The platform's clock when the recording began: sessions open at times after it.
    uint64_t startNs() const { return startNs_; }
    const char* path() const { return path_; }
    // The recordings of tarsa300::Card objects still open, for the exit (CardSession.cpp).
    AccessRecording* nextOwn = nullptr;

  private:
    AccessRecording() = default;
    // `count` free entries under the lock, else null (and the recording full from now on).
    recording::Entry* Claim(uint32_t count);
    uint16_t NameNumber(const char* name);

    std::mutex mutex_;      // the buffer and the names
    std::mutex fileMutex_;  // the file; never held by an access
    recording::Entry* buffer_ = nullptr;
    size_t capacity_ = 0;  // entries, the last two kept for the Full and End markers
    size_t count_ = 0;
    size_t written_ = 0;
    bool full_ = false;
    bool finished_ = false;
    uint16_t sessions_ = 0;
    const char* names_[recording::kMaxNames] = {};
    uint16_t nameCount_ = 0;
    int fd_ = -1;
    bool writeFailed_ = false;
    uint64_t startNs_ = 0;
    char path_[512] = {};
};

// One card's session in a recording: sits in front of the card's observer, passes every
// access on (or makes it, when there is none) and adds it to the recording, after the
// marker of the operation it belongs to when that is one it has not marked yet (the
// operation in progress when the session begins is its first).
class RecordingTap final : public AccessObserver {
  public:
    RecordingTap(AccessRecording& recording, uint16_t session, const WindowBases& bases,
                 AccessObserver* inner, const OperationInProgress& operation);
    uint16_t Read(uintptr_t address, uint8_t width) override;
    void Write(uintptr_t address, uint8_t width, uint16_t value) override;
    // The session's Close entry; afterwards the tap passes accesses on and adds nothing.
    void Close();

    AccessObserver* inner() const { return inner_; }
    AccessRecording& recording() const { return recording_; }

  private:
    void Add(uintptr_t address, bool write, uint8_t width, uint16_t value);
    uint64_t Now() const;

    AccessRecording& recording_;
    uint16_t session_;
    const WindowBases& bases_;
    AccessObserver* inner_;
    const OperationInProgress& operation_;
    uint32_t marked_;  // the count of the last operation marked
    uint64_t openNs_;
    bool closed_ = false;
};

// The card's window an address lies in: false when neither (`ehmi` and `offset` then
// unset).
bool LocateInWindows(const WindowBases& bases, uintptr_t address, uint8_t width, bool& ehmi,
                     uint16_t& offset);

}  // namespace tarsa::board
