#pragma once

#include <QColor>
#include <cstdint>

namespace Platform {

/** The toolkit's colour for a packed colour: red in the low byte, then green, then blue. */
inline QColor toColor(int32_t packed)
{
    return QColor(packed & 0xff, (packed >> 8) & 0xff, (packed >> 16) & 0xff);
}

} // namespace Platform
