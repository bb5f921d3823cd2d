// Stand-in for the platform's program runner until it is shared.
#pragma once

#include <string_view>

namespace dl {

namespace windowStyle {
constexpr int kHidden = 0;
constexpr int kNormalFocus = 1;
} // namespace windowStyle

class ProgramRunner {
public:
    virtual ~ProgramRunner() = default;
    virtual bool run(std::u16string_view commandLine, int windowStyle) = 0;
};

} // namespace dl
