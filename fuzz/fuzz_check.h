#pragma once
// What every fuzz target shares: a check that stops the run with a message
// (libFuzzer then keeps the input as a crash), and quiet diagnostics, since the
// parsers report on standard output and libFuzzer on standard error.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);          \
            std::abort();                                                                          \
        }                                                                                          \
    } while (false)

namespace quevra::fuzz {

inline std::string text_of(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline void silence_diagnostics() {
    if (!std::freopen("/dev/null", "w", stdout)) std::abort();
}

} // namespace quevra::fuzz

#define QUEVRA_FUZZ_QUIET_INIT                                                                     \
    extern "C" int LLVMFuzzerInitialize(int*, char***) {                                           \
        quevra::fuzz::silence_diagnostics();                                                       \
        return 0;                                                                                  \
    }
