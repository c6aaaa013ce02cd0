// Arbitrary files for tarsa-gateway's configuration reader, toml++ included: each is read
// or refused with findings, never both and never neither; every finding has a line of
// the file or 0; every file the reader opened (the configuration, a password file it
// names) is closed again.
#include <cstdint>
#include <cstdlib>

#include "Config.h"
#include "FuzzFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tarsa::fuzz::WriteFile(data, size);
    // The resolver is left alone: a host name would ask the network.
    gateway::LoadOptions options;
    options.resolveNames = false;
    const gateway::LoadResult result = gateway::LoadConfig(tarsa::fuzz::FilePath(), options);
    if (result.config.has_value() != result.findings.empty()) std::abort();
    for (const gateway::Finding& finding : result.findings) {
        if (finding.line < 0 || finding.message.empty()) std::abort();
        if (gateway::FormatFinding(tarsa::fuzz::FilePath(), finding).empty()) std::abort();
    }
    tarsa::fuzz::CheckNoDescriptorLeak();
    return 0;
}
