// One remote station of the first-generation bus as the card firmware presents it in
// the station's 512-byte area: presence through the station flag byte, input words,
// the answers of its firmware to the host's handshake bytes, its download firmware and,
// for an analog station, its mailbox firmware.
#pragma once

#include <cstdint>
#include <deque>

#include "DownloadFirmware.h"
#include "MailboxFirmware.h"
#include "SharedBytes.h"
#include "WindowLayout.h"

namespace tarsa::sim {

// What the station reports at the end of one alarm-clear pulse.
struct AlarmAnswer {
    uint8_t errorFlag;       // byte 243; bit 0 = the clear failed
    uint8_t responseStatus;  // byte 240; bit 2 = accepted
};

class StationModel {
  public:
    // `area` is the station's 512 bytes inside the window.
    // `clock` is the card's virtual time in ms.
    void Attach(uint8_t* area, const uint64_t* clock) {
        area_ = SharedBytes(area);
        download.Attach(area, clock);
        mailbox.Attach(area, clock);
    }
    void Reset();

    // ---- Knobs ----
    // The station flag byte (255) while the station is enabled and while it is not.
    // 0x00 or 0xFD read as present, 0x02 as absent.
    void SetFlag(uint8_t whenEnabled, uint8_t whenDisabled = layout::station::kNotAnsweringBit);
    void SetPresent(bool present) { SetFlag(present ? 0x00 : layout::station::kNotAnsweringBit); }
    // Answers to successive alarm-clear pulses; when they run out, `defaultAlarm`.
    std::deque<AlarmAnswer> alarmAnswers;
    AlarmAnswer defaultAlarm{0x00, 0x04};
    // Parameter download: knobs and the blocks received.
    DownloadFirmware download;
    // Analog channel mailbox; an analog station has `mailbox.fitted` set.
    MailboxFirmware mailbox;

    // ---- Observations ----
    int alarmPulses = 0;  // falling edges on byte 499 after a 1

    // ---- Host side ----
    void HostWrote(uint32_t byte, uint8_t value);
    void HostWillRead(uint32_t byte);
    void Advance();  // the card's clock moved

  private:
    void RefreshFlag();
    SharedBytes area_;
    uint8_t flagEnabled_ = 0x00;
    uint8_t flagDisabled_ = layout::station::kNotAnsweringBit;
    uint8_t lastCommand_ = 0;
    bool showingBusy_ = false;  // the flag byte holds the download firmware's busy value
};

}  // namespace tarsa::sim
