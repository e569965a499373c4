#include "application.h"
#include "commitcalls.h"
#include "copytransformed.h"
#include "filedialog.h"
#include "fileutil.h"
#include "form1.h"
#include "keystate.h"
#include "modaldriver.h"
#include "testmain.h"
#include "transform.h"

#include <QAccessible>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMap>
#include <QMimeData>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void windowLayout();
    void tabOrderAndSelection();
    void goWithEmptyField();
    void cancelledSaveDialog();
    void protectAndRestoreTypedPath();
    void browseFillsFieldAndRemembers();
    void replacingAskedFirst();
    void errorsKeepTheField_data();
    void errorsKeepTheField();
    void sourceThatCannotBeWritten();
    void cancelKeepsTheDestination();
    void cancelWhileTheCopyIsFlushed();
    void dropFile_data();
    void dropFile();
    void nameTheFieldCannotHold_data();
    void nameTheFieldCannotHold();
    void fileNameTextAnswers_data();
    void fileNameTextAnswers();
    void exitEndsTheEventLoop(); // last: it runs the application's own loop

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestMainWindow::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    Form1 = new TForm1;
    Form1->show();
    QVERIFY(QTest::qWaitForWindowActive(Form1));
}

void TestMainWindow::cleanup() {
    delete Form1;
    Form1 = nullptr;
    m_dir.reset();
    // No window of a command may be left behind.
    QCOMPARE(LeftoverWindows(), QString());
}

void TestMainWindow::windowLayout() {
    QCOMPARE(Form1->windowTitle(), QString("Vortane"));
    QCOMPARE(Form1->pos(), QPoint(114, 157));
    QCOMPARE(Form1->size(), QSize(421, 101));
    QCOMPARE(Form1->Label1->text(), QString("File Name"));
    QCOMPARE(Form1->Button1->text(), QString("&Browse"));
    QCOMPARE(Form1->Button2->text(), QString("&Go"));
    QCOMPARE(Form1->Button3->text(), QString("&About"));
    QCOMPARE(Form1->Button4->text(), QString("&Exit"));
    QCOMPARE(Form1->Edit1->geometry(), QRect(104, 16, 193, 24));
    QCOMPARE(Form1->Button1->geometry(), QRect(312, 16, 89, 25));
    QCOMPARE(Form1->Button2->geometry(), QRect(104, 56, 89, 25));
    QCOMPARE(Form1->Button3->geometry(), QRect(208, 56, 89, 25));
    QCOMPARE(Form1->Button4->geometry(), QRect(312, 56, 89, 25));
    QCOMPARE(Form1->Label1->pos(), QPoint(16, 20));
    QCOMPARE(Form1->Button2->font().pixelSize(), 16);
    QVERIFY(!(Form1->windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(Form1->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(!Form1->windowIcon().isNull());
    QVERIFY(Form1->Edit1->text().isEmpty());
    QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
    QCOMPARE(Form1->findChild<platform::FileDialog*>("OpenDialog1"), Form1->OpenDialog1);
    QCOMPARE(Form1->findChild<platform::FileDialog*>("SaveDialog1"), Form1->SaveDialog1);
}

void TestMainWindow::tabOrderAndSelection() {
    Form1->Edit1->setText("/some/file");
    Form1->Button4->setFocus();
    // The tab order starts with Browse, then the field.
    QTest::keyClick(Form1->Button4, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->Button1);
    QTest::keyClick(Form1->Button1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
    QCOMPARE(Form1->Edit1->selectedText(), QString("/some/file"));
    QTest::keyClick(Form1->Edit1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->Button2);
    QTest::keyClick(Form1->Button2, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), Form1->Button3);

    // Focus given from code selects the whole text too.
    Form1->ActivateControl(Form1->Edit1);
    QCOMPARE(QApplication::focusWidget(), Form1->Edit1);
    QCOMPARE(Form1->Edit1->selectedText(), QString("/some/file"));
}

void TestMainWindow::goWithEmptyField() {
    Form1->Button4->setFocus();
    SeenMessage seen;
    ModalDriver driver;
    driver.then(AnswerMessage(&seen));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString()); // and no file dialog
    QCOMPARE(seen.text, QString("You must enter the source file first !"));
    QCOMPARE(seen.caption, QString("Error "));
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QTRY_COMPARE(QApplication::focusWidget(), Form1->Edit1);
}

void TestMainWindow::cancelledSaveDialog() {
    QVERIFY(WriteFile(path("a.bin"), "abc"));
    QTest::keyClicks(Form1->Edit1, path("a.bin"));
    ModalDriver driver;
    driver.then(CancelFileDialog());
    QTest::keyClick(Form1->windowHandle(), Qt::Key_G, Qt::AltModifier);
    QTRY_COMPARE(driver.problems().join("; "), QString());
    QCOMPARE(Form1->Edit1->text(), path("a.bin"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{"a.bin"});
}

void TestMainWindow::protectAndRestoreTypedPath() {
    const QByteArray original = RandomBytes(3 * 4096 + 5, 11);
    QVERIFY(WriteFile(path("letter.txt"), original));

    auto protect = [&](const QString& from, const QString& to, int ticks) {
        QTest::keyClicks(Form1->Edit1, from); // typed by hand
        SeenMessage done;
        ModalDriver driver;
        driver.then(AnswerFileDialog(to))
            .then(AnswerPassword("my secret", ticks))
            .then(AnswerMessage(&done));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(driver.problems().join("; "), QString());
        QCOMPARE(done.text, from + " encrypted.");
        QCOMPARE(done.caption, QString("Information"));
        QCOMPARE(done.icon, QMessageBox::Information);
        QVERIFY(Form1->Edit1->text().isEmpty());
        QTRY_COMPARE(QApplication::focusWidget(), Form1->Edit1);
    };

    protect(path("letter.txt"), path("letter.vtn"), 42);
    const QByteArray protectedData = ReadFile(path("letter.vtn"));
    QCOMPARE(protectedData.size(), original.size());
    for (int i = 0; i < original.size(); ++i)
        QCOMPARE(static_cast<std::uint8_t>(protectedData[i]),
                 TransformByte(static_cast<std::uint8_t>(original[i]), 42));

    protect(path("letter.vtn"), path("restored.txt"), 42);
    QVERIFY(ReadFile(path("restored.txt")) == original);
    QCOMPARE(ReadFile(path("letter.txt")), original);
}

void TestMainWindow::browseFillsFieldAndRemembers() {
    QVERIFY(WriteFile(path("README"), "no dot in the name"));
    Form1->Edit1->setText("typed");
    QString offered;
    ModalDriver driver;
    driver.then(AnswerFileDialog(path("README"))).then([&](QWidget* w) {
        offered = qobject_cast<QFileDialog*>(w)->selectedFiles().value(0);
        CancelFileDialog()(w);
    });
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(Form1->Edit1->text(), path("README"));
    Form1->Edit1->setText("changed by hand");
    QTest::mouseClick(Form1->Button1, Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(offered, path("README"));
    QCOMPARE(Form1->Edit1->text(), QString("changed by hand")); // Cancel changes nothing
}

void TestMainWindow::replacingAskedFirst() {
    QVERIFY(WriteFile(path("src.bin"), "source"));
    QVERIFY(WriteFile(path("old.bin"), "keep me"));
    Form1->Edit1->setText(path("src.bin"));
    SeenMessage asked;
    ModalDriver driver;
    driver.then(AnswerFileDialogOrCancel(path("old.bin")))
        .then(AnswerMessage(&asked, QMessageBox::No));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(asked.count, 1);
    QCOMPARE(ReadFile(path("old.bin")), QByteArray("keep me"));
    QCOMPARE(Form1->Edit1->text(), path("src.bin"));
}

void TestMainWindow::errorsKeepTheField_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<bool>("replaces"); // the save dialog asks first
    QTest::addColumn<bool>("keyAsked");
    QTest::addColumn<QString>("message");

    const QString same = "Source and destination are the same file.";
    QTest::newRow("missing source") << "nothing.bin"
                                    << "out.bin" << false << false << "File not found.";
    QTest::newRow("folder as source") << "folder"
                                      << "out.bin" << false << false << "File access denied.";
    QTest::newRow("FIFO as source") << "fifo"
                                    << "out.bin" << false << false << "File access denied.";
    QTest::newRow("blank name") << " "
                                << "out.bin" << false << false << "File not found.";
    QTest::newRow("missing destination folder")
        << "src.bin"
        << "nofolder/out.bin" << false << false << "File not found.";
    QTest::newRow("destination is source") << "src.bin"
                                           << "src.bin" << true << false << same;
    QTest::newRow("destination spelt with ./") << "src.bin"
                                               << "folder/../src.bin" << true << false << same;
    QTest::newRow("destination is a symlink to source") << "src.bin"
                                                        << "link.bin" << true << false << same;
    QTest::newRow("destination is a hard link to source") << "src.bin"
                                                          << "hard.bin" << true << false << same;
    QTest::newRow("disk full") << "src.bin"
                               << "LIMIT:out.bin" << false << true << "Disk full.";
    QTest::newRow("disk full while replacing a file")
        << "src.bin"
        << "LIMIT:old.bin" << true << true << "Disk full.";
    // A node of our own: a broken check must never reach the machine's.
    QTest::newRow("device as destination") << "src.bin"
                                           << "device" << true << false << "File access denied.";
    QTest::newRow("FIFO as destination") << "src.bin"
                                         << "fifo" << true << false << "File access denied.";
}

void TestMainWindow::errorsKeepTheField() {
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(bool, replaces);
    QFETCH(bool, keyAsked);
    QFETCH(QString, message);

    const QByteArray data = RandomBytes(64 * 1024, 5);
    QVERIFY(WriteFile(path("src.bin"), data));
    QVERIFY(QDir(m_dir->path()).mkpath("folder"));
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    QVERIFY(QFile::link(path("src.bin"), path("link.bin")));
    QCOMPARE(::link(QFile::encodeName(path("src.bin")).constData(),
                    QFile::encodeName(path("hard.bin")).constData()),
             0);
    if (dest == "device" && !MakeDeviceNode(path("device"), "/dev/full"))
        QSKIP("no device node can be made here (needs root)");

    // A small file size limit stands for a full disk.
    const bool limit = dest.startsWith("LIMIT:");
    if (limit)
        dest = dest.mid(6);
    const QString sourcePath = source.trimmed().isEmpty() ? source : path(source);
    const QString destPath = dest.startsWith('/') ? dest : path(dest);
    QVERIFY(WriteFile(path("old.bin"), "an old file that must stay whole"));
    const QStringList before =
        QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden);
    QMap<QString, QByteArray> contents;
    for (const QString& name : QDir(m_dir->path()).entryList(QDir::Files))
        contents[name] = ReadFile(path(name));

    Form1->Edit1->setText(sourcePath);
    SeenMessage replaceAsked, error;
    ModalDriver driver;
    driver.then(AnswerFileDialog(destPath));
    if (replaces)
        driver.then(AnswerMessage(&replaceAsked, QMessageBox::Yes));
    if (keyAsked)
        driver.then(AnswerPassword("pw", 3));
    driver.then(AnswerMessage(&error));

    {
        std::optional<FileSizeLimit> fileLimit;
        if (limit) {
            fileLimit.emplace(10000);
            QVERIFY(fileLimit->active());
        }
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    }

    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(error.text, message);
    QCOMPARE(error.caption, platform::Application::instance()->title());
    QCOMPARE(error.icon, QMessageBox::Critical);
    QCOMPARE(error.count, 1); // no success message after it
    QCOMPARE(Form1->Edit1->text(), sourcePath);
    // Every file is as it was (the source, a file that was to be replaced),
    // and no incomplete destination is left.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::System | QDir::Hidden), before);
    for (auto it = contents.cbegin(); it != contents.cend(); ++it)
        QVERIFY2(ReadFile(path(it.key())) == it.value(), qPrintable(it.key()));
    if (dest == "device") {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path("device")).constData(), &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }
}

void TestMainWindow::sourceThatCannotBeWritten() {
    // The source is only read. A read-only file shows it for a normal user;
    // a running program cannot be opened for writing even by root.
    QVERIFY(WriteFile(path("ro.bin"), "read only"));
    QVERIFY(QFile::setPermissions(path("ro.bin"), QFileDevice::ReadOwner));
    for (const QString& source : {path("ro.bin"), QCoreApplication::applicationFilePath()}) {
        Form1->Edit1->setText(source);
        SeenMessage done;
        ModalDriver driver;
        driver.then(AnswerFileDialog(path("copy.bin")))
            .then(AnswerPassword("", 0))
            .then(AnswerMessage(&done));
        QFile::remove(path("copy.bin"));
        QTest::mouseClick(Form1->Button2, Qt::LeftButton);
        QCOMPARE(driver.problems().join("; "), QString());
        QCOMPARE(done.text, source + " encrypted.");
        QCOMPARE(QFileInfo(path("copy.bin")).size(), QFileInfo(source).size());
    }
}

void TestMainWindow::cancelKeepsTheDestination() {
    // A copy that takes a while yet stays small, whatever the program does:
    // a sparse source of 100 chunks (25 MiB) with a pause of 0.1 s after
    // every chunk takes ten seconds, and writes no more than that even when
    // Cancel does nothing.
    const QString big = path("<b>big<i> & co.bin"); // a name that looks like markup
    const QString old = path("old.bin");
    {
        QFile f(big);
        QVERIFY(f.open(QIODevice::WriteOnly));
        QVERIFY(f.resize(100 * ChunkSize));
    }
    QVERIFY(WriteFile(old, "precious"));
    Form1->Edit1->setText(big);
    const struct Paced {
        Paced() { SetPauseAfterEachChunk(std::chrono::milliseconds(100)); }
        ~Paced() { SetPauseAfterEachChunk(std::chrono::milliseconds(0)); }
    } paced;

    SeenMessage replace;
    QString label;
    bool modal = false;
    bool enterKeptItGoing = false;
    bool advanced = false;
    ModalDriver driver;
    driver.then(AnswerFileDialog(old))
        .then(AnswerMessage(&replace, QMessageBox::Yes))
        .then(AnswerPassword("pw", 3))
        .then(WatchProgress([&](QProgressDialog* progress) {
            // The bar follows the copy, and the copy is still under way.
            QVERIFY(progress->value() < progress->maximum());
            advanced = true;
            modal = progress->isModal();
            label = progress->findChild<QLabel*>()->text();
            QCOMPARE(progress->findChild<QLabel*>()->textFormat(), Qt::PlainText);
            // Enter (held on from the key dialog, say) does not cancel. A
            // real key goes to the window's focus, its only button; the
            // copy goes on.
            QTRY_VERIFY(progress->focusWidget());
            QTest::keyClick(progress->focusWidget(), Qt::Key_Return);
            const int atEnter = progress->value();
            QTRY_VERIFY(progress->value() > atEnter);
            enterKeptItGoing = !progress->wasCanceled();
            QTest::keyClick(progress, Qt::Key_Escape);
        }));
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString()); // no message after a cancel
    QVERIFY(modal);
    QVERIFY(advanced);
    QVERIFY(enterKeptItGoing);
    QCOMPARE(label, QString("Encrypting <b>big<i> & co.bin"));
    QCOMPARE(ReadFile(old), QByteArray("precious"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"<b>big<i> & co.bin", "old.bin"}));
    QCOMPARE(Form1->Edit1->text(), big);
}

void TestMainWindow::cancelWhileTheCopyIsFlushed() {
    // The copy is written, and its flush to the disk takes a while (seconds
    // on a USB stick): Esc in the progress window then still keeps the old
    // file, and no success follows.
    QVERIFY(WriteFile(path("src.bin"), RandomBytes(64 * 1024, 8)));
    QVERIFY(WriteFile(path("old.bin"), "precious"));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden);
    Form1->Edit1->setText(path("src.bin"));

    std::atomic<bool> escPressed{false};
    std::atomic<bool> flushing{false};
    // Only the copy's flush: Qt may save its own settings meanwhile.
    const QByteArray folder = QFile::encodeName(m_dir->path()) + '/';
    auto isTheCopy = [&folder](int fd) {
        char path[PATH_MAX];
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd);
        const ssize_t n = ::readlink(self.constData(), path, sizeof path);
        return n > 0 && QByteArray(path, n).startsWith(folder);
    };
    const CommitCallHooks hooks([&](const CommitCall& call) {
        if (call.kind == CommitCall::Sync && isTheCopy(call.fd)) {
            flushing = true;
            // A slow flush: over when Esc was pressed, or after 10 s.
            for (int i = 0; i < 1000 && !escPressed; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return 0;
    });
    bool pressedWhileFlushing = false;
    SeenMessage replace;
    ModalDriver driver;
    driver.then(AnswerFileDialog(path("old.bin")))
        .then(AnswerMessage(&replace, QMessageBox::Yes))
        .then(AnswerPassword("pw", 3))
        .then([&](QWidget* w) {
            QVERIFY2(qobject_cast<QProgressDialog*>(w), w->metaObject()->className());
            QTRY_VERIFY(flushing);
            pressedWhileFlushing = true;
            QTest::keyClick(w, Qt::Key_Escape);
            escPressed = true;
        });
    QTest::mouseClick(Form1->Button2, Qt::LeftButton);
    QCOMPARE(driver.problems().join("; "), QString()); // and no "encrypted." after it
    QVERIFY(pressedWhileFlushing);
    QCOMPARE(ReadFile(path("old.bin")), QByteArray("precious"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden), before);
    QCOMPARE(Form1->Edit1->text(), path("src.bin"));
}

void TestMainWindow::dropFile_data() {
    QTest::addColumn<QStringList>("urls");      // the drag's text/uri-list
    QTest::addColumn<QString>("text");          // and its text/plain copy
    QTest::addColumn<Qt::DropActions>("offer"); // what the file manager allows
    QTest::addColumn<QString>("target");        // where the events go
    QTest::addColumn<QString>("expected");      // the path taken, or empty: refused
    QTest::addColumn<Qt::DropAction>("action");

    const Qt::DropActions any = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    const QString file = "/home/u/letter.txt";
    const QString url = QUrl::fromLocalFile(file).toString();
    const QString odd = "/home/u/my #1 Brief \u00fcber 100%.txt";
    QTest::newRow("one file on the form")
        << QStringList{url} << url << any << "form" << file << Qt::CopyAction;
    QTest::newRow("one file on the field")
        << QStringList{url} << url << any << "field" << file << Qt::CopyAction;
    QTest::newRow("one file at the field's place in the window")
        << QStringList{url} << url << any << "window at field" << file << Qt::CopyAction;
    QTest::newRow("one file over a button")
        << QStringList{url} << QString() << any << "window at Go" << file << Qt::CopyAction;
    QTest::newRow("name with spaces, #, % and u umlaut")
        << QStringList{QUrl::fromLocalFile(odd).toString(QUrl::FullyEncoded)} << QString() << any
        << "field" << odd << Qt::CopyAction;
    QTest::newRow("file://localhost/") << QStringList{"file://localhost" + file} << QString() << any
                                       << "field" << file << Qt::CopyAction;
    QTest::newRow("a link where a copy is not offered")
        << QStringList{url} << url << Qt::DropActions(Qt::LinkAction) << "field" << file
        << Qt::LinkAction;

    QTest::newRow("remote URL") << QStringList{"https://example.org/letter.txt"}
                                << "https://example.org/letter.txt" << any << "field" << QString()
                                << Qt::IgnoreAction;
    QTest::newRow("file on another machine") << QStringList{"file://server" + file} << QString()
                                             << any << "form" << QString() << Qt::IgnoreAction;
    QTest::newRow("two files") << QStringList{url, QUrl::fromLocalFile("/home/u/b").toString()}
                               << url << any << "field" << QString() << Qt::IgnoreAction;
    QTest::newRow("text only") << QStringList() << url << any << "field" << QString()
                               << Qt::IgnoreAction;
    QTest::newRow("text only, at the field's place")
        << QStringList() << "some words" << any << "window at field" << QString()
        << Qt::IgnoreAction;
    // A folder cannot be protected: refused as it comes, not after Go.
    QTest::newRow("a folder") << QStringList{QUrl::fromLocalFile("/").toString()} << QString()
                              << any << "field" << QString() << Qt::IgnoreAction;
    // Taking the drop as a move would let the file manager remove the file.
    QTest::newRow("move only") << QStringList{url} << url << Qt::DropActions(Qt::MoveAction)
                               << "form" << QString() << Qt::IgnoreAction;
}

void TestMainWindow::dropFile() {
    QFETCH(QStringList, urls);
    QFETCH(QString, text);
    QFETCH(Qt::DropActions, offer);
    QFETCH(QString, target);
    QFETCH(QString, expected);
    QFETCH(Qt::DropAction, action);

    QMimeData data;
    QList<QUrl> list;
    for (const QString& u : urls)
        list.append(QUrl(u));
    if (!list.isEmpty())
        data.setUrls(list);
    if (!text.isEmpty())
        data.setText(text);

    // The window itself finds the widget under the mouse, as for a real drag.
    QObject* receiver = Form1;
    QPoint pos(5, 5);
    if (target == "field") {
        receiver = Form1->Edit1;
    } else if (target.startsWith("window at ")) {
        receiver = Form1->windowHandle();
        QWidget* over = target.endsWith("field") ? static_cast<QWidget*>(Form1->Edit1)
                                                 : static_cast<QWidget*>(Form1->Button2);
        pos = over->geometry().center();
        QCOMPARE(Form1->childAt(pos), over);
    }

    Form1->Edit1->setText("typed before");
    Form1->Button4->setFocus();
    const bool taken = !expected.isEmpty();

    QDragEnterEvent enter(pos, offer, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &enter);
    QCOMPARE(enter.isAccepted(), taken);
    QDragMoveEvent move(pos + QPoint(1, 0), offer, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &move);
    QCOMPARE(move.isAccepted(), taken);
    QCOMPARE(Form1->Edit1->text(), QString("typed before")); // nothing before the drop
    if (taken)
        QCOMPARE(move.dropAction(), action);

    // Sent even when refused: a drop must not get past a refusal either.
    QDropEvent drop(pos + QPoint(1, 0), offer, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(receiver, &drop);
    QCOMPARE(drop.isAccepted(), taken);
    QCOMPARE(Form1->Edit1->text(), taken ? expected : QString("typed before"));
    if (taken)
        QCOMPARE(drop.dropAction(), action);
    // Nothing else happens: no window comes, the focus stays.
    QCOMPARE(QApplication::focusWidget(), Form1->Button4);
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
}

void TestMainWindow::nameTheFieldCannotHold_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("dropped") << "drop";
    QTest::newRow("given when the program starts (Open with)") << "start";
}

void TestMainWindow::nameTheFieldCannotHold() {
    // A name that is not UTF-8 (Latin-1 here) has no text that gives it
    // back: the field would hold a look-alike (U+FFFD), which names another
    // file. It is refused instead.
    QFETCH(QString, how);
    const QByteArray name = "/tmp/caf\xe9.txt";
    Form1->Edit1->setText("typed before");
    SeenMessage seen;
    ModalDriver driver;
    driver.then(AnswerMessage(&seen));
    if (how == "drop") {
        QMimeData data;
        data.setUrls({QUrl("file:///tmp/caf%E9.txt")});
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form1, &enter);
        QVERIFY(enter.isAccepted()); // the drop is taken, then refused with its reason
        QDropEvent drop(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(Form1, &drop);
    } else {
        Form1->SetFileName(name);
    }
    QTRY_COMPARE(seen.count, 1);
    QCOMPARE(seen.text, QString("Invalid filename."));
    QCOMPARE(seen.caption, platform::Application::instance()->title());
    QCOMPARE(seen.icon, QMessageBox::Critical);
    QCOMPARE(driver.problems().join("; "), QString());
    QCOMPARE(Form1->Edit1->text(), QString("typed before"));

    // A name that is UTF-8 is taken as it is.
    Form1->SetFileName("/tmp/Gr\xc3\xbc\xc3\x9f"
                       "e.txt");
    QCOMPARE(Form1->Edit1->text(), QString::fromUtf8("/tmp/Grüße.txt"));
}

namespace {

// Ends the test program when it is still alive `seconds` after it was made:
// a step that hangs fails the run at once instead of holding it up.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : m_thread([this, seconds] {
            std::unique_lock lock(m_mutex);
            if (!m_done.wait_for(lock, std::chrono::seconds(seconds), [this] { return m_over; }))
                qFatal("hung for %d seconds", seconds);
        }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(m_mutex);
            m_over = true;
        }
        m_done.notify_one();
        m_thread.join();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_over = false;
    std::thread m_thread;
};

} // namespace

void TestMainWindow::fileNameTextAnswers_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("boundary"); // QAccessible::TextBoundaryType
    QTest::addColumn<int>("where");    // -1 before, 0 at, 1 after the offset
    QTest::addColumn<int>("offset");
    QTest::addColumn<QString>("item"); // what is answered
    QTest::addColumn<int>("start");    // where it starts; -1: nothing

    // What a screen reader asks when the user moves by word (Ctrl+Left):
    // Qt 6.4's own answer never came for a text starting with "/".
    const QString path = "/home/u/letter.txt";
    const int word = QAccessible::WordBoundary;
    QTest::newRow("word at 0 of a path") << path << word << 0 << 0 << "/" << 0;
    QTest::newRow("word at 1") << path << word << 0 << 1 << "home" << 1;
    QTest::newRow("word at 3") << path << word << 0 << 3 << "home" << 1;
    QTest::newRow("word at a slash") << path << word << 0 << 7 << "/" << 7;
    QTest::newRow("word at the end") << path << word << 0 << 18 << "" << 18;
    QTest::newRow("word before 6") << path << word << -1 << 6 << "/" << 5;
    QTest::newRow("word before 0") << path << word << -1 << 0 << "" << -1;
    QTest::newRow("word after 1") << path << word << 1 << 1 << "/" << 5;
    QTest::newRow("word after the last") << path << word << 1 << 16 << "" << -1;
    QTest::newRow("word at 0 after blanks") << "  two words" << word << 0 << 0 << "  " << 0;
    QTest::newRow("character at 0") << path << int(QAccessible::CharBoundary) << 0 << 0 << "/" << 0;
    QTest::newRow("sentence at 0")
        << path << int(QAccessible::SentenceBoundary) << 0 << 0 << path << 0;
    QTest::newRow("line at 5") << path << int(QAccessible::LineBoundary) << 0 << 5 << path << 0;
    QTest::newRow("line before") << path << int(QAccessible::LineBoundary) << -1 << 5 << "" << -1;
    QTest::newRow("empty field") << QString() << word << 0 << 0 << "" << -1;
}

void TestMainWindow::fileNameTextAnswers() {
    QFETCH(QString, text);
    QFETCH(int, boundary);
    QFETCH(int, where);
    QFETCH(int, offset);
    QFETCH(QString, item);
    QFETCH(int, start);
    Form1->Edit1->setText(text);
    QAccessibleInterface* field = QAccessible::queryAccessibleInterface(Form1->Edit1);
    QVERIFY(field);
    QCOMPARE(field->text(QAccessible::Name), QString("File Name"));
    QAccessibleTextInterface* textInterface = field->textInterface();
    QVERIFY(textInterface);
    const auto type = QAccessible::TextBoundaryType(boundary);
    int from = -2;
    int to = -2;
    QString answer;
    {
        const Watchdog watchdog(20);
        if (where < 0)
            answer = textInterface->textBeforeOffset(offset, type, &from, &to);
        else if (where > 0)
            answer = textInterface->textAfterOffset(offset, type, &from, &to);
        else
            answer = textInterface->textAtOffset(offset, type, &from, &to);
    }
    QCOMPARE(answer, item);
    QCOMPARE(from, start);
    QCOMPARE(to, start < 0 ? -1 : start + int(item.size()));
}

void TestMainWindow::exitEndsTheEventLoop() {
    // Exit closes the main window, and that ends the program's event loop.
    QTimer::singleShot(0,
                       [] { QTest::keyClick(Form1->windowHandle(), Qt::Key_E, Qt::AltModifier); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { qApp->exit(99); });
    guard.start(10000);
    QCOMPARE(qApp->exec(), 0);
    QVERIFY(!Form1->isVisible());
}

VORTANE_TEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
