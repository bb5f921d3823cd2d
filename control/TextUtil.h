// Small text helpers of the control.
#pragma once

#include <string>
#include <string_view>

namespace dl {

// Up to `count` characters of `text` from position `start`, counting from 1.
inline std::u16string mid(std::u16string_view text, std::size_t start, std::size_t count)
{
    if (start < 1 || start > text.size())
        return {};
    return std::u16string(text.substr(start - 1, count));
}

} // namespace dl
