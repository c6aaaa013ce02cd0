// Replaying a recording (TARSA300_REPLAY): a card that the program opens is the
// recording's card. Every access goes to the replay, which answers reads with the
// recorded values, in order, while the program's accesses match the recording, on the
// recording's timing of the card's side: an answer that came 20 ms after the host's
// access in the recording comes 20 ms after the program's access here, however often
// the program looks. The first access that differs ends the replay with a report (or,
// asked to continue, hands the card to the card the library mapped: the model that
// tarsa-sim runs).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "Recording.h"
#include "board/AccessRecording.h"
#include "board/DeviceMemory.h"
#include "board/WindowBases.h"

namespace tarsa::board {

// What a replay is given besides the recording (TARSA300_REPLAY_*).
struct ReplayOptions {
    // A divergence hands every card to the card the open mapped, instead of ending the
    // program.
    bool continueOnDivergence = false;
    // A read may come this much earlier than the recording's, counted from the access
    // before it.
    uint64_t slackNs = 1000000;
    // DeviceWindow offsets the program may access otherwise than the recording: accesses
    // there are neither matched nor counted, and reads there give what was last written.
    std::vector<recording::OffsetRange> ignored;
    // Where the program's side goes as a report (a recording of its own); empty: nowhere,
    // and a divergence is told on the debug output.
    std::string report;
    uint64_t reportMaxBytes = uint64_t{256} << 20;
};

// The exit status of a program whose replay diverged.
constexpr int kDivergenceExitStatus = 3;

class ReplayTap;

// The recording and what the replay of the whole process has done with it.
class AccessReplay {
  public:
    // Null, with a debug line, when the file cannot be read or replayed.
    static AccessReplay* Load(const char* path, ReplayOptions options);
    ~AccessReplay();
    AccessReplay(const AccessReplay&) = delete;
    AccessReplay& operator=(const AccessReplay&) = delete;

    // The recorded session that the program's open of `card` stands for (the next one
    // not taken of the same choice); null when there is none (a divergence that ends the
    // replay). `number` receives its session number.
    const recording::Session* TakeSession(const recording::CardRecord& card, uint16_t& number);

    const ReplayOptions& options() const { return options_; }
    const char* path() const { return path_.c_str(); }
    // A divergence happened and the cards were handed over.
    bool handedOver() const { return handedOver_; }

    // The program's side of the replay (null without a report).
    AccessRecording* programLog() const { return programLog_; }

    void Attach(ReplayTap* tap);
    void Detach(ReplayTap* tap);
    // At exit: the sessions still open that have accesses left, the recorded sessions that
    // the program never opened, and the report.
    void Finish();

    // Reports the divergence (the first one only), then ends the program with
    // kDivergenceExitStatus, or hands the cards over.
    // `recordedNumber`: the recorded session, when no tap has one.
    void Diverge(recording::Divergence reason, const ReplayTap* tap,
                 const recording::Access* expected, uint64_t expectedIndex,
                 const recording::Access* actual, const char* operation,
                 uint16_t recordedNumber = kNoSession);

  private:
    AccessReplay() = default;

    std::string path_;
    ReplayOptions options_;
    recording::Contents contents_;
    std::vector<bool> taken_;
    std::mutex mutex_;
    bool diverged_ = false;
    bool handedOver_ = false;
    bool finished_ = false;
    AccessRecording* programLog_ = nullptr;
    std::vector<ReplayTap*> taps_;
};

// One card's session in the replay.
class ReplayTap final : public AccessObserver {
  public:
    // `inner`: the observer the card had. A card the open did not map has its window
    // bases in this tap's images (deviceImage, ehmiImage); a mapped one (the card a
    // hand-over goes to) gets every write as well.
    ReplayTap(AccessReplay& replay, const recording::Session& recorded, uint16_t recordedNumber,
              uint16_t programSession, WindowBases& bases, AccessObserver* inner,
              const OperationInProgress& operation);
    ~ReplayTap() override;

    uint16_t Read(uintptr_t address, uint8_t width) override;
    void Write(uintptr_t address, uint8_t width, uint16_t value) override;

    // The card closes: a divergence when the recording has accesses left. Idempotent.
    void Close();
    // The recorded card offers an eHMI window: where this tap keeps its image.
    uintptr_t ehmiImage() const;
    uintptr_t deviceImage() const;

    AccessObserver* inner() const { return inner_; }
    const recording::Session& recorded() const { return recorded_; }
    uint16_t recordedNumber() const { return recordedNumber_; }
    uint16_t programSession() const { return programSession_; }
    uint64_t programAccesses() const { return programAccesses_; }
    uint64_t Now() const;

  private:
    struct Place {
        bool ehmi;
        uint16_t offset;
        uint8_t width;
    };
    bool Ignored(const Place& place) const;
    const recording::Access& Expected(size_t index) const;
    bool SamePlace(const recording::Access& a, const Place& place, bool read) const;
    uint16_t Image(const Place& place) const;
    void SetImage(const Place& place, uint16_t value);
    void Consume(size_t index);
    uint16_t PollAnswer(uint64_t now);
    // Ends the wait in progress; false after a divergence.
    bool EndPoll(const recording::Access& actual);
    uint16_t PassOn(uintptr_t address, uint8_t width);
    // The program's access into its side of the report, after the marker of its
    // operation when that is a new one.
    void Log(const Place& place, bool write, uint16_t value, uint64_t now);
    void Diverge(recording::Divergence reason, size_t expectedIndex,
                 const recording::Access& actual);

    AccessReplay& replay_;
    const recording::Session& recorded_;
    uint16_t recordedNumber_;
    uint16_t programSession_;
    WindowBases& bases_;
    AccessObserver* inner_;
    const OperationInProgress& operation_;
    uint32_t logged_;  // the count of the last operation in the report
    uint64_t openNs_;
    bool closed_ = false;

    std::vector<uint32_t> expected_;  // the recorded accesses to match, ignored ones left out
    size_t next_ = 0;                 // in expected_
    uint64_t programAccesses_ = 0;
    uint64_t lastProgramNs_ = 0;  // the program's last matched access, since the open
    // A wait: recorded reads [pollFirst_, pollEnd_) of one place, read by the program
    // since pollProgramStartNs_ (the recorded run's since pollRecordedStartNs_).
    bool inPoll_ = false;
    size_t pollFirst_ = 0, pollEnd_ = 0, pollAt_ = 0;
    uint64_t pollProgramStartNs_ = 0, pollRecordedStartNs_ = 0;
    uint16_t pollAnswer_ = 0;

    // What the program sees of each window (the window's memory itself when the card is
    // not mapped), and what the recording had seen so far.
    uint8_t* image_[2] = {};
    uint8_t* recordedImage_[2] = {};
    uint8_t* recordedKnown_[2] = {};
};

}  // namespace tarsa::board
