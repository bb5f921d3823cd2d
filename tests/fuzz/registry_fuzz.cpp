// The registry file reader: any file either loads or is refused with an
// error, and a loaded registry writes out a file that loads again.
#include "FuzzTarget.h"

#include "downloader/Registry.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace {

const std::filesystem::path& scratch()
{
    static const std::filesystem::path dir = [] {
        auto d = std::filesystem::temp_directory_path() / ("dl-registry-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using dl::com::Registry;
    const auto in = scratch() / "in.ini";
    const auto out = scratch() / "out.ini";
    std::ofstream(in, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    Registry reg;
    try {
        reg = Registry::load(in);
    } catch (const std::runtime_error&) {
        return 0;
    }
    (void)reg.value("CLSID", "");
    (void)reg.hasKey("CLSID");
    reg.save(out);
    try {
        (void)Registry::load(out);
    } catch (const std::runtime_error&) {
        dl::fuzz::require(false, "a saved registry loads again");
    }
    return 0;
}
