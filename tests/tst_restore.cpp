// The Restore window, headless: the names it proposes, what it lists and
// shows for protected, unprotected and unknown files, Cancel during the
// search, and the restored copy written through the save dialog.
#include "fileutil.h"
#include "modaldriver.h"
#include "restorename.h"
#include "restorewindow.h"
#include "testmain.h"
#include "transformed.h"

#include <QBuffer>
#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QUrl>

class TestRestore : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void proposedName_data();
    void proposedName();
    void textPreview_data();
    void textPreview();

    void protectedPicture();
    void protectedLatin1Text();
    void notProtected();
    void nothingFound();
    void cancelDuringSearch();
    void restoreWritesTheOriginal_data();
    void restoreWritesTheOriginal();
    void restoreErrorIsTheMainWindowsMessage();
    void fitsSmallScreen();
    void droppedFileReplacesTheShownOne();

private:
    QByteArray path(const QByteArray& name) const {
        return QFile::encodeName(m_dir->path()) + '/' + name;
    }
    // Shows `file` and waits for the search and the first preview.
    void show(const QByteArray& file);
    template <class T> T* child(const char* name) const {
        return m_window->findChild<T*>(QString::fromLatin1(name));
    }
    QString status() const { return child<QLabel>("Status")->text(); }
    QTreeWidget* list() const { return child<QTreeWidget>("Candidates"); }

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<RestoreWindow> m_window;
};

namespace {

// A picture that compresses poorly enough to be more than a signature.
QByteArray PngBytes() {
    QImage image(96, 64, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(x * 2, y * 3, (x * y) & 0xFF));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray Latin1Letter() {
    return QStringLiteral("Chère Amélie,\nvoilà la lettre que je t'avais promise.\n"
                          "À bientôt, François\n")
        .toLatin1()
        .repeated(20);
}

} // namespace

void TestRestore::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The tests of names and texts need no window.
    const QByteArray test = QTest::currentTestFunction();
    if (test == "proposedName" || test == "textPreview")
        return;
    m_window = std::make_unique<RestoreWindow>();
    m_window->show();
}

void TestRestore::cleanup() {
    m_window.reset();
    m_dir.reset();
    QCOMPARE(LeftoverWindows(), QString());
}

void TestRestore::show(const QByteArray& file) {
    QSignalSpy ended(m_window.get(), &RestoreWindow::searchEnded);
    QSignalSpy previewed(m_window.get(), &RestoreWindow::previewShown);
    m_window->setFile(file);
    QVERIFY(m_window->searching());
    QVERIFY(ended.wait(30000));
    if (list()->topLevelItemCount() > 0 || child<QWidget>("KeyRow")->isVisible())
        QVERIFY(previewed.wait(30000));
}

void TestRestore::proposedName_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QByteArray>("proposed");
    QTest::newRow("our suffix dropped, the type's added")
        << QByteArray("/home/u/letter.vtn") << "application/pdf"
        << QByteArray("/home/u/letter.pdf");
    QTest::newRow(".bin dropped") << QByteArray("data.bin") << "application/zip"
                                  << QByteArray("data.zip");
    QTest::newRow("a suffix of the type kept")
        << QByteArray("notes.txt.vtn") << "text/plain" << QByteArray("notes.txt");
    QTest::newRow("the type's suffix in capitals kept")
        << QByteArray("IMG_1.JPG.vtn") << "image/jpeg" << QByteArray("IMG_1.JPG");
    QTest::newRow("another type's suffix kept, the type's added")
        << QByteArray("scan.png.vtn") << "image/jpeg" << QByteArray("scan.png.jpg");
    QTest::newRow("an alias names the type")
        << QByteArray("a.vtn") << "application/x-gzip" << QByteArray("a.gz");
    QTest::newRow("no suffix") << QByteArray("photo") << "image/png" << QByteArray("photo.png");
    QTest::newRow("a hidden name is no suffix")
        << QByteArray(".profile") << "text/plain" << QByteArray(".profile.txt");
    QTest::newRow("no type: only the suffix dropped")
        << QByteArray("letter.vtn") << "" << QByteArray("letter");
    QTest::newRow("data of no known type adds nothing")
        << QByteArray("letter.vtn") << "application/octet-stream" << QByteArray("letter");
    QTest::newRow("its own name: marked") << QByteArray("/tmp/report.pdf") << "application/pdf"
                                          << QByteArray("/tmp/report (restored).pdf");
    QTest::newRow("its own name without suffix: marked")
        << QByteArray("README") << "" << QByteArray("README (restored)");
    QTest::newRow("bytes that are not UTF-8 kept")
        << QByteArray("/tmp/caf\xe9.vtn") << "image/png" << QByteArray("/tmp/caf\xe9.png");
    QTest::newRow("a suffix that is not UTF-8 is no type's")
        << QByteArray("x.\xff\xfe") << "application/pdf" << QByteArray("x.pdf");
    QTest::newRow("a dot in the folder is no suffix")
        << QByteArray("/tmp/a.d/letter") << "application/pdf" << QByteArray("/tmp/a.d/letter.pdf");
}

void TestRestore::proposedName() {
    QFETCH(QByteArray, file);
    QFETCH(QString, type);
    QFETCH(QByteArray, proposed);
    QCOMPARE(ProposedRestoreName(file, type), proposed);
}

void TestRestore::textPreview_data() {
    QTest::addColumn<QString>("description");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("charset");
    QTest::addColumn<QString>("firstLine");
    QTest::newRow("Latin-1, as the search says")
        << "ISO-8859 text" << QByteArray("caf\xe9\nb") << QByteArray("ISO-8859-1")
        << QStringLiteral("café");
    QTest::newRow("UTF-8, a character cut at the end")
        << "UTF-8 Unicode text" << QByteArray("caf\xc3\xa9\xc3") << QByteArray("UTF-8")
        << QStringLiteral("café");
    QTest::newRow("UTF-16, little-endian") << "Unicode text, UTF-16, little-endian text"
                                           << QByteArray("\xff\xfe"
                                                         "c\0\xe9\0\n\0",
                                                         8)
                                           << QByteArray("UTF-16LE") << QStringLiteral("cé");
    QTest::newRow("no word: UTF-8 when the bytes are")
        << "" << QByteArray("\xc3\xa9t\xc3\xa9") << QByteArray("UTF-8") << QStringLiteral("été");
    QTest::newRow("no word: else Latin-1")
        << "" << QByteArray("\xe9t\xe9") << QByteArray("ISO-8859-1") << QStringLiteral("été");
}

void TestRestore::textPreview() {
    QFETCH(QString, description);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, charset);
    QFETCH(QString, firstLine);
    QCOMPARE(TextCharset(description, bytes), charset);
    QCOMPARE(FirstLines(bytes, charset, 1), firstLine);
}

void TestRestore::protectedPicture() {
    const QByteArray png = PngBytes();
    QVERIFY(WriteFile(QFile::decodeName(path("photo.vtn")), Transformed(png, 37)));
    show(path("photo.vtn"));
    QVERIFY(m_window->windowTitle().contains("photo.vtn"));
    QVERIFY2(list()->topLevelItemCount() >= 1, qPrintable(status()));
    QCOMPARE(list()->topLevelItem(0)->text(0), QString("37"));
    QVERIFY(list()->topLevelItem(0)->text(1).startsWith("PNG image data, 96 x 64"));
    QCOMPARE(list()->currentItem(), list()->topLevelItem(0));
    // The type's icon from the desktop's theme, where one is installed.
    if (QFile::exists("/usr/share/icons/Adwaita/index.theme"))
        QVERIFY(!list()->topLevelItem(0)->icon(1).isNull());
    QCOMPARE(m_window->chosenKey(), 37);
    QVERIFY(child<QPushButton>("RestoreButton")->isEnabled());
    QCOMPARE(m_window->proposedName(), path("photo.png"));
    // The picture itself, scaled to the room: its corner pixels are the
    // original's.
    auto* picture = child<QLabel>("PreviewPicture");
    QCOMPARE(child<QStackedWidget>("Preview")->currentWidget(), child<QWidget>("PicturePage"));
    const QImage shown = picture->pixmap().toImage();
    QVERIFY(!shown.isNull());
    QVERIFY(shown.width() <= picture->width() * shown.devicePixelRatio() + 1);
    const QImage original = QImage::fromData(png);
    const QColor corner = shown.pixelColor(shown.width() - 1, shown.height() - 1);
    const QColor want = original.pixelColor(original.width() - 1, original.height() - 1);
    QVERIFY2(std::abs(corner.red() - want.red()) < 12 &&
                 std::abs(corner.green() - want.green()) < 12,
             qPrintable(corner.name() + " " + want.name()));
}

void TestRestore::protectedLatin1Text() {
    QVERIFY(WriteFile(QFile::decodeName(path("letter.vtn")), Transformed(Latin1Letter(), 200)));
    show(path("letter.vtn"));
    QVERIFY2(list()->topLevelItemCount() >= 1, qPrintable(status()));
    QCOMPARE(list()->topLevelItem(0)->text(0), QString("200"));
    auto* text = child<QPlainTextEdit>("PreviewText");
    QCOMPARE(child<QStackedWidget>("Preview")->currentWidget(), text);
    QCOMPARE(text->toPlainText().split('\n').first(), QStringLiteral("Chère Amélie,"));
    QVERIFY(text->accessibleDescription().contains("ISO-8859-1"));
    QCOMPARE(m_window->proposedName(), path("letter.txt"));
}

void TestRestore::notProtected() {
    QVERIFY(WriteFile(QFile::decodeName(path("photo.png")), PngBytes()));
    show(path("photo.png"));
    QVERIFY2(list()->topLevelItemCount() >= 1, qPrintable(status()));
    QCOMPARE(list()->topLevelItem(0)->text(0), QString("none"));
    QVERIFY2(status().startsWith("This file does not look protected: as it is, it reads as PNG"),
             qPrintable(status()));
    // Nothing to restore from the file as it is.
    QCOMPARE(m_window->chosenKey(), -1);
    QVERIFY(!child<QPushButton>("RestoreButton")->isEnabled());
    // Its picture, as it is.
    QVERIFY(!child<QLabel>("PreviewPicture")->pixmap().isNull());
}

void TestRestore::nothingFound() {
    QVERIFY(WriteFile(QFile::decodeName(path("noise.vtn")), RandomBytes(5000, 24)));
    show(path("noise.vtn"));
    QCOMPARE(list()->topLevelItemCount(), 0);
    QVERIFY2(status().startsWith("No key found"), qPrintable(status()));
    auto* spin = child<QSpinBox>("KeySpin");
    QVERIFY(spin->isVisible());
    QCOMPARE(spin->minimum(), 0);
    QCOMPARE(spin->maximum(), 254);
    QCOMPARE(QApplication::focusWidget(), spin);
    // A key chosen by number can be looked at and restored.
    QSignalSpy previewed(m_window.get(), &RestoreWindow::previewShown);
    spin->setValue(254);
    QVERIFY(previewed.wait(30000));
    QCOMPARE(m_window->chosenKey(), 254);
    QVERIFY(child<QPushButton>("RestoreButton")->isEnabled());
    QCOMPARE(m_window->proposedName(), path("noise"));
}

void TestRestore::cancelDuringSearch() {
    QVERIFY(WriteFile(QFile::decodeName(path("photo.vtn")), Transformed(PngBytes(), 37)));
    QSignalSpy ended(m_window.get(), &RestoreWindow::searchEnded);
    m_window->setFile(path("photo.vtn"));
    // The search's result arrives through the event loop: until then it
    // runs, whatever the thread has done.
    QVERIFY(m_window->searching());
    QVERIFY(child<QWidget>("Busy")->isVisible());
    QVERIFY(child<QWidget>("CancelSearch")->isVisible());
    QVERIFY(!child<QPushButton>("RestoreButton")->isEnabled());
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QCOMPARE(ended.count(), 1);
    QVERIFY(m_window->isVisible()); // Esc stopped the search, not the window
    QVERIFY(!child<QWidget>("Busy")->isVisible());
    QVERIFY2(status().contains("cancelled"), qPrintable(status()));
    // The search that went on meanwhile ends, and what it found is not
    // shown.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->idle(), 30000);
    QCOMPARE(list()->topLevelItemCount(), 0);
    QCOMPARE(ended.count(), 1);
    QCOMPARE(m_window->chosenKey(), -1);
    // Esc now closes the window.
    QTest::keyClick(m_window.get(), Qt::Key_Escape);
    QVERIFY(!m_window->isVisible());
}

void TestRestore::restoreWritesTheOriginal_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("restored");
    QTest::newRow("a text name") << QByteArray("photo.vtn") << QByteArray("photo.png");
    QTest::newRow("a name that is not UTF-8")
        << QByteArray("caf\xe9.vtn") << QByteArray("caf\xe9.png");
}

void TestRestore::restoreWritesTheOriginal() {
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, restored);
    const QByteArray png = PngBytes();
    QVERIFY(WriteNamedFile(path(name), Transformed(png, 37)));
    show(path(name));
    QCOMPARE(m_window->chosenKey(), 37);

    QString offered;
    SeenMessage seen;
    ModalDriver driver;
    // The save dialog offers the proposed name in the file's folder; it is
    // taken as it is.
    driver.then([&offered](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        QVERIFY2(dialog, w->metaObject()->className());
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(edit);
        offered = dialog->directory().absolutePath() + '/' + edit->text();
        QTest::keyClick(edit, Qt::Key_Return);
    });
    driver.then(AnswerMessage(&seen));
    // Enter in the list is Restore….
    QTest::keyClick(list(), Qt::Key_Return);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(offered, QFile::decodeName(path(restored)));
    QCOMPARE(seen.caption, QString("Information"));
    QCOMPARE(seen.icon, QMessageBox::Information);
    QVERIFY2(seen.text.endsWith(" restored."), qPrintable(seen.text));
    QCOMPARE(ReadNamedFile(path(restored)), png);
    // The protected file is left as it was.
    QCOMPARE(ReadNamedFile(path(name)), Transformed(png, 37));
}

void TestRestore::restoreErrorIsTheMainWindowsMessage() {
    QVERIFY(WriteFile(QFile::decodeName(path("photo.vtn")), Transformed(PngBytes(), 37)));
    show(path("photo.vtn"));
    QVERIFY(QFile::remove(QFile::decodeName(path("photo.vtn"))));
    SeenMessage seen;
    ModalDriver driver;
    driver.then(AnswerFileDialog(QFile::decodeName(path("out.png"))));
    driver.then(AnswerMessage(&seen));
    QTest::mouseClick(child<QPushButton>("RestoreButton"), Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(seen.text, QString("File not found."));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QVERIFY(!QFile::exists(QFile::decodeName(path("out.png"))));
}

void TestRestore::fitsSmallScreen() {
    // 1366x768 at scale 2 leaves 683x384 for every window, panels included.
    const QSize least = m_window->minimumSizeHint();
    QVERIFY2(least.width() <= 600 && least.height() <= 300,
             qPrintable(QString("%1x%2").arg(least.width()).arg(least.height())));
    const QRect area = m_window->screen()->availableGeometry();
    QVERIFY(area.contains(m_window->frameGeometry()));
}

void TestRestore::droppedFileReplacesTheShownOne() {
    QVERIFY(WriteFile(QFile::decodeName(path("photo.vtn")), Transformed(PngBytes(), 37)));
    QVERIFY(WriteNamedFile(path("caf\xe9.vtn"), Transformed(Latin1Letter(), 200)));
    show(path("photo.vtn"));
    // A file manager's drop: the name's bytes as escapes in a file URL.
    QMimeData data;
    data.setUrls(
        {QUrl(QString::fromLatin1("file://" + path("caf\xe9.vtn").toPercentEncoding("/")))});
    const QPoint at = list()->mapTo(m_window.get(), list()->rect().center());
    QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                          Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction); // never a move
    QSignalSpy ended(m_window.get(), &RestoreWindow::searchEnded);
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &drop);
    QVERIFY(drop.isAccepted());
    QVERIFY(ended.wait(30000));
    QCOMPARE(m_window->file(), path("caf\xe9.vtn"));
    QCOMPARE(list()->topLevelItem(0)->text(0), QString("200"));
    // Two files at once are refused.
    QMimeData two;
    two.setUrls({QUrl::fromLocalFile("/tmp/a"), QUrl::fromLocalFile("/tmp/b")});
    QDragEnterEvent refused(at, Qt::CopyAction, &two, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_window.get(), &refused);
    QVERIFY(!refused.isAccepted());
}

VORTANE_TEST_MAIN(TestRestore)
#include "tst_restore.moc"
