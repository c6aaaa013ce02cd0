// An outside program in C++, built against the installed library with
// find_package(Tarsa300): it describes a module's block with the C++ interface, finds
// the card and reads station 1's input words.
#include <cstdio>

#include "Tarsa300.hpp"

int main() {
    ModuleDescriptor module{};
    module.typeCode = 10012;
    const tarsa300::ModuleBlock block = tarsa300::describe_block(module);
    std::printf("c++ consumer: block of %d bytes, %zu fields; %s: %s\n", block.bytes[0],
                block.fields.size(), tarsa300::result_category().name(),
                tarsa300::make_error_code(tarsa300::errc::timeout).message().c_str());
    if (const int16_t rc = KQ_OpenExtMdl(); rc != TARSA_OK) {
        std::printf("open: %d\n", rc);
        return 1;
    }
    uint16_t words[2] = {};
    const bool ok = CFG_ConfigStart() == TARSA_OK && CFG_Confige_HMI(1, 8, 8, 2) == TARSA_OK &&
                    CFG_AllConfigFinish(0) == TARSA_OK &&
                    KQ_GetExtIoValueEx(0, words, 2, 1) == TARSA_OK;
    KQ_CloseExtMdl();
    if (!ok) return 1;
    std::printf("c++ consumer: station 1 inputs %04X %04X\n", words[0], words[1]);
    return 0;
}
