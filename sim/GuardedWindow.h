// 16 KB of memory standing for the card's window, between two inaccessible guard
// pages: any access outside the window faults at once.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tarsa::sim {

class GuardedWindow {
  public:
    explicit GuardedWindow(size_t size);
    ~GuardedWindow();
    GuardedWindow(const GuardedWindow&) = delete;
    GuardedWindow& operator=(const GuardedWindow&) = delete;

    uint8_t* data() const { return data_; }
    uintptr_t base() const { return reinterpret_cast<uintptr_t>(data_); }
    size_t size() const { return size_; }

  private:
    void* mapping_ = nullptr;
    size_t mappingSize_ = 0;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tarsa::sim
