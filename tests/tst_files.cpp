// The file routines, their errors and the task, without any window.
#include "exceptions.h"
#include "fileutil.h"
#include "task.h"
#include "untypedfile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using platform::EInOutError;
using platform::NewFile;
using platform::UntypedFile;

class TestFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void errorMessageText_data();
    void errorMessageText();
    void errorFromErrno_data();
    void errorFromErrno();

    void openAndCreateErrors_data();
    void openAndCreateErrors();
    void createRefusesTheOpenFile_data();
    void createRefusesTheOpenFile();
    void writeStopsAtFileSizeLimit();
    void discardLeavesTheName();
    void unicodeAndLongNames();
    void namesAreBytes();
    void fileNameText_data();
    void fileNameText();
    void leftoversOfKilledRunsOnly();

    void taskRaisesWhatTheWorkRaised();
    void taskIsCancelledBeforeItIsWaitedFor_data();
    void taskIsCancelledBeforeItIsWaitedFor();

private:
    QTemporaryDir m_dir;
    QString path(const QString& name) const { return m_dir.filePath(name); }
};

void TestFiles::initTestCase() {
    // As the program does: a file size limit ends a write with an error.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestFiles::errorMessageText_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("shown");
    QTest::newRow("letter") << "File not found"
                            << "File not found.";
    QTest::newRow("digit") << "I/O error 40"
                           << "I/O error 40.";
    QTest::newRow("full stop") << "Done."
                               << "Done.";
    QTest::newRow("blank") << "Error "
                           << "Error ";
    QTest::newRow("exclamation") << "Stop!"
                                 << "Stop!";
    QTest::newRow("comma") << "a,"
                           << "a,";
    QTest::newRow("hyphen") << "a-"
                            << "a-";
    QTest::newRow("parenthesis") << "(a)"
                                 << "(a)";
    QTest::newRow("slash comes after dot") << "a/"
                                           << "a/.";
    QTest::newRow("non-ASCII letter") << QString::fromUtf8("déjà") << QString::fromUtf8("déjà.");
    QTest::newRow("empty") << ""
                           << "";
}

void TestFiles::errorMessageText() {
    QFETCH(QString, message);
    QFETCH(QString, shown);
    QCOMPARE(platform::ErrorMessageText(message), shown);
}

void TestFiles::errorFromErrno_data() {
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("ENOENT") << ENOENT << 2 << "File not found";
    QTest::newRow("ENOTDIR") << ENOTDIR << 3 << "Invalid filename";
    QTest::newRow("ENAMETOOLONG") << ENAMETOOLONG << 3 << "Invalid filename";
    QTest::newRow("EMFILE") << EMFILE << 4 << "Too many open files";
    QTest::newRow("ENFILE") << ENFILE << 4 << "Too many open files";
    QTest::newRow("EACCES") << EACCES << 5 << "File access denied";
    QTest::newRow("EPERM") << EPERM << 5 << "File access denied";
    QTest::newRow("EROFS") << EROFS << 5 << "File access denied";
    QTest::newRow("EISDIR") << EISDIR << 5 << "File access denied";
    QTest::newRow("ENOSPC") << ENOSPC << 101 << "Disk full";
    QTest::newRow("EDQUOT") << EDQUOT << 101 << "Disk full";
    QTest::newRow("EFBIG") << EFBIG << 101 << "Disk full";
    QTest::newRow("EIO is no access error") << EIO << EIO << QString("I/O error %1").arg(EIO);
    QTest::newRow("EINTR is no open-files error")
        << EINTR << EINTR << QString("I/O error %1").arg(EINTR);
    QTest::newRow("ELOOP") << ELOOP << ELOOP << QString("I/O error %1").arg(ELOOP);
}

void TestFiles::errorFromErrno() {
    QFETCH(int, err);
    QFETCH(int, code);
    QFETCH(QString, message);
    const EInOutError e = platform::InOutErrorFromErrno(err);
    QCOMPARE(e.ErrorCode, code);
    QCOMPARE(e.message(), message);
    QCOMPARE(QString::fromUtf8(e.what()), message);
}

void TestFiles::openAndCreateErrors_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("create");
    QTest::addColumn<int>("code");
    QTest::newRow("open missing") << "missing.bin" << false << 2;
    QTest::newRow("open folder") << "folder" << false << 5;
    QTest::newRow("open FIFO, no writer") << "fifo" << false << 5;
    QTest::newRow("open device") << "/dev/zero" << false << 5;
    QTest::newRow("open below a file") << "plain.txt/x" << false << 3;
    QTest::newRow("create in missing folder") << "nofolder/out.bin" << true << 2;
    QTest::newRow("create over folder") << "folder" << true << 5;
    QTest::newRow("create over FIFO") << "fifo" << true << 5;
    // A node of our own: a broken check must never reach the machine's.
    QTest::newRow("create over device") << "device" << true << 5;
    QTest::newRow("create below a file") << "plain.txt/x" << true << 3;
    QTest::newRow("create name too long") << QString(300, 'n') << true << 3;
    // Text that no file name gives: never a look-alike name.
    const QString surrogate = QString(QChar(0xD800)) + "x.bin";
    const QString nul = QString("plain.txt") + QChar(0) + ".bin";
    QTest::newRow("open text with no encoding") << surrogate << false << 3;
    QTest::newRow("create text with no encoding") << surrogate << true << 3;
    QTest::newRow("open name with a NUL") << nul << false << 3;
    QTest::newRow("create name with a NUL") << nul << true << 3;
}

void TestFiles::openAndCreateErrors() {
    QFETCH(QString, name);
    QFETCH(bool, create);
    QFETCH(int, code);
    QVERIFY(QDir(m_dir.path()).mkpath("folder"));
    QVERIFY(WriteFile(path("plain.txt"), "abc"));
    ::unlink(QFile::encodeName(path("fifo")).constData());
    QCOMPARE(::mkfifo(QFile::encodeName(path("fifo")).constData(), 0600), 0);
    if (name == "device" && !MakeDeviceNode(path("device"), "/dev/full"))
        QSKIP("no device node can be made here (needs root)");

    UntypedFile f;
    NewFile n;
    f.bind(name.startsWith('/') ? name : path(name));
    n.bind(name.startsWith('/') ? name : path(name));
    try {
        create ? n.create() : f.openExisting();
        QFAIL("no error raised");
    } catch (const EInOutError& e) {
        QCOMPARE(e.ErrorCode, code);
    }
    QVERIFY(!f.isOpen());
    QVERIFY(!n.isOpen());
    QCOMPARE(ReadFile(path("plain.txt")), QByteArray("abc"));
    if (name == "device") {
        struct stat st {};
        QCOMPARE(::lstat(QFile::encodeName(path("device")).constData(), &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
        QVERIFY(QFile::remove(path("device")));
    }
}

void TestFiles::createRefusesTheOpenFile_data() {
    QTest::addColumn<QString>("other");
    QTest::newRow("same name") << "src.bin";
    QTest::newRow("dot spelling") << "./src.bin";
    QTest::newRow("parent spelling") << "sub/../src.bin";
    QTest::newRow("double slash") << "sub/..//src.bin";
    QTest::newRow("symlink") << "link.bin";
    QTest::newRow("hard link") << "hard.bin";
}

void TestFiles::createRefusesTheOpenFile() {
    QFETCH(QString, other);
    const QByteArray data = RandomBytes(10000, 7);
    QVERIFY(WriteFile(path("src.bin"), data));
    QDir(m_dir.path()).mkpath("sub");
    QFile::remove(path("link.bin"));
    QFile::remove(path("hard.bin"));
    QVERIFY(QFile::link(path("src.bin"), path("link.bin")));
    QCOMPARE(::link(QFile::encodeName(path("src.bin")).constData(),
                    QFile::encodeName(path("hard.bin")).constData()),
             0);

    UntypedFile src;
    src.bind(path("src.bin"));
    src.openExisting();
    NewFile dst;
    dst.bind(m_dir.path() + "/" + other);
    QVERIFY_THROWS_EXCEPTION(platform::Exception, dst.create(&src));
    QVERIFY(!dst.isOpen());
    QCOMPARE(ReadFile(path("src.bin")), data);

    // Another file is still created and emptied as usual.
    QVERIFY(WriteFile(path("other.bin"), "old"));
    dst.bind(path("other.bin"));
    dst.create(&src);
    dst.commit();
    QCOMPARE(QFileInfo(path("other.bin")).size(), 0);
}

void TestFiles::writeStopsAtFileSizeLimit() {
    // A file size limit makes the system store part of a block, then refuse.
    const FileSizeLimit limit(10000);
    QVERIFY(limit.active());

    const QByteArray block = RandomBytes(4096, 1);
    NewFile f;
    f.bind(path("limited.bin"));
    f.create();
    int code = 0;
    try {
        for (int i = 0; i < 3; ++i)
            QCOMPARE(f.writeBlock(block.constData(), block.size()), 4096);
    } catch (const EInOutError& e) {
        code = e.ErrorCode;
    }
    QCOMPARE(code, 101);
}

void TestFiles::discardLeavesTheName() {
    // A created file that is discarded, or dropped, never reaches its name:
    // the name keeps what it had, and nothing else is left in the folder.
    const QStringList before = QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden);
    {
        NewFile f;
        f.bind(path("partial.bin"));
        f.create();
        f.writeBlock("abc", 3);
        f.discard();
    }
    QVERIFY(!QFileInfo::exists(path("partial.bin")));

    QVERIFY(WriteFile(path("target.bin"), "old"));
    QVERIFY(QFile::link(path("target.bin"), path("via.bin")));
    {
        NewFile f;
        f.bind(path("via.bin"));
        f.create();
        f.writeBlock("new", 3);
    } // dropped without close()
    QCOMPARE(ReadFile(path("target.bin")), QByteArray("old"));
    QVERIFY(QFileInfo(path("via.bin")).isSymLink());
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::Hidden),
             (before + QStringList{"target.bin", "via.bin"}));
    QFile::remove(path("target.bin"));
    QFile::remove(path("via.bin"));
}

void TestFiles::unicodeAndLongNames() {
    // Names are used whole and in the file system's encoding.
    const QString name = QString::fromUtf8("données – ключ – 鍵.bin");
    const QString longName = QString(200, QChar(u'é')) + ".bin"; // 400 bytes: too long
    QVERIFY(WriteFile(path(name), "xyz"));
    UntypedFile f;
    f.bind(path(name));
    f.openExisting();
    char buf[8];
    QCOMPARE(f.readBlock(buf, sizeof buf), 3);
    f.close();

    NewFile n;
    n.bind(path(longName));
    QVERIFY_THROWS_EXCEPTION(EInOutError, n.create());
    // Cutting the name would have created a file under a shorter one.
    QCOMPARE(QDir(m_dir.path()).entryList({"ééé*"}, QDir::Files).size(), 0);
}

void TestFiles::namesAreBytes() {
    // A name that is not UTF-8 (Latin-1 here) is used as the bytes it is:
    // neither "not found" nor a look-alike of it.
    QVERIFY(QDir(m_dir.path()).mkpath("bytes"));
    const QByteArray folder = QFile::encodeName(path("bytes")) + '/';
    const QByteArray latin1 = folder + "caf\xe9.txt";
    const QByteArray lookAlike = folder + "\xef\xbf\xbd.bin"; // U+FFFD, what text would make of it
    const QByteArray created = folder + "\xff.bin";
    const FilesRemovedAtEnd removed{path("bytes")};
    for (const QByteArray& name : {latin1, lookAlike})
        QVERIFY(WriteNamedFile(name, name.left(1)));

    UntypedFile source;
    source.bind(latin1);
    source.openExisting();
    char buf[4];
    QCOMPARE(source.readBlock(buf, sizeof buf), 1);
    NewFile dest;
    dest.bind(created);
    dest.create(&source);
    QVERIFY(!dest.replacesFile());
    dest.writeBlock("new", 3);
    dest.commit();
    source.close();

    struct stat st {};
    QCOMPARE(::stat(created.constData(), &st), 0);
    QCOMPARE(st.st_size, 3);
    QCOMPARE(::stat(lookAlike.constData(), &st), 0);
    QCOMPARE(st.st_size, 1);
    QCOMPARE(NameBytes(path("bytes")),
             (QList<QByteArray>{"caf\xe9.txt", "\xef\xbf\xbd.bin", "\xff.bin"}));
}

void TestFiles::fileNameText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text"); // null: refused
    QTest::newRow("ASCII") << QByteArray("/home/u/a b.txt") << "/home/u/a b.txt";
    QTest::newRow("UTF-8") << QByteArray("/tmp/Gr\xc3\xbc\xc3\x9f"
                                         "e")
                           << QString::fromUtf8("/tmp/Grüße");
    QTest::newRow("U+FFFD itself")
        << QByteArray("/tmp/\xef\xbf\xbd") << QString::fromUtf8("/tmp/\uFFFD");
    QTest::newRow("Latin-1") << QByteArray("/tmp/caf\xe9.txt") << QString();
    QTest::newRow("a lone 0xFF") << QByteArray("/tmp/\xff.bin") << QString();
    QTest::newRow("an encoded surrogate") << QByteArray("/tmp/\xed\xa0\x80") << QString();
    QTest::newRow("an overlong slash") << QByteArray("/tmp/\xc0\xaf") << QString();
    QTest::newRow("a NUL byte") << QByteArray("/tmp/a\0b", 8) << QString();
}

void TestFiles::fileNameText() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    if (text.isNull()) {
        int code = 0;
        try {
            platform::FileNameText(bytes);
        } catch (const EInOutError& e) {
            code = e.ErrorCode;
            QCOMPARE(e.message(), QString("Invalid filename"));
        }
        QCOMPARE(code, 3);
    } else {
        QCOMPARE(platform::FileNameText(bytes), text);
    }
}

void TestFiles::leftoversOfKilledRunsOnly() {
    // Where there are no unnamed files, a killed run leaves its hidden
    // file; the next new file in that folder removes it, but never one
    // that a live run still writes, nor anything that is not ours.
    const NewFileKind kind(true);
    QVERIFY(QDir(m_dir.path()).mkpath("left"));
    const QString dir = path("left");
    // Left alone for two hours, as a killed run leaves its file.
    auto make = [&](const QString& name) {
        const timespec past[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        return WriteFile(dir + '/' + name, "x") &&
               ::utimensat(AT_FDCWD, QFile::encodeName(dir + '/' + name).constData(), past, 0) == 0;
    };
    QVERIFY(make(".vortane-killed1.tmp")); // a killed run's: removed
    QVERIFY(make(".vortane-live.tmp"));    // locked by a live run: kept
    QVERIFY(make(".vortane-x.tmp.bak"));   // not our name: kept
    // Unlocked but written a minute ago: a live run's through another mount
    // of this folder, whose lock is not seen here: kept.
    QVERIFY(WriteFile(dir + "/.vortane-othermount.tmp", "x"));
    const timespec minuteAgo[2] = {{::time(nullptr) - 60, 0}, {::time(nullptr) - 60, 0}};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(dir + "/.vortane-othermount.tmp").constData(),
                         minuteAgo, 0),
             0);
    QVERIFY(make("keep.bin"));
    QCOMPARE(::link(QFile::encodeName(dir + "/keep.bin").constData(),
                    QFile::encodeName(dir + "/.vortane-linked.tmp").constData()),
             0); // another name of a file: kept
    QVERIFY(QFile::link(dir + "/keep.bin", dir + "/.vortane-link.tmp")); // a symlink: kept
    QStringList kept{".vortane-link.tmp",       ".vortane-linked.tmp", ".vortane-live.tmp",
                     ".vortane-othermount.tmp", ".vortane-x.tmp.bak",  "keep.bin"};
    if (::geteuid() == 0) { // another user's: kept
        QVERIFY(make(".vortane-others.tmp"));
        QCOMPARE(::chown(QFile::encodeName(dir + "/.vortane-others.tmp").constData(), OrdinaryUid,
                         OrdinaryGid),
                 0);
        kept << ".vortane-others.tmp";
    }
    const int live = ::open(QFile::encodeName(dir + "/.vortane-live.tmp").constData(), O_RDONLY);
    QVERIFY(live >= 0);
    QCOMPARE(::flock(live, LOCK_EX), 0);

    // A run that writes meanwhile, then another that starts beside it.
    NewFile first;
    first.bind(dir + "/first.bin");
    first.create();
    first.writeBlock("first", 5);
    const QStringList whileWriting = QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System);
    NewFile second;
    second.bind(dir + "/second.bin");
    second.create();
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System), [&] {
        QStringList left = whileWriting;
        left.removeAll(".vortane-killed1.tmp");
        return left;
    }());
    first.commit();
    second.writeBlock("second", 6);
    second.commit();
    ::close(live);

    kept << "first.bin"
         << "second.bin";
    kept.sort();
    QCOMPARE(QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name), kept);
    QCOMPARE(ReadFile(dir + "/first.bin"), QByteArray("first"));
    QCOMPARE(ReadFile(dir + "/second.bin"), QByteArray("second"));
}

void TestFiles::taskRaisesWhatTheWorkRaised() {
    std::atomic<bool> ended{false};
    platform::Task task(
        [](platform::TaskProgress& progress) {
            progress.done = 42;
            throw EInOutError(101);
        },
        [&ended] { ended = true; });
    QVERIFY(task.waitFor(std::chrono::seconds(10)));
    QVERIFY(!task.running());
    QCOMPARE(task.progress().done.load(), 42);
    QVERIFY(!task.progress().cancelled);
    int code = 0;
    try {
        task.end();
    } catch (const EInOutError& e) {
        code = e.ErrorCode;
    }
    QCOMPARE(code, 101);
    // It runs after the work has ended, on the task's thread: certainly so
    // once end() has waited for that thread, not already when waitFor() saw
    // the work end.
    QVERIFY(ended);
}

void TestFiles::taskIsCancelledBeforeItIsWaitedFor_data() {
    QTest::addColumn<bool>("byEnd"); // end(), or the task going out of scope
    QTest::newRow("end") << true;
    QTest::newRow("out of scope") << false;
}

void TestFiles::taskIsCancelledBeforeItIsWaitedFor() {
    // Work that runs until it is told to stop, or for ten seconds at most:
    // whoever stops watching it must stop it before waiting for it.
    QFETCH(bool, byEnd);
    std::atomic<bool> sawCancel{false};
    auto work = [&sawCancel](platform::TaskProgress& progress) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (progress.cancelled) {
                sawCancel = true;
                throw platform::EAbort();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    if (byEnd) {
        platform::Task task(work);
        QVERIFY(!task.waitFor(std::chrono::milliseconds(20)));
        QVERIFY(task.running());
        QVERIFY_THROWS_EXCEPTION(platform::EAbort, task.end());
        QVERIFY(!task.running());
    } else {
        platform::Task task(work);
        QVERIFY(!task.waitFor(std::chrono::milliseconds(20)));
    }
    QVERIFY(sawCancel);
}

QTEST_GUILESS_MAIN(TestFiles)
#include "tst_files.moc"
