// Draws each of the program's windows as the README shows them, without a
// display, and saves the pictures into a folder, or compares them with the
// pictures in another one:
//   vortane-screenshots OUTPUT_FOLDER [--compare FOLDER]
// It draws at scale 1 (main-window.png, key-dialog.png, about-box.png,
// progress-window.png), then runs itself again at scale 2 for
// main-window-scale2.png. Each picture records what drew it (Qt's version,
// the style and the fonts): pictures drawn by something else are not
// compared, since their pixels differ for reasons that are not ours.
// Exit status: 0 done (or all the same), 1 a picture differs or could not be
// written, 77 nothing could be compared.

#include "aboutbox.h"
#include "application.h"
#include "backgroundtask.h"
#include "form1.h"
#include "passworddlg1.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QLineEdit>
#include <QLocale>
#include <QProcess>
#include <QProgressDialog>
#include <QStyle>
#include <QTest>
#include <cstdio>
#include <cstring>

namespace {

constexpr int Skipped = 77;
const char* const RendererKey = "Drawn with";

// What decides the pixels besides our code.
QString Renderer(QWidget* window) {
    return QStringLiteral("Qt %1, style %2, fonts %3 and %4, scale %5")
        .arg(QString::fromLatin1(qVersion()), QApplication::style()->name(),
             QFontInfo(QApplication::font()).family(), QFontInfo(window->font()).family(),
             QString::fromLatin1(qgetenv("QT_SCALE_FACTOR")));
}

QImage Draw(QWidget* window) {
    window->show();
    QTest::qWait(100);
    QImage image = window->grab().toImage();
    window->hide();
    image.setText(QString::fromLatin1(RendererKey), Renderer(window));
    return image;
}

// Saves the picture; with a folder to compare with, compares it with the one
// there. Returns 0, 1 (differs or not written) or Skipped.
int Save(QWidget* window, const QString& out, const QString& compare, const QString& name) {
    const QImage image = Draw(window);
    const QString file = out + u'/' + name;
    if (!image.save(file)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(file));
        return 1;
    }
    if (compare.isEmpty())
        return 0;
    const QString committed = compare + u'/' + name;
    const QImage old(committed);
    if (old.isNull()) {
        std::printf("%s: missing from %s\n", qPrintable(name), qPrintable(compare));
        return 1;
    }
    const QString drawnWith = old.text(QString::fromLatin1(RendererKey));
    const QString now = image.text(QString::fromLatin1(RendererKey));
    if (drawnWith.isEmpty()) {
        std::printf("%s: not drawn by this program: docs/make-screenshots draws it again\n",
                    qPrintable(name));
        return 1;
    }
    if (drawnWith != now) {
        std::printf(
            "%s: not compared: it was drawn with %s, this is %s\n", qPrintable(name),
            qPrintable(drawnWith.isEmpty() ? QStringLiteral("something unknown") : drawnWith),
            qPrintable(now));
        return Skipped;
    }
    const QImage a = old.convertToFormat(QImage::Format_ARGB32);
    const QImage b = image.convertToFormat(QImage::Format_ARGB32);
    if (a.size() != b.size()) {
        std::printf("%s: %dx%d, but the window is %dx%d now (%s); docs/make-screenshots draws it "
                    "again\n",
                    qPrintable(name), a.width(), a.height(), b.width(), b.height(),
                    qPrintable(file));
        return 1;
    }
    qsizetype differing = 0;
    for (int y = 0; y < a.height(); ++y) {
        const auto* rowA = reinterpret_cast<const QRgb*>(a.constScanLine(y));
        const auto* rowB = reinterpret_cast<const QRgb*>(b.constScanLine(y));
        for (int x = 0; x < a.width(); ++x)
            differing += rowA[x] != rowB[x];
    }
    if (differing) {
        std::printf("%s: %lld pixels differ from the window now (%s); docs/make-screenshots "
                    "draws it again\n",
                    qPrintable(name), static_cast<long long>(differing), qPrintable(file));
        return 1;
    }
    std::printf("%s: the same\n", qPrintable(name));
    return 0;
}

// Of the results of several pictures: a difference (or any other failure)
// counts first, then a picture not compared.
int Worst(int a, int b) {
    if ((a != 0 && a != Skipped) || (b != 0 && b != Skipped))
        return 1;
    return a == Skipped || b == Skipped ? Skipped : 0;
}

} // namespace

int main(int argc, char** argv) {
    QString out, compare;
    bool scale2 = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--compare") && i + 1 < argc)
            compare = QFile::decodeName(argv[++i]);
        else if (!std::strcmp(argv[i], "--scale2"))
            scale2 = true;
        else if (out.isEmpty() && argv[i][0] != '-')
            out = QFile::decodeName(argv[i]);
        else {
            std::fprintf(stderr, "usage: %s OUTPUT_FOLDER [--compare FOLDER]\n", argv[0]);
            return 2;
        }
    }
    if (out.isEmpty())
        out = QStringLiteral(".");
    // The same pictures whatever the desktop's settings: no display, one
    // scale, Qt's own style, no platform theme, English.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QT_SCALE_FACTOR", scale2 ? "2" : "1");
    for (const char* name : {"QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                             "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI", "QT_STYLE_OVERRIDE",
                             "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR_ROUNDING_POLICY"})
        qunsetenv(name);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int argc1 = 1;
    platform::Application app(argc1, argv);
    QDir().mkpath(out);

    app.createForm(Form1);
    Form1->Edit1->setText(QStringLiteral("/home/ada/Documents/letter.odt"));
    if (scale2)
        return Save(Form1, out, compare, QStringLiteral("main-window-scale2.png"));

    TPasswordDlg1 password;
    password.Password->setText(QStringLiteral("correct horse"));
    TAboutBox about;
    // The progress window as a long copy shows it.
    const auto progressWindow =
        platform::CreateProgressWindow(QStringLiteral("Encrypting holidays-2026.mkv"));
    QProgressDialog& progress = *progressWindow;
    progress.setValue(420);

    int result = Save(Form1, out, compare, QStringLiteral("main-window.png"));
    result = Worst(result, Save(&password, out, compare, QStringLiteral("key-dialog.png")));
    result = Worst(result, Save(&about, out, compare, QStringLiteral("about-box.png")));
    result = Worst(result, Save(&progress, out, compare, QStringLiteral("progress-window.png")));

    // Scale 2 is set when Qt starts: another run of this program.
    QStringList args{out, QStringLiteral("--scale2")};
    if (!compare.isEmpty())
        args << QStringLiteral("--compare") << compare;
    std::fflush(stdout);
    QProcess scaled;
    scaled.setProcessChannelMode(QProcess::ForwardedChannels);
    scaled.start(QCoreApplication::applicationFilePath(), args);
    if (!scaled.waitForFinished(60000) || scaled.exitStatus() != QProcess::NormalExit) {
        std::fprintf(stderr, "the run at scale 2 failed\n");
        return 1;
    }
    return Worst(result, scaled.exitCode());
}
