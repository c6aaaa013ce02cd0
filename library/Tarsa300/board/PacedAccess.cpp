// Byte and word primitives over the DeviceWindow and the EhmiWindow. The card's
// firmware shares this memory, so writes are paced: 1 ms after each byte written,
// a yield after each word.
#include "board/PacedAccess.h"

#include "Tarsa300.h"
#include "board/DeviceMemory.h"
#include "board/WindowBases.h"
#include "board/WindowLayout.h"
#include "platform/Platform.h"

namespace tarsa::board {
namespace {

// `touched` is the number of bytes the access really moves (words drop an odd byte).
int16_t CheckRange(uintptr_t base, int32_t offset, int32_t length, int32_t touched,
                   int16_t zeroLengthCode, const void* buffer) {
    if (base == 0) return TARSA_ERR_NO_WINDOW;
    if (length == 0) return zeroLengthCode;
    if (buffer == nullptr) return TARSA_ERR_ARGUMENT;
    if (!RangeInsideWindow(offset, touched, layout::kWindowSize)) return TARSA_ERR_ARGUMENT;
    return TARSA_OK;
}

int32_t WordBytes(int32_t byteLength) {
    return byteLength < 0 ? byteLength : byteLength & ~1;
}

int16_t ReadBytes(uintptr_t base, int32_t offset, uint8_t* buffer, int32_t length) {
    if (const int16_t rc = CheckRange(base, offset, length, length, TARSA_ERR_READ_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < length; ++i) buffer[i] = Load8(base + offset + i);
    return TARSA_OK;
}

int16_t WriteBytes(uintptr_t base, int32_t offset, const uint8_t* buffer, int32_t length) {
    if (const int16_t rc = CheckRange(base, offset, length, length, TARSA_ERR_WRITE_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < length; ++i) {
        Store8(base + offset + i, buffer[i]);
        platform::SleepMs(1);
    }
    return TARSA_OK;
}

}  // namespace

int16_t WindowReadBytes(int32_t offset, uint8_t* buffer, int32_t length) {
    return ReadBytes(g_windowBases.device, offset, buffer, length);
}

int16_t WindowWriteBytes(int32_t offset, const uint8_t* buffer, int32_t length) {
    return WriteBytes(g_windowBases.device, offset, buffer, length);
}

int16_t EhmiReadBytes(int32_t offset, uint8_t* buffer, int32_t length) {
    return ReadBytes(g_windowBases.ehmi, offset, buffer, length);
}

int16_t EhmiWriteBytes(int32_t offset, const uint8_t* buffer, int32_t length) {
    return WriteBytes(g_windowBases.ehmi, offset, buffer, length);
}

int16_t WindowReadWords(int32_t offset, uint16_t* buffer, int32_t byteLength) {
    const uintptr_t base = g_windowBases.device;
    if (const int16_t rc = CheckRange(base, offset, byteLength, WordBytes(byteLength),
                                      TARSA_ERR_READ_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < byteLength / 2; ++i) {
        buffer[i] = Load16(base + offset + 2 * i);
        platform::SleepMs(0);
    }
    return TARSA_OK;
}

int16_t WindowWriteWords(int32_t offset, const uint16_t* buffer, int32_t byteLength) {
    const uintptr_t base = g_windowBases.device;
    if (const int16_t rc = CheckRange(base, offset, byteLength, WordBytes(byteLength),
                                      TARSA_ERR_WRITE_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < byteLength / 2; ++i) {
        Store16(base + offset + 2 * i, buffer[i]);
        platform::SleepMs(0);
    }
    return TARSA_OK;
}

int16_t WindowReadByte(int32_t offset, uint8_t& value) {
    return WindowReadBytes(offset, &value, 1);
}
int16_t WindowWriteByte(int32_t offset, uint8_t value) {
    return WindowWriteBytes(offset, &value, 1);
}
int16_t WindowReadWord(int32_t offset, uint16_t& value) {
    return WindowReadWords(offset, &value, 2);
}
int16_t WindowWriteWord(int32_t offset, uint16_t value) {
    return WindowWriteWords(offset, &value, 2);
}
int16_t EhmiReadByte(int32_t offset, uint8_t& value) {
    return EhmiReadBytes(offset, &value, 1);
}
int16_t EhmiWriteByte(int32_t offset, uint8_t value) {
    return EhmiWriteBytes(offset, &value, 1);
}

}  // namespace tarsa::board
