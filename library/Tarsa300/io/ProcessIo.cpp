// Process I/O: digital words, word ranges, single bits and analog values exchanged
// through the stations' input and output areas. Every output write is followed by a
// write of 0 to the output update byte, which tells the card to send the outputs.
#include "io/ProcessIo.h"

#include <cstdio>

#include "Tarsa300.h"
#include "board/PacedAccess.h"
#include "platform/Platform.h"

namespace tarsa::io {

// Only the library's copy is cleared; the station's outputs keep their state. The next SetIoBit
// builds on zero, so setting bit 3 then sends 0x0008 and switches off the word's other bits.
void ClearOutputShadow(CardState& card) {
    card.outputShadow = {};
}

namespace {

// These checks guard the shadow array as well as the window, since station and index are used
// directly as its subscripts.
bool ValidWord(int16_t station, int16_t index) {
    return layout::IsStation(station) && index >= 0 && index < int16_t{kDigitalWords};
}
bool ValidBit(int16_t bit) {
    return bit >= 0 && bit < 16;
}
// The sum is taken in 32 bits, so large arguments cannot wrap into the valid range. Start 2 with
// count 2 ends at 4 and passes; start 2 with count 3 gives 5 and is refused.
bool ValidRange(int16_t station, int16_t start, int16_t count) {
    return layout::IsStation(station) && count >= 1 && start >= 0 &&
           int32_t{start} + count <= int32_t{kDigitalWords};
}
bool ValidChannel(int16_t station, int16_t channel) {
    return layout::IsStation(station) && channel >= 0 && channel < layout::kAnalogChannels;
}

// Words are two bytes wide, so word 3 begins 6 bytes into the input area. Digital words and analog
// channels share this numbering: channel 0 and word 0 are the same two bytes.
int32_t InputOffset(int16_t station, int32_t word) {
    return static_cast<int32_t>(layout::StationBase(station) + layout::station::kInputData) +
           2 * word;
}
int32_t OutputOffset(int16_t station, int32_t word) {
    return static_cast<int32_t>(layout::StationBase(station) + layout::station::kOutputData) +
           2 * word;
}

// Must follow the data write; signalled earlier, the card could send the previous values.
int16_t SignalOutputUpdate(const board::Window& window) {
    return board::WindowWriteByte(window, layout::kOutputUpdate, 0);
}

// Writes `count` words, low byte first, then the update byte; records them in the
// shadow only when both writes succeeded.
int16_t WriteDigitalWords(CardState& card, int16_t station, int16_t start, const uint16_t* values,
                          int16_t count) {
    // Sized for the four digital words. Nothing here checks count, so callers must validate the
    // range first.
    uint8_t bytes[2 * kDigitalWords];
    // The byte order is fixed here and does not depend on the host: 0x1234 is stored as 0x34, then
    // 0x12.
    for (int16_t i = 0; i < count; ++i) {
        bytes[2 * i] = static_cast<uint8_t>(values[i] & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(values[i] >> 8);
    }
    const board::Window window = DeviceWindow(card);
    if (const int16_t rc =
            board::WindowWriteBytes(window, OutputOffset(station, start), bytes, 2 * count))
        return rc;
    // If this write fails, the new words are already in the window but the shadow keeps the old
    // ones, so GetDoValue goes on returning the last value that was fully sent.
    if (const int16_t rc = SignalOutputUpdate(window)) return rc;
    for (int16_t i = 0; i < count; ++i) card.outputShadow.word[station][start + i] = values[i];
    return TARSA_OK;
}

// Word by word, each as its two bytes, low byte first: the accesses of one read of all
// the words' bytes. Only the first word can fail (no window), before anything is
// written to `values`.
int16_t ReadDigitalWords(const CardState& card, int16_t station, int16_t start, uint16_t* values,
                         int16_t count) {
    const board::Window window = DeviceWindow(card);
    for (int16_t i = 0; i < count; ++i)
        if (const int16_t rc =
                board::WindowReadWordAsBytes(window, InputOffset(station, start + i), values[i]))
            return rc;
    return TARSA_OK;
}

}  // namespace

int16_t SetIoValue(CardState& card, int16_t index, uint16_t value, int16_t station) {
    if (!ValidWord(station, index)) return TARSA_ERR_ARGUMENT;
    return WriteDigitalWords(card, station, index, &value, 1);
}

int16_t GetIoValue(CardState& card, int16_t index, uint16_t* value, int16_t station) {
    if (value == nullptr || !ValidWord(station, index)) return TARSA_ERR_ARGUMENT;
    return board::WindowReadWordAsBytes(DeviceWindow(card), InputOffset(station, index), *value);
}

// The whole range goes out with a single update signal, unlike repeated SetIoValue calls, which
// signal after every word.
int16_t SetIoValues(CardState& card, int16_t start, const uint16_t* values, int16_t count,
                    int16_t station) {
    if (values == nullptr || !ValidRange(station, start, count)) return TARSA_ERR_ARGUMENT;
    return WriteDigitalWords(card, station, start, values, count);
}

int16_t GetIoValues(CardState& card, int16_t start, uint16_t* values, int16_t count,
                    int16_t station) {
    if (values == nullptr || !ValidRange(station, start, count)) return TARSA_ERR_ARGUMENT;
    uint16_t words[kDigitalWords];
    // On failure the caller's array is not written.
    if (const int16_t rc = ReadDigitalWords(card, station, start, words, count)) return rc;
    for (int16_t i = 0; i < count; ++i) values[i] = words[i];
    return TARSA_OK;
}

// Writes past the shadow: GetDoValue does not show an analog value, and a later SetIoBit on the
// word with the same number overwrites it with the shadow's content.
int16_t SetAoValue(CardState& card, int16_t channel, uint16_t value, int16_t station) {
    if (!ValidChannel(station, channel)) return TARSA_ERR_ARGUMENT;
    const board::Window window = DeviceWindow(card);
    if (const int16_t rc = board::WindowWriteWord(window, OutputOffset(station, channel), value))
        return rc;
    return SignalOutputUpdate(window);
}

// All three readings are taken even when the first two agree, and one failed read ends the call.
// The caller's value is written only when two readings match.
int16_t GetAiValue(CardState& card, int16_t channel, uint16_t* value, int16_t station) {
    if (value == nullptr || !ValidChannel(station, channel)) return TARSA_ERR_ARGUMENT;
    // The card may update the word between reads; two equal readings out of three win.
    uint16_t reading[3];
    for (auto& r : reading)
        if (const int16_t rc =
                board::WindowReadWord(DeviceWindow(card), InputOffset(station, channel), r))
            return rc;
    uint16_t agreed;
    // Readings 100, 101, 100 give 100, and 100, 101, 101 give 101. With 100, 101, 102 no pair
    // matches and the call fails.
    if (reading[0] == reading[1] || reading[0] == reading[2]) {
        agreed = reading[0];
    } else if (reading[1] == reading[2]) {
        agreed = reading[1];
    } else {
        // The longest line has three five-digit values and takes 48 bytes with its terminator, so
        // it fits.
        char line[64];
        std::snprintf(line, sizeof line, "Value0 = %d, Value1 = %d, Value2 = %d\n", int{reading[0]},
                      int{reading[1]}, int{reading[2]});
        platform::DebugPrint(line);
        return TARSA_ERR_NOT_FOUND;
    }
    *value = agreed;
    return TARSA_OK;
}

// Changes one bit by sending the whole word again. The other 15 bits come from the last word
// recorded, and a failed write leaves the shadow as it was, so the next call starts from the same
// word.
int16_t SetIoBit(CardState& card, int16_t index, int16_t bit, int16_t bitValue, int16_t station) {
    if (!ValidWord(station, index) || !ValidBit(bit)) return TARSA_ERR_ARGUMENT;
    // The word comes from the shadow, not from the window.
    uint16_t word = card.outputShadow.word[station][index];
    // With 0x0005 in the shadow, setting bit 1 sends 0x0007 and clearing bit 0 sends 0x0004. Any
    // non-zero bitValue sets the bit.
    const uint16_t mask = static_cast<uint16_t>(1U << bit);
    word = bitValue != 0 ? static_cast<uint16_t>(word | mask) : static_cast<uint16_t>(word & ~mask);
    return WriteDigitalWords(card, station, index, &word, 1);
}

int16_t GetIoBit(CardState& card, int16_t index, int16_t bit, uint16_t* value, int16_t station) {
    if (value == nullptr || !ValidWord(station, index) || !ValidBit(bit)) return TARSA_ERR_ARGUMENT;
    uint16_t word = 0;
    if (const int16_t rc =
            board::WindowReadWordAsBytes(DeviceWindow(card), InputOffset(station, index), word))
        return rc;
    *value = (word >> bit) & 1U;
    return TARSA_OK;
}

// Answers from the shadow without touching the card, so it works without a window and gives 0 for
// a word not yet written.
int16_t GetDoValue(CardState& card, int16_t index, uint16_t* value, int16_t station) {
    if (value == nullptr || !ValidWord(station, index)) return TARSA_ERR_ARGUMENT;
    *value = card.outputShadow.word[station][index];
    return TARSA_OK;
}

// The result is 0 or 1, not the masked word: bit 2 of 0x0005 gives 1.
int16_t GetDoValueBit(CardState& card, int16_t index, int16_t bit, uint16_t* value,
                      int16_t station) {
    if (value == nullptr || !ValidWord(station, index) || !ValidBit(bit)) return TARSA_ERR_ARGUMENT;
    *value = (card.outputShadow.word[station][index] >> bit) & 1U;
    return TARSA_OK;
}

}  // namespace tarsa::io
