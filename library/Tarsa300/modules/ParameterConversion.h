// How the builders turn descriptor parameters (doubles) into codes, bits and raw
// 16-bit values. No conversion here is ever undefined behaviour: NaN, infinities and
// values beyond 32 bits are decided before any cast.
#pragma once

#include <cmath>
#include <cstdint>

namespace tarsa::modules {

// A limit the caller leaves open: it passes 9999 ("no upper limit") or -9999 ("no lower
// limit"), and the record carries the no-limit words, high byte first.
constexpr int32_t kNoUpperMarker = 9999;
constexpr int32_t kNoLowerMarker = -9999;
constexpr uint16_t kNoUpperLimit = 0x7FFF;
constexpr uint16_t kNoLowerLimit = 0x8000;

// A parameter looked up as a code: truncated toward zero. False for NaN, infinities
// and values whose truncation lies outside the signed 32-bit range: such a parameter
// is never a valid code.
inline bool ParameterAsCode(double p, int32_t& code) {
    if (!std::isfinite(p)) return false;
    const double t = std::trunc(p);
    if (t < -2147483648.0 || t > 2147483647.0) return false;
    code = static_cast<int32_t>(t);
    return true;
}

// A parameter used only as a flag or as low bits: its truncation, and 0 for a value
// that has no 32-bit truncation.
inline int32_t ParameterAsBits(double p) {
    int32_t code = 0;
    return ParameterAsCode(p, code) ? code : 0;
}

inline bool ParameterFlag(double p) {
    return ParameterAsBits(p) != 0;
}

// One row of a range table: the range's bounds in its engineering unit, the start of
// its nominal span (1 V or 4 mA for live-zero ranges, else 0) and the factor that
// maps engineering units onto raw counts.
struct RangeRow {
    double lower;
    double upper;
    double start;
    double factor;
};

// Clamps `value` to the row's bounds (infinities included) and converts it:
// raw = trunc((clamped - start) * factor). `value` receives the clamped value, for the
// builders that write it back. A row of factor 0 (a deactivated channel or group) sends
// 0 whatever the value, so a NaN there is sent as 0 and left as it is; anywhere else NaN
// lies in no range and gives false.
inline bool ClampAndConvert(double& value, const RangeRow& row, int16_t& raw) {
    if (std::isnan(value)) {
        if (row.factor != 0) return false;
        raw = 0;
        return true;
    }
    if (value < row.lower) value = row.lower;
    if (value > row.upper) value = row.upper;
    const double scaled = std::trunc((value - row.start) * row.factor);
    // Every row keeps its bounds inside the 16-bit field; saturate rather than wrap.
    raw = static_cast<int16_t>(scaled > 32767.0 ? 32767.0 : scaled < -32768.0 ? -32768.0 : scaled);
    return true;
}

// 16-bit values in the records: some high byte first, some low byte first.
inline void PutHighFirst(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value >> 8);
    at[1] = static_cast<uint8_t>(value & 0xFF);
}
inline void PutLowFirst(uint8_t* at, uint16_t value) {
    at[0] = static_cast<uint8_t>(value & 0xFF);
    at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace tarsa::modules
