// Analog channel configuration through the station's mailbox (a channel's settings
// record, or the station's commit step), and the analog station's baud rate.
#include "mailbox/AnalogChannelConfig.h"

#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/PacedAccess.h"
#include "mailbox/MailboxExchange.h"
#include "platform/Platform.h"

using namespace tarsa::layout::mailbox;

namespace tarsa::mailbox {
namespace {

// A record write or a commit the station did not acknowledge. The public name of 1,
// TARSA_ERR_NOT_FOUND, covers other conditions too; here it means only this.
constexpr int16_t kNotAcknowledged = TARSA_ERR_NOT_FOUND;

constexpr int kCommitStatusReads = 500;
constexpr uint32_t kStatusWaitMs = 1;

// (channel + 32) * 16 in bank 0, (channel + 38) * 16 in any other, kept to 16 bits
// (the frame carries the low 12).
uint16_t ChannelRecordAddress(int32_t channel, uint8_t bank) {
    const uint32_t first = bank == 0 ? kBank0Records : kOtherBankRecords;
    return static_cast<uint16_t>(static_cast<uint32_t>(channel) * kChannelRecordStride + first);
}

// The record's three settings as the station takes them, little-endian, padded to 8.
int16_t WriteChannelRecord(CardState& card, uint16_t station, int32_t channel, uint8_t bank,
                           const AnalogChannelRecord& record) {
    const uint16_t signedBits = static_cast<uint16_t>(record.signedValue);
    const uint8_t block[kChannelRecordSize] = {record.byteValue,
                                               static_cast<uint8_t>(signedBits & 0xFF),
                                               static_cast<uint8_t>(signedBits >> 8),
                                               static_cast<uint8_t>(record.unsignedValue & 0xFF),
                                               static_cast<uint8_t>(record.unsignedValue >> 8),
                                               0,
                                               0,
                                               0};
    const int16_t rc =
        MailboxWrite(card, block, ChannelRecordAddress(channel, bank), kChannelRecordSize, station);
    return rc == TARSA_OK ? int16_t{TARSA_OK} : kNotAcknowledged;
}

// Asks the station to take the records written and waits for its status to read 0.
int16_t CommitChannelRecords(CardState& card, uint16_t station) {
    // Without a mailbox window (closed again) every exchange fails at once: 500 status
    // reads would only stall the caller for half a second before the same result.
    if (MailboxWindowBase(card) == 0) return kNotAcknowledged;
    // A lost request is not reported by itself: it shows as a status that never
    // reaches 0.
    const uint8_t start = kCommitStart;
    MailboxWrite(card, &start, kCommitRequest, 1, station);

    uint8_t status = 1;
    for (int read = 0; read < kCommitStatusReads; ++read) {
        // The request carries the status last known; only an accepted answer replaces
        // it, so a garbled answer reading 0 does not end the commit.
        uint8_t answer = status;
        if (MailboxRead(card, &answer, kCommitStatus, 1, station) == TARSA_OK) status = answer;
        if (status == 0) return TARSA_OK;
        platform::SleepMs(kStatusWaitMs);
    }
    return kNotAcknowledged;
}

}  // namespace

int16_t AnalogChannelCfg(CardState& card, uint16_t station, int32_t channel, uint8_t bank,
                         const AnalogChannelRecord* record, uint16_t mode) {
    if (record == nullptr || !layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (!card.stationTable.present[station]) return TARSA_OK;
    if (mode == 0) return WriteChannelRecord(card, station, channel, bank, *record);
    return CommitChannelRecords(card, station);
}

int16_t AnalogSetBaudRate(CardState& card, int16_t station, uint8_t baudCode) {
    const board::Window window = DeviceWindow(card);
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    // The probe read that every station setup makes first; it fails only without a window.
    uint8_t probe = 0;
    if (board::WindowReadByte(window, static_cast<int32_t>(layout::ProbeByte(station)), probe) !=
        TARSA_OK)
        return TARSA_ERR_ACCESS;
    // Enable (send) bit and the baud code from bit 1 upward, as one whole byte.
    const uint8_t control = static_cast<uint8_t>(baudCode * 2 + 1);
    const int32_t at =
        static_cast<int32_t>(layout::StationBase(station) + layout::station::kControl);
    if (board::WindowWriteByte(window, at, control) != TARSA_OK) return TARSA_ERR_ACCESS;
    card.stationTable.baudCode[station] = static_cast<uint8_t>(baudCode & 0x7F);
    return TARSA_OK;
}

}  // namespace tarsa::mailbox
