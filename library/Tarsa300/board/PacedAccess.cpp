// Byte and word primitives over a window of the card (DeviceWindow or EhmiWindow). The card's
// firmware shares this memory, so writes are paced: 1 ms after each byte written,
// a yield after each word.
#include "board/PacedAccess.h"

#include "Tarsa300.h"
#include "WindowLayout.h"
#include "board/DeviceMemory.h"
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

}  // namespace

int16_t WindowReadBytesChecked(Window window, int32_t offset, uint8_t* buffer, int32_t length) {
    if (const int16_t rc =
            CheckRange(window.base, offset, length, length, TARSA_ERR_READ_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < length; ++i) buffer[i] = Load8(window, offset + i);
    return TARSA_OK;
}

int16_t WindowReadWordAsBytesChecked(Window window, int32_t offset, uint16_t& value) {
    uint8_t bytes[2];
    if (const int16_t rc = WindowReadBytesChecked(window, offset, bytes, 2)) return rc;
    value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return TARSA_OK;
}

int16_t WindowWriteBytes(const Window& window, int32_t offset, const uint8_t* buffer,
                         int32_t length) {
    if (const int16_t rc =
            CheckRange(window.base, offset, length, length, TARSA_ERR_WRITE_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < length; ++i) {
        Store8(window, offset + i, buffer[i]);
        platform::SleepMs(1);
    }
    return TARSA_OK;
}

int16_t WindowReadWords(const Window& window, int32_t offset, uint16_t* buffer,
                        int32_t byteLength) {
    if (const int16_t rc = CheckRange(window.base, offset, byteLength, WordBytes(byteLength),
                                      TARSA_ERR_READ_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < byteLength / 2; ++i) {
        buffer[i] = Load16(window, offset + 2 * i);
        platform::SleepMs(0);
    }
    return TARSA_OK;
}

int16_t WindowWriteWords(const Window& window, int32_t offset, const uint16_t* buffer,
                         int32_t byteLength) {
    if (const int16_t rc = CheckRange(window.base, offset, byteLength, WordBytes(byteLength),
                                      TARSA_ERR_WRITE_LENGTH, buffer))
        return rc;
    for (int32_t i = 0; i < byteLength / 2; ++i) {
        Store16(window, offset + 2 * i, buffer[i]);
        platform::SleepMs(0);
    }
    return TARSA_OK;
}

int16_t WindowReadByte(const Window& window, int32_t offset, uint8_t& value) {
    return WindowReadBytes(window, offset, &value, 1);
}
int16_t WindowWriteByte(const Window& window, int32_t offset, uint8_t value) {
    return WindowWriteBytes(window, offset, &value, 1);
}
int16_t WindowReadWord(const Window& window, int32_t offset, uint16_t& value) {
    return WindowReadWords(window, offset, &value, 2);
}
int16_t WindowWriteWord(const Window& window, int32_t offset, uint16_t value) {
    return WindowWriteWords(window, offset, &value, 2);
}

}  // namespace tarsa::board
