// The bus's stations as the cycle reaches them: the process words and the station flag
// byte of one station. The claimed card (ClaimedCard) gives them through the library;
// every call runs on the cycle's thread alone. A failed call throws std::system_error.
#pragma once

#include <cstdint>

namespace gateway {

class StationBus {
  public:
    virtual ~StationBus() = default;
    // Input words [start, start + count) of a station (reads are not paced).
    virtual void ReadInputs(int station, int start, std::uint16_t* words, int count) = 0;
    // Output words [start, start + count): 1 ms per byte written, and the update byte.
    virtual void WriteOutputs(int station, int start, const std::uint16_t* words, int count) = 0;
    // The station flag byte; bit 1 set: the station does not answer.
    virtual std::uint8_t StationFlag(int station) = 0;
};

}  // namespace gateway
