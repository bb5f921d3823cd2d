// What every fuzz target shares: the libFuzzer entry point, and a check that
// stops the run loudly when a property of the code under test does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace dl::fuzz {

inline void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "property broken: %s\n", what);
        std::abort();
    }
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size)
{
    return {reinterpret_cast<const char*>(data), size};
}

// Pairs of bytes as UTF-16 code units, lone surrogates and all.
inline std::u16string units(std::string_view b)
{
    std::u16string out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
        out.push_back(
            static_cast<char16_t>(static_cast<std::uint8_t>(b[i]) | static_cast<std::uint8_t>(b[i + 1]) << 8));
    return out;
}

} // namespace dl::fuzz
