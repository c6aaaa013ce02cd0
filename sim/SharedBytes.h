// Bytes of the window the card shares with the host. On the real clock the host's
// thread and the card's runner touch them at the same time, as the host and the card's
// firmware do: each access is a relaxed atomic load or store of one byte, like the
// library's own accesses, so that a thread sanitizer takes them for what they are.
#pragma once

#include <cstdint>
#include <cstring>

namespace tarsa::sim {

inline uint8_t LoadShared(const uint8_t* at) {
    return __atomic_load_n(at, __ATOMIC_RELAXED);
}
inline void StoreShared(uint8_t* at, uint8_t value) {
    __atomic_store_n(at, value, __ATOMIC_RELAXED);
}

// A machine word of bytes at once (`at` aligned to it), for a scan of the window: each
// byte is still one the host writes on its own; only the reader takes them together.
constexpr uint32_t kSharedChunk = sizeof(uintptr_t);
inline void LoadSharedChunk(const uint8_t* at, uint8_t (&bytes)[kSharedChunk]) {
    const uintptr_t chunk =
        __atomic_load_n(reinterpret_cast<const uintptr_t*>(at), __ATOMIC_RELAXED);
    std::memcpy(bytes, &chunk, sizeof chunk);
}

// An area of the window, indexed like an array: `area[k] = v`, `uint8_t v = area[k]`.
class SharedBytes {
  public:
    class Cell {
      public:
        explicit Cell(uint8_t* at) : at_(at) {}
        operator uint8_t() const { return LoadShared(at_); }
        Cell& operator=(uint8_t value) {
            StoreShared(at_, value);
            return *this;
        }
        Cell& operator=(const Cell& other) { return *this = static_cast<uint8_t>(other); }

      private:
        uint8_t* at_;
    };

    SharedBytes() = default;
    explicit SharedBytes(uint8_t* base) : base_(base) {}
    explicit operator bool() const { return base_ != nullptr; }
    Cell operator[](uint32_t offset) const { return Cell(base_ + offset); }

  private:
    uint8_t* base_ = nullptr;
};

}  // namespace tarsa::sim
