// The registry file reader: any file either loads or is refused with an
// error, and a loaded registry writes out a file that loads again. The
// reader hosts use to create a control refuses the same files with the same
// message and finds the same values.
#include "FuzzTarget.h"

#include "downloader/Registry.h"
#include "platform/runtime/RegistryText.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// The keys the input's own key lines name, as written and upper-cased: the
// lookups worth comparing.
std::vector<std::string> keysNamedIn(std::string_view text)
{
    std::vector<std::string> keys;
    for (std::size_t start = 0; start < text.size() && keys.size() < 32;) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() < 3 || line.front() != '[' || line.back() != ']')
            continue;
        std::string key(line.substr(1, line.size() - 2));
        keys.push_back(key);
        std::transform(key.begin(), key.end(), key.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        keys.push_back(key);
    }
    return keys;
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
    std::string loadError, readError;
    try {
        reg = Registry::load(in);
    } catch (const std::runtime_error& e) {
        loadError = e.what();
    }
    std::optional<dl::com::RegistryText> text;
    try {
        text = dl::com::RegistryText::read(in);
    } catch (const std::runtime_error& e) {
        readError = e.what();
    }
    dl::fuzz::require(readError == loadError, "both readers refuse a file with the same message, or neither does");
    if (!loadError.empty())
        return 0;
    for (const std::string& key : keysNamedIn(dl::fuzz::bytes(data, size)))
        for (const char* name : {"", "ThreadingModel", "x"})
            dl::fuzz::require(text->value(key, name) == reg.value(key, name), "both readers find the same value");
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
