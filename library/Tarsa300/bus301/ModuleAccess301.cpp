// Word access to the register blocks of Tarsa301 modules: any block word by word, the
// first 16 registers, and the registers of an encoder channel through its two records.
#include <iterator>

#include "Tarsa300.h"
#include "bus301/Bus301.h"
#include "bus301/WordRegisters.h"

namespace tarsa::bus301 {

namespace {

constexpr uint32_t kReadAllRegisters = 16;
constexpr uint32_t kEncoderWords = 3;           // leading words of both records
constexpr uint32_t kEncoderConfigValues = 10;   // 32-bit values of the configuration
constexpr uint32_t kEncoderReadbackValues = 4;  // 32-bit values of the readback
static_assert(std::size(EncoderChannelConfig{}.values) == kEncoderConfigValues);
static_assert(std::size(EncoderChannelReadback{}.values) == kEncoderReadbackValues);

// Register of 32-bit value k of an encoder channel at `address`: low word, then high.
constexpr uint32_t EncoderValueRegister(uint32_t address, uint32_t k) {
    return address + 2 * kEncoderWords + 4 * k;
}
constexpr uint32_t EncoderRegisters(uint32_t values) {
    return kEncoderWords + 2 * values;
}

// Checked before any access, so that a call is refused whole or done whole.
int16_t CheckBlock(const CardState& card, const void* data, uint32_t address, uint32_t words) {
    if (!WindowMapped(card)) return TARSA_ERR_NO_WINDOW;
    // No register at all (lengths 0 and 1): nothing to move, so nothing to refuse,
    // neither the buffer nor the address.
    if (words == 0) return TARSA_OK;
    if (data == nullptr) return TARSA_ERR_ARGUMENT;
    if (!RegistersInsideWindow(address, words)) return TARSA_ERR_ARGUMENT;
    return TARSA_OK;
}

// One 32-bit value as two consecutive registers, low word first, in one word access.
void WriteValue32(const CardState& card, uint32_t offset, uint32_t value) {
    const uint16_t words[2] = {static_cast<uint16_t>(value & 0xFFFF),
                               static_cast<uint16_t>(value >> 16)};
    board::WindowWriteWords(DeviceWindow(card), static_cast<int32_t>(offset), words, sizeof words);
}

uint32_t ReadValue32(const CardState& card, uint32_t offset) {
    uint16_t words[2] = {0, 0};
    board::WindowReadWords(DeviceWindow(card), static_cast<int32_t>(offset), words, sizeof words);
    return uint32_t{words[0]} | uint32_t{words[1]} << 16;
}

}  // namespace

int16_t WriteModule301(CardState& card, uint16_t address, const uint16_t* data, uint16_t length) {
    const uint32_t words = length / 2u;  // an odd last byte is dropped
    if (const int16_t rc = CheckBlock(card, data, address, words)) return rc;
    for (uint32_t i = 0; i < words; ++i) WriteRegister(card, address + 2 * i, data[i]);
    return TARSA_OK;
}

int16_t ReadModule301(CardState& card, uint16_t address, uint16_t* data, uint16_t length) {
    const uint32_t words = length / 2u;
    if (const int16_t rc = CheckBlock(card, data, address, words)) return rc;
    for (uint32_t i = 0; i < words; ++i) data[i] = ReadRegister(card, address + 2 * i);
    return TARSA_OK;
}

int16_t ReadAll(CardState& card, uint16_t* data) {
    if (const int16_t rc = CheckBlock(card, data, 0, kReadAllRegisters)) return rc;
    for (uint32_t i = 0; i < kReadAllRegisters; ++i) data[i] = ReadRegister(card, 2 * i);
    return TARSA_OK;
}

int16_t EncoderChannelCfg(CardState& card, uint16_t address, const EncoderChannelConfig* config) {
    // A null record is the one fault this call always reports as such, window or not.
    if (config == nullptr) return TARSA_ERR_ARGUMENT;
    if (const int16_t rc =
            CheckBlock(card, config, address, EncoderRegisters(kEncoderConfigValues)))
        return rc;
    for (uint32_t k = 0; k < kEncoderWords; ++k)
        WriteRegister(card, address + 2 * k, config->words[k]);
    // Bytes 6-7 of the record are its alignment gap: not read.
    for (uint32_t k = 0; k < kEncoderConfigValues; ++k)
        WriteValue32(card, EncoderValueRegister(address, k), config->values[k]);
    return TARSA_OK;
}

int16_t ReadEncoderChannel(CardState& card, uint16_t address, EncoderChannelReadback* readback) {
    if (const int16_t rc =
            CheckBlock(card, readback, address, EncoderRegisters(kEncoderReadbackValues)))
        return rc;
    for (uint32_t k = 0; k < kEncoderWords; ++k)
        readback->words[k] = ReadRegister(card, address + 2 * k);
    for (uint32_t k = 0; k < kEncoderReadbackValues; ++k)
        readback->values[k] = ReadValue32(card, EncoderValueRegister(address, k));
    return TARSA_OK;
}

}  // namespace tarsa::bus301
