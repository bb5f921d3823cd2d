// A wait on a condition with a deadline, for tests: polls `cond` until it
// holds (true) or the deadline passes (false). The caller asserts on the
// result with a message naming what it waited for.
#pragma once

#include <chrono>
#include <thread>

namespace dl::test {

inline constexpr std::chrono::milliseconds kEventually{20000}; // generous: a loaded machine is slow

template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds deadline = kEventually)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace dl::test
