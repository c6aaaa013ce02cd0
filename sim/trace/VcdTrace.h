// Writes what the card sees of its window as a Value Change Dump (IEEE 1364 VCD, as
// GTKWave, PulseView and sigrok read it): one signal per named byte or word, grouped in
// one scope per station, time stamps in microseconds. Two events in scope "access" mark
// the time stamps at which the host or the card changed something; a writer may ask for
// more events there (a recording's reads, operations, divergence).
//
// Fed with changes: each host write the card sees and each byte the card changes
// itself. A write that leaves a signal's value as it was is no change and is not
// dumped.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "TraceSignals.h"

namespace tarsa::trace {

enum class Writer : uint8_t { Host, Card };

class VcdTrace {
  public:
    // Writes the header and the window's contents at `startUs` as initial values.
    // `window` is the image to start from (kWindowSize bytes); `version` names the
    // program in the header.
    VcdTrace(std::ostream& out, std::vector<TraceSignal> signals, const uint8_t* window,
             uint64_t startUs, const std::string& version,
             const std::vector<std::string>& events = {});

    // `width` bytes at `offset` now hold `value` (little-endian), changed by `who`.
    // Times never go backwards in the dump: an earlier time is taken as the last one.
    void Change(uint64_t us, Writer who, uint32_t offset, uint8_t width, uint16_t value);
    // Several single bytes changed together (one look at the window): the bytes at
    // `offsets` now hold `values`. A word whose two bytes are among them is dumped once.
    void ChangeBytes(uint64_t us, Writer who, const uint16_t* offsets, const uint8_t* values,
                     uint32_t count);
    // Every byte in [begin, end) of `window` that differs from the trace's image was
    // changed by the card.
    void ScanCardChanges(uint64_t us, const volatile uint8_t* window, uint32_t begin, uint32_t end);
    // The `n`-th of the events asked for fires at `us`.
    void Fire(uint64_t us, size_t n);
    // Closes the dump with a last time stamp, so that a viewer knows where it ends.
    void Finish(uint64_t us);

    const std::vector<TraceSignal>& signals() const { return signals_; }
    uint64_t changesWritten() const { return changesWritten_; }

  private:
    struct Code {
        std::string id;
        uint32_t offset;
        uint8_t width;
        uint16_t value;
    };
    void WriteHeader(const std::string& version);
    void Apply(uint64_t us, Writer who, const std::vector<uint32_t>& bytes);
    void Stamp(uint64_t us);
    uint16_t ImageValue(uint32_t offset, uint8_t width) const;
    void WriteValue(const Code& code);

    std::ostream& out_;
    std::vector<TraceSignal> signals_;
    std::vector<uint32_t> signalCode_;              // code index per signal
    std::vector<Code> codes_;                       // one per distinct (offset, width)
    std::vector<std::vector<uint32_t>> byteCodes_;  // codes covering each byte
    std::vector<uint8_t> image_;
    std::string hostEvent_, cardEvent_;
    std::vector<std::string> eventNames_, eventIds_;
    uint64_t lastUs_ = 0;
    uint64_t changesWritten_ = 0;
    bool finished_ = false;
};

// The VCD identifier code of the n-th variable: printable ASCII '!' .. '~' but '$'.
std::string VcdIdentifier(uint32_t n);

}  // namespace tarsa::trace
