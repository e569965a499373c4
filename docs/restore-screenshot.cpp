// Draws the Restore window on a protected photo, without a display, for
// docs/restore.md and the README:
//   vortane-restore-screenshot OUTPUT.png
// The photo is drawn here (a landscape), saved as a JPEG, protected with key
// 83 in a temporary folder, and shown as `vortane --restore` shows it.

#include "application.h"
#include "restorewindow.h"
#include "transform.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <cstdio>

namespace {

QImage Landscape() {
    QImage photo(1600, 1067, QImage::Format_RGB32);
    QPainter p(&photo);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 700);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(250, 190, 120));
    p.fillRect(photo.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(255, 235, 170));
    p.drawEllipse(QPointF(1150, 520), 90, 90);
    const QColor hills[] = {QColor(90, 110, 140), QColor(60, 110, 80), QColor(35, 80, 45)};
    for (int layer = 0; layer < 3; ++layer) {
        QPainterPath path;
        const double base = 620 + layer * 140;
        path.moveTo(0, 1067);
        for (int x = 0; x <= 1600; x += 40)
            path.lineTo(x, base - 90 * std::sin(x / (180.0 + layer * 70) + layer * 1.7));
        path.lineTo(1600, 1067);
        p.setBrush(hills[layer]);
        p.drawPath(path);
    }
    return photo;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT.png\n", argv[0]);
        return 2;
    }
    const QString out = QFile::decodeName(argv[1]);
    // The same picture whatever the desktop's settings.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", "1");
    for (const char* name :
         {"QT_SCREEN_SCALE_FACTORS", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME", "QT_FONT_DPI"})
        qunsetenv(name);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int argc1 = 1;
    platform::Application app(argc1, argv);

    QTemporaryDir dir;
    QByteArray jpeg;
    {
        QBuffer buffer(&jpeg);
        buffer.open(QIODevice::WriteOnly);
        Landscape().save(&buffer, "JPEG", 85);
    }
    TransformBlock(reinterpret_cast<std::uint8_t*>(jpeg.data()), size_t(jpeg.size()), 83);
    const QString file = dir.filePath(QStringLiteral("holidays.vtn"));
    QFile protectedFile(file);
    if (!protectedFile.open(QIODevice::WriteOnly) || protectedFile.write(jpeg) != jpeg.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(file));
        return 1;
    }
    protectedFile.close();

    RestoreWindow window;
    window.resize(600, 340);
    window.show();
    QSignalSpy previewed(&window, &RestoreWindow::previewShown);
    window.setFile(QFile::encodeName(file));
    if (!previewed.wait(60000)) {
        std::fprintf(stderr, "no preview came\n");
        return 1;
    }
    QTest::qWait(100);
    if (!window.grab().save(out)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
