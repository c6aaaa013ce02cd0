// The 240-byte parameter block of one module, as the download copies it into the
// station's output area, and the contract every module builder fulfils.
#pragma once
#include <cstdint>
#include <cstring>

#include "Tarsa300.h"
#include "WindowLayout.h"

namespace tarsa::modules {

constexpr uint32_t kBlockSize = 240;

struct ParameterBlock {
    uint8_t bytes[kBlockSize];
};

// Block header positions.
// The block's byte offsets, as the window layout defines them.
namespace block = layout::block;

// What identifies a module family on the wire and in the station's process image.
struct ModuleIdentity {
    uint8_t moduleId[2];
    uint16_t inputBytes;
    uint16_t outputBytes;
};

// A builder fills the complete block from the descriptor and names the module's
// identity (its input and output byte counts) in `built`. It writes the caller's block
// and `built` only when it succeeds; on failure (TARSA_ERR_ARGUMENT) the block stays all zero as
// BuildParameterBlock left it. Builders keep no state: the download adds the counts.
using Builder = int16_t (*)(ModuleDescriptor& descriptor, ParameterBlock& block,
                            ModuleIdentity& built);

// Lays the header and `words` parameter words (already in wire order, 2 bytes each)
// into a zeroed local block, then hands it and the module's identity to the caller:
// the last step of every successful build.
inline int16_t DeliverBlock(const ModuleDescriptor& descriptor, const ModuleIdentity& identity,
                            const uint8_t* paramBytes, uint8_t wordCount, ParameterBlock& out,
                            ModuleIdentity& built) {
    ParameterBlock local{};
    local.bytes[block::kLength] = static_cast<uint8_t>(16 + 2 * wordCount);
    local.bytes[block::kKind] = block::kKindModuleParameters;
    local.bytes[block::kSlot] = static_cast<uint8_t>(descriptor.slot & 0xFF);
    local.bytes[block::kModuleId] = identity.moduleId[0];
    local.bytes[block::kModuleId + 1] = identity.moduleId[1];
    local.bytes[block::kWordCount] = wordCount;
    std::memcpy(local.bytes + block::kParamWords, paramBytes, 2u * wordCount);
    out = local;
    built = identity;
    return TARSA_OK;
}

}  // namespace tarsa::modules
