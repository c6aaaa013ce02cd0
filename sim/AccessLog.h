// Every host access to the simulated card's windows, in order, with virtual time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarsa::sim {

enum class WindowId : uint8_t { Device, Ehmi };

struct LoggedAccess {
    uint64_t timeMs;
    bool write;
    uint32_t offset;
    uint8_t width;
    uint16_t value;
    WindowId window = WindowId::Device;

    bool operator==(const LoggedAccess&) const = default;
};

// An access the card would not take as the host made it: a word access to a byte-wide
// register, or a byte access to a word register.
struct AccessFailure {
    LoggedAccess access;
    const char* what;
};

class AccessLog {
  public:
    void Record(const LoggedAccess& access) { entries_.push_back(access); }
    void RecordFailure(const LoggedAccess& access, const char* what) {
        failures_.push_back({access, what});
    }
    // Forgets the accesses; the failures stay until ClearFailures, so a test that
    // clears the log on the way still sees every wrong access at its end.
    void Clear() { entries_.clear(); }
    void ClearFailures() { failures_.clear(); }
    const std::vector<LoggedAccess>& entries() const { return entries_; }
    const std::vector<AccessFailure>& failures() const { return failures_; }

    std::vector<LoggedAccess> Writes() const {
        std::vector<LoggedAccess> out;
        for (const auto& e : entries_)
            if (e.write) out.push_back(e);
        return out;
    }
    // Values written to one offset of a window (the device window unless told), in order.
    std::vector<uint16_t> WritesTo(uint32_t offset, WindowId window = WindowId::Device) const {
        std::vector<uint16_t> out;
        for (const auto& e : entries_)
            if (e.write && e.offset == offset && e.window == window) out.push_back(e.value);
        return out;
    }
    size_t ReadsOf(uint32_t offset, WindowId window = WindowId::Device) const {
        size_t n = 0;
        for (const auto& e : entries_)
            if (!e.write && e.offset == offset && e.window == window) ++n;
        return n;
    }

  private:
    std::vector<LoggedAccess> entries_;
    std::vector<AccessFailure> failures_;
};

}  // namespace tarsa::sim
