#include "WindowBoundsCheck.h"

#include "CardState.h"

namespace tarsa::test {

WindowBoundsCheck::WindowBoundsCheck(uintptr_t base, uint32_t size)
    : next_(tarsa::DefaultCard().windowBases.observer),
      base_(base),
      windowSize_(size),
      size_(size) {
    tarsa::DefaultCard().windowBases.observer = this;
}

WindowBoundsCheck::~WindowBoundsCheck() {
    tarsa::DefaultCard().windowBases.observer = next_;
}

void WindowBoundsCheck::Allow(uint32_t first, uint32_t size) {
    first_ = first;
    size_ = size;
}

void WindowBoundsCheck::AllowWholeWindow() {
    Allow(0, windowSize_);
}

void WindowBoundsCheck::Check(bool write, uintptr_t address, uint8_t width) {
    if (otherSize_ != 0 && address >= otherBase_ && address - otherBase_ + width <= otherSize_)
        return;
    const int64_t offset = static_cast<int64_t>(address - base_);
    if (offset < first_ || offset + width > int64_t{first_} + size_)
        strays_.push_back({write, offset, width});
}

void WindowBoundsCheck::BeforeRead(uintptr_t address, uint8_t width) {
    Check(false, address, width);
    if (next_) next_->BeforeRead(address, width);
}

void WindowBoundsCheck::Accessed(const board::WindowAccess& access) {
    if (access.kind == board::AccessKind::Write) Check(true, access.address, access.width);
    if (next_) next_->Accessed(access);
}

}  // namespace tarsa::test
