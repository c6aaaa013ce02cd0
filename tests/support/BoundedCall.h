// A call that reads something hostile (a file, a tree, a profile) run in a child
// process under the bounds such a call must keep: an address space of what the process
// uses plus a small margin, and a time bound. For death tests: EXPECT_EXIT(
// WithinBounds(...), ExitedWithCode(0), "^" + Literal(line) + "$") also checks what the
// call printed.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace tarsa::test {

constexpr auto kCallBound = std::chrono::seconds(1);
// The call reads a few small files or one bounded text: the margin is for its heap.
constexpr uint64_t kAddressSpaceMargin = 64ull << 20;

// In the child: the address space limited to what the process uses now plus
// kAddressSpaceMargin (a sanitizer reserves terabytes of shadow: there the limit cannot
// apply), an alarm as the last resort for a call that never returns; then `run`, which
// must return true within kCallBound. Exits 0 when it did; 4 (and how long it took,
// on standard error) when it was too slow.
[[noreturn]] inline void WithinBounds(const std::function<bool()>& run) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
    long pages = 0;
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
        std::fclose(statm);
    }
    const rlim_t limit = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + kAddressSpaceMargin;
    const rlimit space{limit, limit};
    if (pages == 0 || setrlimit(RLIMIT_AS, &space) != 0) std::_Exit(5);
#endif
    alarm(10);
    const auto start = std::chrono::steady_clock::now();
    const bool ok = run();
    const auto took = std::chrono::steady_clock::now() - start;
    if (took > kCallBound) {
        std::fprintf(stderr, "took %lld ms\n",
                     static_cast<long long>(
                         std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
        std::_Exit(4);
    }
    std::_Exit(ok ? 0 : 1);
}

// `text` as a POSIX extended regular expression that matches it exactly.
inline std::string Literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (std::strchr(".[]{}()\\*+?^$|", c) != nullptr) out += '\\';
        out += c;
    }
    return out;
}

}  // namespace tarsa::test
