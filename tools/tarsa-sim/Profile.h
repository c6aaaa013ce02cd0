// A profile: the bench that tarsa-sim serves, read from a small commented JSON file.
// It says which stations answer and what they do; Validate-then-build: a file either
// gives a whole Profile or one message naming the key and the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "PciIds.h"

namespace tarsa::simtool {

// How one input word of a station behaves over the card's run time t (ms).
struct InputWord {
    enum class Kind { Fixed, Counter, Ramp, Echo };
    Kind kind = Kind::Fixed;
    uint16_t value = 0;         // Fixed: the value; Counter: the start value
    uint16_t step = 1;          // Counter: added every `periodMs`
    uint32_t periodMs = 1;      // Counter: ms per step; Ramp: ms from `from` to `to`
    uint16_t from = 0, to = 0;  // Ramp: rises from `from` to `to`, then starts again
    uint16_t output = 0;        // Echo: the station's output word copied here

    uint16_t At(uint64_t t, const uint8_t* stationArea) const;
};

struct BlockAnswerProfile {
    enum class Kind { Ack, Stale, Never, Error };
    Kind kind = Kind::Ack;
    uint8_t errorCode = 0;
    uint32_t delayMs = 0;
};

struct CommitAnswerProfile {
    enum class Kind { Accept, Never, Error };
    Kind kind = Kind::Accept;
    uint8_t errorCode = 0;
    uint32_t delayMs = 0;
};

struct DownloadProfile {
    bool refuse = false;
    std::vector<uint16_t> modules;  // the module-list answer
    uint32_t busyMs = 0;            // station flag busy after a download start
    bool flagNeverClears = false;
    BlockAnswerProfile block;
    CommitAnswerProfile commit;
};

struct MailboxProfile {
    bool neverAnswers = false;         // no request gets an answer
    uint32_t answerDelayMs = 0;        // each answer this late
    bool commitNeverFinishes = false;  // the commit status never reads 0
};

struct StationProfile {
    enum class Kind { Digital, Analog };
    uint32_t number = 0;
    Kind kind = Kind::Digital;
    std::vector<InputWord> inputs;  // word k at index k
    std::optional<uint32_t> stopsAnsweringAfterMs;
    // Back on the bus at this time of the card's run (after stopsAnsweringAfterMs), as a
    // station that was powered off and on again: it answers, but sends no input data
    // until the host sets it up afresh (an enable written to its control byte).
    std::optional<uint32_t> answersAgainAfterMs;
    DownloadProfile download;
    std::optional<MailboxProfile> mailbox;  // analog stations only
};

struct Bus301Profile {
    std::vector<uint16_t> modules;          // module ID registers, in order
    std::optional<uint16_t> reportedCount;  // module count register, when it disagrees
};

struct EhmiProfile {
    std::optional<uint32_t> readyDelayMs;
    bool neverReady = false;
};

struct Profile {
    std::string description;
    uint32_t deviceId = pci::kDeviceIds[0];
    std::optional<uint32_t> readyDelayMs;  // none: ready from power-on
    bool neverReady = false;
    std::vector<StationProfile> stations;  // ascending station numbers
    std::optional<Bus301Profile> bus301;
    std::optional<EhmiProfile> ehmi;
};

struct ProfileError {
    std::string message;  // "stations[1].inputs[0].every_ms: must be ..."
};

// Parses the text of a profile (comments allowed).
std::variant<Profile, ProfileError> ParseProfile(const std::string& text);
// Reads and parses a file; messages start with the file's name.
std::variant<Profile, ProfileError> LoadProfile(const std::string& path);
// The bench without a profile: a card ready from power-on, every station a digital
// station with its input words 0.
Profile DefaultProfile();

}  // namespace tarsa::simtool
