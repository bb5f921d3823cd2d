// Texts and lengths at the edge between our types and Qt's: UTF-16 texts,
// and twips, the unit every form and page is laid out in.
#pragma once

#include <QString>

#include <string>
#include <string_view>

namespace dl {

inline QString qs(std::u16string_view s)
{
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

inline std::u16string u16(const QString& s)
{
    return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), static_cast<std::size_t>(s.size()));
}

// 1440 twips to the inch: 15 twips a pixel at 96 dots per inch.
constexpr int twipsToPixels(int twips, double logicalDpi)
{
    const double px = twips * logicalDpi / 1440.0;
    return static_cast<int>(px < 0 ? px - 0.5 : px + 0.5);
}

} // namespace dl
