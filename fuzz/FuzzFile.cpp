#include "FuzzFile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace tarsa::fuzz {

namespace {
char g_path[64] = "/tmp/tarsa_fuzz_XXXXXX";
bool g_created = false;

void RemoveFile() {
    unlink(g_path);
}

int LowestFreeDescriptor() {
    const int fd = dup(0);
    if (fd >= 0) close(fd);
    return fd;
}
}  // namespace

const char* FilePath() {
    if (!g_created) {
        const int fd = mkstemp(g_path);
        if (fd < 0) std::abort();
        close(fd);
        std::atexit(RemoveFile);
        g_created = true;
    }
    return g_path;
}

void WriteFile(const uint8_t* data, size_t size) {
    std::FILE* f = std::fopen(FilePath(), "wb");
    if (f == nullptr) std::abort();
    if (size != 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
}

void CheckNoDescriptorLeak() {
    static const int first = LowestFreeDescriptor();
    if (LowestFreeDescriptor() != first) {
        std::fprintf(stderr, "a file descriptor was left open\n");
        std::abort();
    }
}

}  // namespace tarsa::fuzz
