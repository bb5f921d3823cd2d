// KeepUrlExtension: the save location with the extension of the address, so
// that the file keeps the type the address names. A pure function of the two
// texts, private to the control and exposed for its own tests.
#pragma once

#include <string>

namespace dl {

// Throws std::out_of_range when either text is five characters or shorter.
std::u16string KeepUrlExtension(const std::u16string& strUrl, const std::u16string& strLocation);

} // namespace dl
