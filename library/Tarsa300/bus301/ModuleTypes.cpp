// Register blocks of the six Tarsa301 module types.
#include "bus301/ModuleTypes.h"

#include <iterator>

namespace tarsa::bus301 {
namespace {
constexpr ModuleType kModuleTypes[] = {
    // id, data words, wait after header, clear data on layout
    {38, 1, true, true},   {39, 1, true, true},    {55, 2, true, false}, {72, 4, true, false},
    {81, 24, true, false}, {82, 24, false, false},  // its header is followed by no pause
};
}  // namespace

const ModuleType* FindModuleType(uint16_t id) {
    for (const ModuleType& type : kModuleTypes)
        if (type.id == id) return &type;
    return nullptr;
}

}  // namespace tarsa::bus301
