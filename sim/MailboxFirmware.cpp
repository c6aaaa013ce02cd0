#include "MailboxFirmware.h"

using namespace tarsa::layout::mailbox;

namespace tarsa::sim {

namespace {
uint8_t Checksum(const uint8_t* bytes, uint32_t n) {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    return static_cast<uint8_t>((0xFF - sum) & kChecksumMask);
}

uint16_t FrameAddress(const uint8_t* frame) {
    return static_cast<uint16_t>(((frame[1] << 8) | frame[2]) & kAddressMask);
}

// Whether `count` bytes from `address` (wrapping at the end of the address space)
// include `target`.
bool Covers(uint16_t address, uint32_t count, uint32_t target) {
    return ((target - address) & kAddressMask) < count;
}
}  // namespace

void MailboxFirmware::Reset() {
    fitted = false;
    answers.clear();
    defaultAnswer = {};
    commitBusyReads = 0;
    commitNeverFinishes = false;
    busyStatus = 1;
    memory.fill(0);
    requestsTaken = requestsRejected = commitsStarted = statusReads = 0;
    control_ = 0;
    requestChangedWhileHigh_ = false;
    lastTaken_ = {};
    lastTakenLength_ = 0;
    committing_ = false;
    commitReadsLeft_ = 0;
    pending_ = false;
    answer_ = {};
    pollsSeen_ = 0;
}

uint16_t MailboxFirmware::ChannelRecordAddress(int32_t channel, uint8_t bank) {
    const uint32_t first = bank == 0 ? kBank0Records : kOtherBankRecords;
    return static_cast<uint16_t>((static_cast<uint32_t>(channel) * kChannelRecordStride + first) &
                                 kAddressMask);
}

std::array<uint8_t, kChannelRecordSize> MailboxFirmware::ChannelRecord(int32_t channel,
                                                                       uint8_t bank) const {
    std::array<uint8_t, kChannelRecordSize> record{};
    const uint16_t at = ChannelRecordAddress(channel, bank);
    for (uint32_t i = 0; i < kChannelRecordSize; ++i) record[i] = memory[(at + i) & kAddressMask];
    return record;
}

void MailboxFirmware::HostWrote(uint32_t byte, uint8_t value) {
    if (!fitted) {
        if (byte == layout::station::kControl) control_ = value;
        return;
    }
    if (byte == layout::station::kControl) {
        const bool rising = (value & kSendBit) && !(control_ & kSendBit);
        control_ = value;
        if (rising) TakeRequest(false);
    } else if (byte >= kRequestHeader && byte <= kRequestData + kMaxData) {
        if (control_ & kSendBit) requestChangedWhileHigh_ = true;
    }
}

void MailboxFirmware::HostWillRead(uint32_t byte) {
    Step();
    if (!pending_ || byte != kResponseHeader) return;
    if (pollsSeen_ >= answer_.afterPolls) {
        if (AnswerDue()) Publish();
    } else {
        ++pollsSeen_;
    }
}

void MailboxFirmware::Step() {
    if (!fitted) return;
    if (requestChangedWhileHigh_) {
        requestChangedWhileHigh_ = false;
        TakeRequest(true);
    }
    if (pending_ && answer_.afterPolls == 0 && AnswerDue()) Publish();
}

bool MailboxFirmware::ReadRequest(Frame& frame, uint32_t& length) const {
    const uint8_t header = area_[kRequestHeader];
    const uint8_t kind = header & kKindMask;
    const uint32_t count = (header & kCountMask) + 1u;
    length = 3 + count + 1;
    frame = {};
    for (uint32_t i = 0; i < length; ++i) frame[i] = area_[kRequestHeader + i];
    if (kind != kWriteRequest && kind != kReadRequest) return false;
    return Checksum(frame.data(), 3 + count) == frame[3 + count];
}

void MailboxFirmware::TakeRequest(bool onlyIfNew) {
    Frame request;
    uint32_t length = 0;
    const bool valid = ReadRequest(request, length);
    if (onlyIfNew && length == lastTakenLength_ && request == lastTaken_) return;
    lastTaken_ = request;
    lastTakenLength_ = length;
    // A new request replaces an answer still due.
    pending_ = false;
    if (!valid) {
        ++requestsRejected;
        return;
    }
    ++requestsTaken;
    const uint32_t count = (request[0] & kCountMask) + 1u;
    Execute(request, count);

    answer_ = defaultAnswer;
    if (!answers.empty()) {
        answer_ = answers.front();
        answers.pop_front();
    }
    if (answer_.kind == MailboxAnswer::Kind::Never) return;
    answerRequest_ = request;
    requestMs_ = Now();
    pollsSeen_ = 0;
    pending_ = true;
    if (answer_.afterPolls == 0 && AnswerDue()) Publish();
}

void MailboxFirmware::Execute(const Frame& request, uint32_t count) {
    const uint16_t address = FrameAddress(request.data());
    if ((request[0] & kKindMask) == kWriteRequest) {
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t at = (address + i) & kAddressMask;
            memory[at] = request[3 + i];
            if (at == kCommitRequest && request[3 + i] == kCommitStart) {
                ++commitsStarted;
                committing_ = true;
                commitReadsLeft_ = commitBusyReads;
                memory[kCommitStatus] = busyStatus;
            }
        }
    } else if (Covers(address, count, kCommitStatus)) {
        ++statusReads;
        memory[kCommitStatus] = StatusRead();
    }
    // The answer carries the address space from `address` on, as it stands now.
    for (uint32_t i = 0; i < kMaxData; ++i) answerData_[i] = memory[(address + i) & kAddressMask];
}

// One read of the commit status: busy for the configured number of reads, then done.
uint8_t MailboxFirmware::StatusRead() {
    if (!committing_) return memory[kCommitStatus];
    if (commitNeverFinishes) return busyStatus;
    if (commitReadsLeft_ > 0) {
        --commitReadsLeft_;
        return busyStatus;
    }
    committing_ = false;
    return 0;
}

bool MailboxFirmware::AnswerDue() const {
    return Now() >= requestMs_ + answer_.delayMs;
}

void MailboxFirmware::Publish() {
    pending_ = false;
    using Kind = MailboxAnswer::Kind;
    const uint32_t asked = (answerRequest_[0] & kCountMask) + 1u;
    uint32_t count = asked;
    if (answer_.kind == Kind::OtherCount) {
        count = answer_.count != 0 ? answer_.count : asked < kMaxData ? asked + 1 : asked - 1;
        if (count > kMaxData) count = kMaxData;
    }
    uint8_t header = answerRequest_[0];
    if (answer_.kind == Kind::PreviousToggle) header ^= 1u << kToggleShift;
    header = static_cast<uint8_t>((header & ~kCountMask) | ((count - 1) & kCountMask));

    uint8_t frame[3 + kMaxData];
    frame[0] = header;
    frame[1] = answerRequest_[1];
    frame[2] = answerRequest_[2];
    for (uint32_t i = 0; i < count; ++i) frame[3 + i] = answerData_[i];
    uint8_t checksum = Checksum(frame, 3 + count);
    if (answer_.kind == Kind::WrongChecksum)
        checksum = static_cast<uint8_t>((checksum + 1) & kChecksumMask);
    if (answer_.kind != Kind::Incomplete) checksum |= kAnswerComplete;

    for (uint32_t i = 0; i < 3 + count; ++i) area_[kResponseHeader + i] = frame[i];
    // The checksum byte goes last: its bit 7 tells the host the answer is complete.
    area_[kResponseHeader + 3 + count] = checksum;
}

}  // namespace tarsa::sim
