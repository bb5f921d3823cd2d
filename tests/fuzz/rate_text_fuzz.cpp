// FormatRate and FormatTimeLeft over every bit pattern of their arguments,
// NaN and infinities included: no crash and no undefined conversion; a time
// text is never empty, and the only failure is the overflow of the hour form.
// The rest of the input, in pairs, goes through one RateTexts, whose texts
// are the format functions' whatever came before.
#include "FuzzTarget.h"

#include "control/RateText.h"
#include "downloader/Numbers.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < sizeof(double) + sizeof(float))
        return 0;
    double rate;
    float seconds;
    std::memcpy(&rate, data, sizeof rate);
    std::memcpy(&seconds, data + sizeof rate, sizeof seconds);

    const std::u16string r = dl::FormatRate(rate, u',');
    dl::fuzz::require(r.empty() || r.ends_with(u" Bytes/S") || r.ends_with(u" KB/S"), "a rate text has its unit");
    dl::fuzz::require(dl::FormatRate(static_cast<double>(seconds), u'.').size() < 32, "a rate text is short");
    try {
        const std::u16string t = dl::FormatTimeLeft(seconds);
        dl::fuzz::require(!t.empty(), "a time text is never empty");
    } catch (const dl::OverflowError&) {
    }

    dl::RateTexts kept;
    for (std::size_t at = 0; at + sizeof(double) + sizeof(float) <= size; at += sizeof(double) + sizeof(float)) {
        std::memcpy(&rate, data + at, sizeof rate);
        std::memcpy(&seconds, data + at + sizeof rate, sizeof seconds);
        dl::fuzz::require(kept.rate(rate) == dl::FormatRate(rate), "a kept rate text is the one formatted");
        try {
            const std::u16string t = dl::FormatTimeLeft(seconds);
            dl::fuzz::require(kept.timeLeft(seconds) == t, "a kept time text is the one formatted");
        } catch (const dl::OverflowError&) {
        }
    }
    return 0;
}
