#include "StationModel.h"

#include "WindowLayout.h"

namespace tarsa::sim {

using namespace tarsa::layout::station;

void StationModel::Reset() {
    alarmAnswers.clear();
    defaultAlarm = {0x00, 0x04};
    alarmPulses = 0;
    flagEnabled_ = 0x00;
    flagDisabled_ = kNotAnsweringBit;
    lastCommand_ = 0;
    showingBusy_ = false;
    download.Reset();
    mailbox.Reset();
    RefreshFlag();
}

void StationModel::SetFlag(uint8_t whenEnabled, uint8_t whenDisabled) {
    flagEnabled_ = whenEnabled;
    flagDisabled_ = whenDisabled;
    RefreshFlag();
}

void StationModel::RefreshFlag() {
    if (!area_) return;
    const bool enabled = area_[kControl] & kEnableBit;
    // While the download firmware gets ready, an enabled station shows it in its flag.
    showingBusy_ = enabled && download.FlagBusy();
    area_[kStationFlag] = showingBusy_ ? download.busyFlag : enabled ? flagEnabled_ : flagDisabled_;
}

// The flag byte is rewritten only while the download firmware holds it, so a test may
// still poke the flag directly.
void StationModel::HostWillRead(uint32_t byte) {
    download.HostWillRead(byte);
    mailbox.HostWillRead(byte);
    if (showingBusy_ || download.FlagBusy()) RefreshFlag();
}

void StationModel::Advance() {
    download.Step();
    mailbox.Step();
    if (showingBusy_ || download.FlagBusy()) RefreshFlag();
}

void StationModel::HostWrote(uint32_t byte, uint8_t value) {
    download.HostWrote(byte, value);
    mailbox.HostWrote(byte, value);
    switch (byte) {
        case kControl:
            RefreshFlag();
            break;
        case kDownloadCommand:
            // The alarm clear pulses the command byte 1 -> 0; the firmware answers at the
            // end of the pulse.
            if (lastCommand_ == kCommandAlarmClear && value == 0) {
                ++alarmPulses;
                AlarmAnswer answer = defaultAlarm;
                if (!alarmAnswers.empty()) {
                    answer = alarmAnswers.front();
                    alarmAnswers.pop_front();
                }
                area_[kErrorFlag] = answer.errorFlag;
                area_[kResponseStatus] = answer.responseStatus;
            }
            lastCommand_ = value;
            break;
        default:
            break;
    }
}

}  // namespace tarsa::sim
