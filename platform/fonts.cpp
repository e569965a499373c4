#include "fonts.h"

#include <QApplication>
#include <QFontDatabase>

namespace platform {

QFont FormFont(const QString& family, int pixelHeight, bool bold) {
    QFont font = QApplication::font();
    if (QFontDatabase::families().contains(family, Qt::CaseInsensitive))
        font.setFamily(family);
    font.setPixelSize(pixelHeight);
    font.setBold(bold);
    return font;
}

} // namespace platform
