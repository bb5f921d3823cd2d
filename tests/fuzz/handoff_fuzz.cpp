// The hand-off and settings readers on any bytes: the decoding, the line
// split and both parsers. The file name they give never holds a folder part,
// and the check box only ever takes one of its three states.
#include "FuzzTarget.h"

#include "window/HandOff.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace dl::window;
    const std::u16string text = decodeAnsi(dl::fuzz::bytes(data, size));
    const std::vector<std::u16string> lines = splitLines(text);
    for (const auto& line : lines)
        dl::fuzz::require(line.find_first_of(u"\r\n") == std::u16string::npos, "a line holds no line end");

    const HandOff h = parseHandOff(lines);
    if (h.CurFile)
        dl::fuzz::require(h.CurFile->find_first_of(u"\\/") == std::u16string::npos, "the file name has no folder part");
    if (h.CurUSER)
        dl::fuzz::require(h.CurUSER->rfind(u"Current User: ", 0) == 0, "the user label keeps its caption");

    for (int start : {0, 1, 2, 7}) {
        const int state = parseSettings(lines, start);
        dl::fuzz::require(state == start || (state >= 0 && state <= 2), "the check box has three states");
    }
    for (const auto& line : lines)
        (void)std::nearbyint(leadingNumber(line));
    return 0;
}
