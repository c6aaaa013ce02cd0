// The module types of the first-generation bus and the layout of their parameter
// blocks, field by field, for `tarsa modules build`. The block is a hardware format:
// a 16-byte header, then the module's parameter record of 4, 14 or 35 words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tarsa::tool {

struct ModuleType {
    int code;
    const char* builder;  // null: no builder (the library answers 1)
    const char* what;
    int inputBytes;
    int outputBytes;
};

const std::vector<ModuleType>& ModuleTypes();
const ModuleType* FindModuleType(int code);

// One field of a block: bytes [first, last], how its value reads.
struct BlockField {
    enum class Kind { Byte, WordLowFirst, WordHighFirst, Bytes };
    int first;
    int last;
    Kind kind;
    std::string name;
};

// The fields of the block that `code`'s builder lays out, in byte order; the bytes up to
// 239 that no field covers are zero.
std::vector<BlockField> BlockFields(int code);

}  // namespace tarsa::tool
