#pragma once

#include <QFont>
#include <QString>

namespace platform {

// A font given by family and character height in pixels, bold or not. A
// family this desktop lacks falls back to the desktop's own; the size stays.
QFont FormFont(const QString& family, int pixelHeight, bool bold = false);

} // namespace platform
