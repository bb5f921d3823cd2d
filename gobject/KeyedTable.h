// Tables that line up with an enum: each row names its key, and two checks
// beside the table prove that every key has a row and that each row sits at
// its key's index, so a key added to the enum cannot be left out of the
// table or its row put in the wrong place. The enum ends with Count.
#pragma once

#include <array>
#include <cstddef>

namespace dl::binding {

template <class Key>
constexpr std::size_t indexOf(Key key)
{
    return static_cast<std::size_t>(key);
}

template <class Key>
inline constexpr std::size_t kKeyCount = indexOf(Key::Count);

template <class Row, std::size_t N>
constexpr bool keyedInOrder(const std::array<Row, N>& rows)
{
    for (std::size_t i = 0; i < N; ++i)
        if (indexOf(rows[i].key) != i)
            return false;
    return true;
}

} // namespace dl::binding
