// The replay: the recording's sessions as the program's opens take them, the matching
// of each access, the waits on the recorded timing and the divergence.
#include "board/AccessReplay.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "platform/Platform.h"

namespace tarsa::board {

using recording::Access;
using recording::Divergence;
using recording::EntryKind;

namespace {

void Say(const std::string& line) {
    platform::DebugPrint(("tarsa300: " + line + "\n").c_str());
}

std::string Ms(uint64_t ns) {
    char text[32];
    std::snprintf(text, sizeof text, "+%.3f ms", static_cast<double>(ns) / 1e6);
    return text;
}

EntryKind KindOf(bool ehmi, bool write) {
    return ehmi ? (write ? EntryKind::EhmiWrite : EntryKind::EhmiRead)
                : (write ? EntryKind::DeviceWrite : EntryKind::DeviceRead);
}

}  // namespace

// ---- The replay of the process ----

AccessReplay* AccessReplay::Load(const char* path, ReplayOptions options) {
    auto* replay = new (std::nothrow) AccessReplay;
    if (replay == nullptr) return nullptr;
    std::string error;
    if (!recording::ReadFile(path, replay->contents_, error)) {
        Say("cannot replay " + error);
        delete replay;
        return nullptr;
    }
    bool fromOpen = false;
    for (const recording::Session& s : replay->contents_.sessions)
        fromOpen = fromOpen || (s.card.flags & recording::kFromOpen) != 0;
    if (!fromOpen) {
        Say(std::string("cannot replay ") + path +
            ": it holds no card's session from its open (Card::record records from where it is "
            "called)");
        delete replay;
        return nullptr;
    }
    replay->path_ = path;
    replay->options_ = std::move(options);
    replay->taken_.assign(replay->contents_.sessions.size(), false);
    if (!replay->options_.report.empty()) {
        replay->programLog_ =
            AccessRecording::Start(replay->options_.report.c_str(), replay->options_.reportMaxBytes,
                                   recording::kReplayReport);
        if (replay->programLog_ == nullptr) {
            delete replay;
            return nullptr;
        }
    }
    return replay;
}

AccessReplay::~AccessReplay() {
    delete programLog_;
}

const recording::Session* AccessReplay::TakeSession(const recording::CardRecord& card,
                                                    uint16_t& number) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto& sessions = contents_.sessions;
    auto take = [&](auto matches) -> const recording::Session* {
        for (size_t i = 0; i < sessions.size(); ++i) {
            if (taken_[i] || (sessions[i].card.flags & recording::kFromOpen) == 0 ||
                !matches(sessions[i].card))
                continue;
            taken_[i] = true;
            number = static_cast<uint16_t>(i);
            return &sessions[i];
        }
        return nullptr;
    };
    if (card.choice == recording::Choice::ByLocation)
        return take([&](const recording::CardRecord& r) { return r.location == card.location; });
    if (const recording::Session* s = take([&](const recording::CardRecord& r) {
            return r.choice == recording::Choice::ByIndex && r.index == card.index;
        }))
        return s;
    // A recording made by address, replayed by a program that opens the first card.
    return take([](const recording::CardRecord&) { return true; });
}

void AccessReplay::Attach(ReplayTap* tap) {
    std::lock_guard<std::mutex> lock(mutex_);
    taps_.push_back(tap);
}

void AccessReplay::Detach(ReplayTap* tap) {
    std::lock_guard<std::mutex> lock(mutex_);
    taps_.erase(std::remove(taps_.begin(), taps_.end(), tap), taps_.end());
}

void AccessReplay::Finish() {
    std::vector<ReplayTap*> open;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (finished_) return;
        finished_ = true;
        open = taps_;
    }
    for (ReplayTap* tap : open) tap->Close();
    for (size_t i = 0; i < contents_.sessions.size(); ++i) {
        bool untouched = false;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            untouched =
                !taken_[i] && (contents_.sessions[i].card.flags & recording::kFromOpen) != 0;
        }
        if (!untouched) continue;
        const recording::Session& s = contents_.sessions[i];
        Diverge(Divergence::NotOpened, nullptr, s.accesses.empty() ? nullptr : &s.accesses[0], 0,
                nullptr, nullptr, static_cast<uint16_t>(i));
        break;
    }
    if (programLog_ != nullptr) programLog_->Finish();
}

void AccessReplay::Diverge(Divergence reason, const ReplayTap* tap, const Access* expected,
                           uint64_t expectedIndex, const Access* actual, const char* operation,
                           uint16_t recordedNumber) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (diverged_) return;
        diverged_ = true;
    }
    const uint16_t recordedSession = tap != nullptr ? tap->recordedNumber() : recordedNumber;
    if (programLog_ != nullptr) {
        programLog_->Add(tap != nullptr ? tap->programSession() : kNoSession, EntryKind::Divergence,
                         expectedIndex, 0, static_cast<uint16_t>(reason), recordedSession);
        programLog_->Finish();
    } else {
        std::string where = "";
        if (tap != nullptr)
            where = ", at access " + std::to_string(tap->programAccesses()) + " of " +
                    recording::PciName(tap->recorded().card.location) + " (" + Ms(tap->Now()) +
                    " after its open)";
        Say("the replay of " + path_ + " diverged: " + recording::DivergenceText(reason) + where);
        if (expected != nullptr)
            Say("  recorded: " + recording::DescribeAccess(*expected) + " at " +
                Ms(expected->timeNs) + ", in " + contents_.Name(expected->operation));
        if (actual != nullptr)
            Say("  program:  " + recording::DescribeAccess(*actual, false) + " at " +
                Ms(actual->timeNs) + ", in " + (operation != nullptr ? operation : ""));
    }
    if (options_.continueOnDivergence) {
        handedOver_ = true;
        return;
    }
    // The program ends in the middle of an operation: no exit handler or destructor of
    // its may run there, but what it printed so far is kept.
    std::fflush(nullptr);
    ::_exit(kDivergenceExitStatus);
}

// ---- One card's session ----

ReplayTap::ReplayTap(AccessReplay& replay, const recording::Session& recorded,
                     uint16_t recordedNumber, uint16_t programSession, WindowBases& bases,
                     AccessObserver* inner, const OperationInProgress& operation)
    : replay_(replay),
      recorded_(recorded),
      recordedNumber_(recordedNumber),
      programSession_(programSession),
      bases_(bases),
      inner_(inner),
      operation_(operation),
      logged_(operation.count - 1),
      openNs_(platform::MonotonicNs()) {
    for (int w = 0; w < 2; ++w) {
        image_[w] = static_cast<uint8_t*>(std::calloc(layout::kWindowSize, 1));
        recordedImage_[w] = static_cast<uint8_t*>(std::calloc(layout::kWindowSize, 1));
        recordedKnown_[w] = static_cast<uint8_t*>(std::calloc(layout::kWindowSize, 1));
        if (image_[w] == nullptr || recordedImage_[w] == nullptr || recordedKnown_[w] == nullptr)
            std::abort();
    }
    const std::vector<Access>& accesses = recorded_.accesses;
    for (size_t i = 0; i < accesses.size(); ++i) {
        const Access& a = accesses[i];
        if (!Ignored({recording::IsEhmi(a.kind), a.offset, a.width}))
            expected_.push_back(static_cast<uint32_t>(i));
    }
    replay_.Attach(this);
}

ReplayTap::~ReplayTap() {
    replay_.Detach(this);
    for (int w = 0; w < 2; ++w) {
        std::free(image_[w]);
        std::free(recordedImage_[w]);
        std::free(recordedKnown_[w]);
    }
}

uintptr_t ReplayTap::deviceImage() const {
    return reinterpret_cast<uintptr_t>(image_[0]);
}
uintptr_t ReplayTap::ehmiImage() const {
    return reinterpret_cast<uintptr_t>(image_[1]);
}

uint64_t ReplayTap::Now() const {
    return platform::MonotonicNs() - openNs_;
}

bool ReplayTap::Ignored(const Place& place) const {
    if (place.ehmi) return false;
    for (const recording::OffsetRange& r : replay_.options().ignored)
        if (place.offset < r.end && place.offset + place.width > r.begin) return true;
    return false;
}

const Access& ReplayTap::Expected(size_t index) const {
    return recorded_.accesses[expected_[index]];
}

bool ReplayTap::SamePlace(const Access& a, const Place& place, bool read) const {
    return a.kind == KindOf(place.ehmi, !read) && a.offset == place.offset &&
           a.width == place.width;
}

uint16_t ReplayTap::Image(const Place& place) const {
    const uint8_t* image = image_[place.ehmi ? 1 : 0];
    return place.width == 1
               ? image[place.offset]
               : static_cast<uint16_t>(image[place.offset] | image[place.offset + 1] << 8);
}

void ReplayTap::SetImage(const Place& place, uint16_t value) {
    uint8_t* image = image_[place.ehmi ? 1 : 0];
    image[place.offset] = static_cast<uint8_t>(value);
    if (place.width == 2) image[place.offset + 1] = static_cast<uint8_t>(value >> 8);
}

// What the recording had seen at a place after its access `index`.
void ReplayTap::Consume(size_t index) {
    const Access& a = Expected(index);
    const int w = recording::IsEhmi(a.kind) ? 1 : 0;
    for (uint8_t i = 0; i < a.width; ++i) {
        recordedImage_[w][a.offset + i] = static_cast<uint8_t>(a.value >> (8 * i));
        recordedKnown_[w][a.offset + i] = 1;
    }
}

// The value of the recorded wait at the program's time `now`: the last one the recording
// had read by as long after the wait began. (The slack is no part of it: the card's
// answer comes when it came.)
uint16_t ReplayTap::PollAnswer(uint64_t now) {
    const uint64_t elapsed = now - pollProgramStartNs_;
    while (pollAt_ + 1 < pollEnd_ && Expected(pollAt_ + 1).timeNs - pollRecordedStartNs_ <= elapsed)
        ++pollAt_;
    pollAnswer_ = Expected(pollAt_).value;
    return pollAnswer_;
}

bool ReplayTap::EndPoll(const Access& actual) {
    inPoll_ = false;
    if (pollAnswer_ != Expected(pollEnd_ - 1).value) {
        Diverge(Divergence::LeftWait, pollEnd_ - 1, actual);
        return false;
    }
    for (size_t i = pollFirst_; i < pollEnd_; ++i) Consume(i);
    next_ = pollEnd_;
    return true;
}

uint16_t ReplayTap::PassOn(uintptr_t address, uint8_t width) {
    if (inner_ != nullptr) return inner_->Read(address, width);
    return width == 1 ? BareLoad8(address) : BareLoad16(address);
}

void ReplayTap::Log(const Place& place, bool write, uint16_t value, uint64_t now) {
    AccessRecording* log = replay_.programLog();
    if (log == nullptr) return;
    if (operation_.count != logged_) {
        logged_ = operation_.count;
        log->AddOperation(programSession_, now, operation_.name);
    }
    log->Add(programSession_, KindOf(place.ehmi, write), now, place.width, place.offset, value);
}

void ReplayTap::Diverge(Divergence reason, size_t expectedIndex, const Access& actual) {
    const bool known = expectedIndex < expected_.size();
    if (recording::IsAccess(actual.kind))
        Log({recording::IsEhmi(actual.kind), actual.offset, actual.width},
            !recording::IsRead(actual.kind), actual.value, actual.timeNs);
    replay_.Diverge(reason, this, known ? &Expected(expectedIndex) : nullptr,
                    known ? expected_[expectedIndex] : recorded_.accesses.size(),
                    recording::IsAccess(actual.kind) ? &actual : nullptr, operation_.name);
}

uint16_t ReplayTap::Read(uintptr_t address, uint8_t width) {
    Place place{};
    if (closed_ || replay_.handedOver() ||
        !LocateInWindows(bases_, address, width, place.ehmi, place.offset))
        return PassOn(address, width);
    place.width = width;
    const uint64_t now = Now();
    ++programAccesses_;
    const Access actual{now, KindOf(place.ehmi, false), width, place.offset, 0, recording::kNoName};
    uint16_t value = 0;
    if (Ignored(place)) {
        value = Image(place);
    } else if (inPoll_ && SamePlace(Expected(pollFirst_), place, true)) {
        value = PollAnswer(now);
    } else {
        if (inPoll_ && !EndPoll(actual)) return PassOn(address, width);
        if (next_ >= expected_.size()) {
            Diverge(Divergence::MoreAccesses, next_, actual);
            return PassOn(address, width);
        }
        const Access& r = Expected(next_);
        if (!SamePlace(r, place, true)) {
            Diverge(Divergence::OtherAccess, next_, actual);
            return PassOn(address, width);
        }
        // The recorded reads of this place that follow with nothing between them: one
        // wait, however many times each side looked.
        size_t end = next_ + 1;
        while (end < expected_.size() && SamePlace(Expected(end), place, true)) ++end;
        // The host's access that started it: the recording's access right before.
        const uint64_t recordedStart =
            expected_[next_] > 0 ? recorded_.accesses[expected_[next_] - 1].timeNs : 0;
        if (end - next_ == 1) {
            // One look: it must not come before the card's answer, if the card had changed
            // the place since the recording last saw it.
            const int w = place.ehmi ? 1 : 0;
            bool changed = false;
            for (uint8_t i = 0; i < width; ++i)
                changed = changed || (recordedKnown_[w][place.offset + i] != 0 &&
                                      recordedImage_[w][place.offset + i] !=
                                          static_cast<uint8_t>(r.value >> (8 * i)));
            if (changed &&
                now - lastProgramNs_ + replay_.options().slackNs < r.timeNs - recordedStart) {
                Diverge(Divergence::EarlyRead, next_, actual);
                return PassOn(address, width);
            }
            value = r.value;
            Consume(next_);
            ++next_;
        } else {
            inPoll_ = true;
            pollFirst_ = pollAt_ = next_;
            pollEnd_ = end;
            pollProgramStartNs_ = lastProgramNs_;
            pollRecordedStartNs_ = recordedStart;
            value = PollAnswer(now);
        }
    }
    lastProgramNs_ = now;
    SetImage(place, value);
    Log(place, false, value, now);
    return value;
}

void ReplayTap::Write(uintptr_t address, uint8_t width, uint16_t value) {
    auto store = [&] {
        if (inner_ != nullptr)
            inner_->Write(address, width, value);
        else if (width == 1)
            BareStore8(address, static_cast<uint8_t>(value));
        else
            BareStore16(address, value);
    };
    Place place{};
    if (closed_ || replay_.handedOver() ||
        !LocateInWindows(bases_, address, width, place.ehmi, place.offset)) {
        store();
        return;
    }
    place.width = width;
    const uint64_t now = Now();
    ++programAccesses_;
    const Access actual{now,   KindOf(place.ehmi, true), width, place.offset,
                        value, recording::kNoName};
    if (!Ignored(place)) {
        if (inPoll_ && !EndPoll(actual)) return store();
        if (next_ >= expected_.size()) {
            Diverge(Divergence::MoreAccesses, next_, actual);
            return store();
        }
        const Access& r = Expected(next_);
        if (!SamePlace(r, place, false) || r.value != value) {
            Diverge(Divergence::OtherAccess, next_, actual);
            return store();
        }
        Consume(next_);
        ++next_;
    }
    store();
    lastProgramNs_ = now;
    SetImage(place, value);
    Log(place, true, value, now);
}

void ReplayTap::Close() {
    if (closed_) return;
    closed_ = true;
    if (replay_.handedOver()) return;
    const Access closing{Now(), EntryKind::Close, 0, 0, 0, recording::kNoName};
    if (inPoll_ && !EndPoll(closing)) return;
    if (next_ < expected_.size()) Diverge(Divergence::FewerAccesses, next_, closing);
    if (AccessRecording* log = replay_.programLog()) {
        if (operation_.count != logged_)
            log->AddOperation(programSession_, closing.timeNs, operation_.name);
        log->Add(programSession_, EntryKind::Close, closing.timeNs);
    }
}

}  // namespace tarsa::board
