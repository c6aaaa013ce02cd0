// The mailbox exchanges. The request and the control byte go straight into the
// DeviceWindow through the load/store point, one store per byte and with no pause
// between them; only the wait for the answer is paced.
#include "mailbox/MailboxExchange.h"

#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/DeviceMemory.h"
#include "mailbox/MailboxFrame.h"
#include "platform/Platform.h"

using namespace tarsa::layout::mailbox;

namespace tarsa::mailbox {
namespace {

constexpr int kAnswerPolls = 20;
constexpr uint32_t kPollWaitMs = 1;

// Callers have checked the station number and that the mailbox window is set.
void Put(const CardState& card, uint16_t station, uint32_t byte, uint8_t value) {
    board::Store8(DeviceWindow(card), layout::StationBase(station) + byte, value);
}
uint8_t Get(const CardState& card, uint16_t station, uint32_t byte) {
    return board::Load8(DeviceWindow(card), layout::StationBase(station) + byte);
}

// A whole-byte write of the control byte: send bit, baud code in bits 1-2, bits 3-7 0.
int16_t WriteControl(const CardState& card, uint16_t station, uint8_t baudCode, bool send) {
    const uint8_t control = static_cast<uint8_t>(((baudCode & 3) << 1) | (send ? kSendBit : 0));
    Put(card, station, layout::station::kControl, control);
    return TARSA_OK;
}

// One exchange: the request of `kind` carrying `data`, then up to 20 polls for the
// answer. `readInto`, when given, receives the data bytes of every answer that
// carries the request's toggle and data count, before its checksum is tested.
int16_t Exchange(CardState& card, uint8_t kind, const uint8_t* data, uint8_t* readInto,
                 uint16_t address, uint16_t length, uint16_t station, int16_t noAnswer) {
    if (data == nullptr || length == 0 || length > kMaxData || !layout::IsStation(station))
        return TARSA_ERR_ARGUMENT;
    if (MailboxWindowBase(card) == 0) return noAnswer;

    // The send bit goes low before the request bytes change.
    TarsaSendClose(card, station, card.stationTable.baudCode[station]);

    MailboxFrame request{};
    const uint16_t toggle = NextMailboxToggle(card, station);
    request.header =
        static_cast<uint8_t>(kind | (toggle << kToggleShift) | ((length - 1) & kCountMask));
    request.addressHigh = static_cast<uint8_t>((address >> 8) & kAddressHighMask);
    request.addressLow = static_cast<uint8_t>(address & 0xFF);
    for (uint16_t i = 0; i < length; ++i) request.data[i] = data[i];
    MailboxChecksum(&request);

    Put(card, station, kRequestHeader, request.header);
    Put(card, station, kRequestAddressHigh, request.addressHigh);
    Put(card, station, kRequestAddressLow, request.addressLow);
    // The data bytes and, behind them, the checksum.
    for (uint16_t i = 0; i <= length; ++i) Put(card, station, kRequestData + i, request.data[i]);

    platform::SleepMs(0);
    SendOpen(card, station, card.stationTable.baudCode[station]);

    const uint8_t expectedToggle = (request.header & kToggleMask) >> kToggleShift;
    MailboxFrame answer{};
    for (int poll = 0; poll < kAnswerPolls; ++poll) {
        const uint8_t header = Get(card, station, kResponseHeader);
        // The toggle is all that pairs an answer with its request: the address bytes are
        // not compared, since a station need not echo them. So the previous request's
        // answer, which carries the other toggle, is refused; but an answer left from two
        // requests back (one that came after its exchange gave up) carries this request's
        // toggle and is taken for this one's. An answer that announces another data
        // count than asked for is not taken.
        if (((header & kToggleMask) >> kToggleShift) == expectedToggle &&
            (header & kCountMask) == ((length - 1) & kCountMask)) {
            answer.header = header;
            answer.addressHigh = Get(card, station, kResponseAddressHigh);
            answer.addressLow = Get(card, station, kResponseAddressLow);
            for (uint16_t i = 0; i < length; ++i) {
                answer.data[i] = Get(card, station, kResponseData + i);
                if (readInto != nullptr) readInto[i] = answer.data[i];
            }
            const uint8_t received = Get(card, station, kResponseData + length);
            MailboxChecksum(&answer);
            if ((received & kAnswerComplete) && (received & kChecksumMask) == answer.checksum)
                return TARSA_OK;
        }
        platform::SleepMs(kPollWaitMs);
    }
    return noAnswer;
}

}  // namespace

uintptr_t MailboxWindowBase(const CardState& card) {
    return card.windowBases.mailboxWindowRecorded ? card.windowBases.device : 0;
}

uint16_t NextMailboxToggle(CardState& card, uint16_t station) {
    if (!layout::IsStation(station)) return kNoToggleStation;
    uint8_t& toggle = card.stationTable.mailboxToggle[station];
    toggle = static_cast<uint8_t>((toggle - 1) & 1);
    return toggle;
}

int16_t TarsaSendClose(CardState& card, uint16_t station, uint8_t baudCode) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (MailboxWindowBase(card) == 0) return TARSA_ERR_ACCESS;
    card.stationTable.baudCode[station] = baudCode;
    return WriteControl(card, station, baudCode, false);
}

int16_t SendOpen(CardState& card, uint16_t station, uint8_t baudCode) {
    if (!layout::IsStation(station)) return TARSA_ERR_ARGUMENT;
    if (MailboxWindowBase(card) == 0) return TARSA_ERR_ACCESS;
    // Only a station that answered at bring-up gets the send bit.
    if (!card.stationTable.present[station]) return TARSA_OK;
    card.stationTable.baudCode[station] = baudCode;
    return WriteControl(card, station, baudCode, true);
}

int16_t MailboxWrite(CardState& card, const uint8_t* data, uint16_t address, uint16_t length,
                     uint16_t station) {
    return Exchange(card, kWriteRequest, data, nullptr, address, length, station,
                    TARSA_ERR_MAILBOX_WRITE);
}

int16_t MailboxRead(CardState& card, uint8_t* buffer, uint16_t address, uint16_t length,
                    uint16_t station) {
    return Exchange(card, kReadRequest, buffer, buffer, address, length, station, TARSA_ERR_ACCESS);
}

}  // namespace tarsa::mailbox
