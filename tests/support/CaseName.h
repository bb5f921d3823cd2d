// Table cases with a `name` print as that name, so gtest's messages and the
// test names ctest lists stay short and stable instead of dumping the case's
// bytes. In each file's anonymous namespace: using dl::test::PrintTo;
#pragma once

#include <ostream>
#include <string>

namespace dl::test {

template <typename Case>
requires requires(const Case& c) { c.name; }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The name gtest gives each row: INSTANTIATE_TEST_SUITE_P(..., RowName()).
struct RowName {
    template <typename Info>
    std::string operator()(const Info& row) const
    {
        return std::string(row.param.name);
    }
};

} // namespace dl::test
