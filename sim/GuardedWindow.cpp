#include "GuardedWindow.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

namespace tarsa::sim {

GuardedWindow::GuardedWindow(size_t size) : size_(size) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t body = (size + page - 1) / page * page;
    mappingSize_ = body + 2 * page;
    mapping_ = mmap(nullptr, mappingSize_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping_ == MAP_FAILED) std::abort();
    // The window sits flush against the upper guard page, so one byte past it faults.
    data_ = static_cast<uint8_t*>(mapping_) + page + (body - size);
    if (mprotect(static_cast<uint8_t*>(mapping_) + page, body, PROT_READ | PROT_WRITE) != 0)
        std::abort();
}

GuardedWindow::~GuardedWindow() {
    munmap(mapping_, mappingSize_);
}

}  // namespace tarsa::sim
