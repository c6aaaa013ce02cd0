// The mailbox firmware of an analog station. On the rising send bit (bit 0 of the
// control byte) it takes the request at 496 onward: a write request stores its data in
// the station's 12-bit mailbox address space, a read request fetches from it; then it
// answers at 240 onward with the request's toggle, the address bytes, the data and a
// checksum byte whose bit 7 says the answer is complete. A write of 1 to 720 starts the
// station's commit, whose status at 721 reads non-zero for a while and then 0.
//
// A request that fails its checksum, or is neither a write nor a read, gets no answer.
// Every answer can be late, wrong or absent (knobs below).
//
// In real time the model sees the window only through the changes the runner finds;
// when a whole exchange's fall and rise of the send bit land between two looks, it
// sees the request bytes change while the send bit stays high, and takes the new
// request at its next step (once: the same bytes seen again are not taken twice).
#pragma once

#include <array>
#include <cstdint>
#include <deque>

#include "SharedBytes.h"
#include "WindowLayout.h"

namespace tarsa::sim {

// How the station answers one request it has taken.
struct MailboxAnswer {
    enum class Kind : uint8_t {
        Answer,          // the proper answer
        Never,           // no answer at all
        WrongChecksum,   // complete, but the checksum is off by one
        Incomplete,      // the right checksum, bit 7 missing
        PreviousToggle,  // complete and valid, but carrying the other toggle
        OtherCount,      // well formed, but announcing `count` data bytes
    };
    Kind kind = Kind::Answer;
    // The answer appears once the host has polled the response header this many times
    // without it (the virtual clock only: reads are not seen in real time) ...
    uint32_t afterPolls = 0;
    // ... and no earlier than this many ms after the request.
    uint32_t delayMs = 0;
    // OtherCount: the data count announced, 1..8; 0 = one more than asked (7 for 8).
    uint8_t count = 0;
};

class MailboxFirmware {
  public:
    static constexpr uint32_t kMemorySize = layout::mailbox::kAddressSpaceSize;

    void Attach(uint8_t* area, const uint64_t* clock) {
        area_ = SharedBytes(area);
        clock_ = clock;
    }
    void Reset();

    // ---- Knobs ----
    bool fitted = false;                // the station is an analog station with this firmware
    std::deque<MailboxAnswer> answers;  // one per request taken, then defaultAnswer
    MailboxAnswer defaultAnswer{};
    // After a commit request, this many status reads see `busyStatus`, then 0 ...
    uint32_t commitBusyReads = 0;
    bool commitNeverFinishes = false;  // ... or every one does
    uint8_t busyStatus = 1;

    // ---- The station's mailbox address space (readable and writable by tests/tools) ----
    std::array<uint8_t, kMemorySize> memory{};
    // The 8 bytes of a channel record: 512 + 16 * channel in bank 0, 608 + 16 * channel
    // in any other bank.
    std::array<uint8_t, layout::mailbox::kChannelRecordSize> ChannelRecord(int32_t channel,
                                                                           uint8_t bank) const;
    static uint16_t ChannelRecordAddress(int32_t channel, uint8_t bank);

    // ---- Observations ----
    int requestsTaken = 0;     // valid requests, each answered (or not) per the knobs
    int requestsRejected = 0;  // bad checksum or kind: no answer
    int commitsStarted = 0;
    int statusReads = 0;  // read requests that covered the commit status
    bool Committing() const { return committing_; }

    // ---- Station side ----
    void HostWrote(uint32_t byte, uint8_t value);
    void HostWillRead(uint32_t byte);
    void Step();  // the card's clock moved

  private:
    using Frame = std::array<uint8_t, 3 + layout::mailbox::kMaxData + 1>;
    uint64_t Now() const { return clock_ ? *clock_ : 0; }
    // Reads the request bytes out of the window; false when they do not hold a frame.
    bool ReadRequest(Frame& frame, uint32_t& length) const;
    void TakeRequest(bool onlyIfNew);
    void Execute(const Frame& request, uint32_t count);
    uint8_t StatusRead();
    bool AnswerDue() const;
    void Publish();

    SharedBytes area_;
    const uint64_t* clock_ = nullptr;
    uint8_t control_ = 0;
    bool requestChangedWhileHigh_ = false;
    Frame lastTaken_{};
    uint32_t lastTakenLength_ = 0;

    bool committing_ = false;
    uint32_t commitReadsLeft_ = 0;

    bool pending_ = false;
    MailboxAnswer answer_{};
    Frame answerRequest_{};                                        // the request being answered
    std::array<uint8_t, layout::mailbox::kMaxData> answerData_{};  // from 'address' on
    uint64_t requestMs_ = 0;
    uint32_t pollsSeen_ = 0;
};

}  // namespace tarsa::sim
