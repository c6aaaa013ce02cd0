#include "DownloadFirmware.h"

#include <utility>

#include "WindowLayout.h"

namespace tarsa::sim {

using namespace tarsa::layout::station;

void DownloadFirmware::Reset() {
    busyFlag = 0x01;
    flagBusyReads = 0;
    flagBusyMs = 0;
    flagNeverClears = false;
    refuse = false;
    blockAnswers.clear();
    defaultBlock = {};
    commitAnswers.clear();
    defaultCommit = {};
    moduleListLength = 2;
    moduleCodes.clear();
    blocks.clear();
    downloadStarts = listRequests = downloadsEnded = 0;
    busy_ = open_ = lastSeen_ = offeredList_ = false;
    busyReadsLeft_ = 0;
    busyUntilMs_ = 0;
    control_ = 0;
    blockPending_ = commitPending_ = {};
}

bool DownloadFirmware::FlagBusy() const {
    if (!busy_) return false;
    if (flagNeverClears || flagBusyReads > 0) return true;
    return Now() < busyUntilMs_;
}

void DownloadFirmware::HostWillRead(uint32_t byte) {
    Step();
    // Counting mode: the first `flagBusyReads` reads see the busy flag.
    if (byte == kStationFlag && busy_ && !flagNeverClears && flagBusyReads > 0) {
        if (busyReadsLeft_ > 0)
            --busyReadsLeft_;
        else
            busy_ = false;
    }
}

void DownloadFirmware::HostWrote(uint32_t byte, uint8_t value) {
    switch (byte) {
        case kDownloadCommand:
            if (value == kCommandDownloadStart) {
                ++downloadStarts;
                busy_ = flagNeverClears || flagBusyReads > 0 || flagBusyMs > 0;
                busyReadsLeft_ = flagBusyReads;
                busyUntilMs_ = Now() + flagBusyMs;
                area_[kDownloadStatus] = refuse ? kDownloadRefused : 0;
            }
            break;
        case kDownloadHandshake:
            if (value == kHandshakeOpen) {
                open_ = true;
                lastSeen_ = false;
                area_[kResponseStatus] = 0;
                area_[kErrorFlag] = 0;
                area_[kErrorCode] = 0;
                blockPending_ = commitPending_ = {};
            } else if (value == kNoDownload && open_) {
                open_ = false;
                blockPending_ = {};
                if (lastSeen_) {
                    ++downloadsEnded;
                    commitAnswer_ = defaultCommit;
                    if (!commitAnswers.empty()) {
                        commitAnswer_ = commitAnswers.front();
                        commitAnswers.pop_front();
                    }
                    if (commitAnswer_.kind != CommitAnswer::Kind::Never)
                        commitPending_ = {true, Now() + commitAnswer_.delayMs};
                }
            }
            break;
        case kDownloadControl: {
            const uint8_t before = control_;
            control_ = value;
            if (!open_) break;
            if ((value & kControlBlockReady) && !(before & kControlBlockReady)) BlockOffered();
            if (!(value & kControlBlockReady) && (before & kControlBlockReady))
                area_[kResponseStatus] =
                    static_cast<uint8_t>(area_[kResponseStatus] & ~kStatusBlockReceived);
            if (value & kControlLastBlock) lastSeen_ = true;
            break;
        }
        default:
            break;
    }
    Step();
}

void DownloadFirmware::BlockOffered() {
    offeredSequence_ = area_[kDownloadSequence];
    offeredList_ = area_[kOutputData + layout::block::kKind] == kKindModuleList;
    if (offeredList_) {
        ++listRequests;
    } else {
        uint32_t length = area_[kOutputData + layout::block::kLength];
        if (length > kDataAreaSize) length = kDataAreaSize;
        ReceivedBlock block{offeredSequence_, {}};
        for (uint32_t i = 0; i < length; ++i) block.bytes.push_back(area_[kOutputData + i]);
        blocks.push_back(std::move(block));
    }
    blockAnswer_ = defaultBlock;
    if (!blockAnswers.empty()) {
        blockAnswer_ = blockAnswers.front();
        blockAnswers.pop_front();
    }
    blockPending_ = {};
    if (blockAnswer_.kind != BlockAnswer::Kind::Never)
        blockPending_ = {true, Now() + blockAnswer_.delayMs};
}

void DownloadFirmware::Step() {
    if (blockPending_.active && Now() >= blockPending_.dueMs) {
        blockPending_ = {};
        ApplyBlockAnswer();
    }
    if (commitPending_.active && Now() >= commitPending_.dueMs) {
        commitPending_ = {};
        ApplyCommitAnswer();
    }
    if (busy_ && !flagNeverClears && flagBusyReads == 0 && Now() >= busyUntilMs_) busy_ = false;
}

void DownloadFirmware::ApplyBlockAnswer() {
    if (blockAnswer_.kind == BlockAnswer::Kind::Error) {
        area_[kErrorCode] = blockAnswer_.errorCode;
        area_[kErrorFlag] = kErrorReported;
        return;
    }
    if (offeredList_) WriteModuleList();
    const bool stale = blockAnswer_.kind == BlockAnswer::Kind::StaleSequence;
    area_[kSequenceEcho] = static_cast<uint8_t>(offeredSequence_ - (stale ? 1 : 0));
    area_[kResponseStatus] = static_cast<uint8_t>(area_[kResponseStatus] | kStatusBlockReceived);
}

void DownloadFirmware::ApplyCommitAnswer() {
    if (commitAnswer_.kind == CommitAnswer::Kind::Error) {
        area_[kErrorCode] = commitAnswer_.errorCode;
        area_[kErrorFlag] = kErrorReported;
        return;
    }
    area_[kResponseStatus] =
        static_cast<uint8_t>(area_[kResponseStatus] | kStatusParametersAccepted);
}

void DownloadFirmware::WriteModuleList() {
    area_[kReplyLength] = moduleListLength;
    uint32_t at = kReplyCodes;
    for (uint16_t code : moduleCodes) {
        if (at + 1 >= kDataAreaSize) break;
        area_[at++] = static_cast<uint8_t>(code >> 8);
        area_[at++] = static_cast<uint8_t>(code & 0xFF);
    }
}

}  // namespace tarsa::sim
