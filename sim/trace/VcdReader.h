// Reads a Value Change Dump back: the variables with their dotted scope names and every
// value change, in order, with its time. Enough of IEEE 1364 for the traces written by
// VcdTrace and for dumps of other tools of the same shape (vectors, scalars, events).
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace tarsa::trace {

struct VcdVariable {
    std::string fullName;  // "st02.dl_control"
    std::string id;        // identifier code
    std::string type;      // "wire", "event", ...
    uint32_t bits = 1;
};

struct VcdChange {
    uint64_t time;      // in units of the time scale
    std::string value;  // binary digits (0 1 x z), or "1" for an event
};

struct VcdDump {
    double microsecondsPerUnit = 1.0;
    std::vector<VcdVariable> variables;
    // Changes per identifier code, in the order of the dump; several variables may
    // share one code.
    std::vector<std::string> ids;                 // distinct codes
    std::vector<std::vector<VcdChange>> changes;  // parallel to ids
    uint64_t endTime = 0;                         // the last time stamp

    const std::vector<VcdChange>* ChangesOf(const std::string& id) const;
};

// false and a message in `error` when the dump is malformed.
bool ReadVcd(std::istream& in, VcdDump& dump, std::string& error);

}  // namespace tarsa::trace
