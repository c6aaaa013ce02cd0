// The part of a station's firmware that takes a parameter download: it holds the
// station flag while it gets ready, may refuse, acknowledges each block offered with
// the block's sequence number, accepts the download once the host ends it, and
// answers a module-list request. Every answer can be late, wrong or absent.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "SharedBytes.h"

namespace tarsa::sim {

// How the station answers one block offered (block-ready bit raised).
struct BlockAnswer {
    enum class Kind : uint8_t {
        Ack,            // response bit 1 and the block's sequence number
        StaleSequence,  // response bit 1, but the previous block's sequence number
        Never,          // no answer at all
        Error,          // error flag with `errorCode` in place of the acknowledgement
    };
    Kind kind = Kind::Ack;
    uint32_t delayMs = 0;
    uint8_t errorCode = 0;
};

// How the station answers the end of a download whose last block it saw.
struct CommitAnswer {
    enum class Kind : uint8_t { Accept, Never, Error };
    Kind kind = Kind::Accept;
    uint32_t delayMs = 0;
    uint8_t errorCode = 0;
};

// One block as the station saw it when the host raised the block-ready bit: the
// sequence number offered and the `blockLength` bytes of the block area.
struct ReceivedBlock {
    uint8_t sequence;
    std::vector<uint8_t> bytes;
};

class DownloadFirmware {
  public:
    void Attach(uint8_t* area, const uint64_t* clock) {
        area_ = SharedBytes(area);
        clock_ = clock;
    }
    void Reset();

    // ---- Knobs ----
    // After a download start (command byte 2) the station flag reads `busyFlag` for
    // `flagBusyReads` reads of byte 255, or for `flagBusyMs` ms, or for ever.
    uint8_t busyFlag = 0x01;
    uint32_t flagBusyReads = 0;
    uint32_t flagBusyMs = 0;
    bool flagNeverClears = false;
    bool refuse = false;                   // download status 2 after a download start
    std::deque<BlockAnswer> blockAnswers;  // one per block offered, then defaultBlock
    BlockAnswer defaultBlock{};
    std::deque<CommitAnswer> commitAnswers;  // one per download ended, then defaultCommit
    CommitAnswer defaultCommit{};
    // Reply to a module-list request: the length byte and the codes (big-endian).
    uint8_t moduleListLength = 2;
    std::vector<uint16_t> moduleCodes;

    // ---- Observations ----
    std::vector<ReceivedBlock> blocks;  // parameter blocks, in the order offered
    int downloadStarts = 0;             // command byte 2 written
    int listRequests = 0;
    int downloadsEnded = 0;  // handshake back to 0xFF after the last block

    // ---- Station side ----
    bool FlagBusy() const;
    void HostWrote(uint32_t byte, uint8_t value);
    void HostWillRead(uint32_t byte);
    void Step();  // applies answers that are due

  private:
    struct Pending {
        bool active = false;
        uint64_t dueMs = 0;
    };
    uint64_t Now() const { return clock_ ? *clock_ : 0; }
    void BlockOffered();
    void ApplyBlockAnswer();
    void ApplyCommitAnswer();
    void WriteModuleList();

    SharedBytes area_;
    const uint64_t* clock_ = nullptr;
    bool busy_ = false;
    uint32_t busyReadsLeft_ = 0;
    uint64_t busyUntilMs_ = 0;
    bool open_ = false;
    bool lastSeen_ = false;
    uint8_t control_ = 0;
    Pending blockPending_;
    BlockAnswer blockAnswer_{};
    uint8_t offeredSequence_ = 0;
    bool offeredList_ = false;
    Pending commitPending_;
    CommitAnswer commitAnswer_{};
};

}  // namespace tarsa::sim
