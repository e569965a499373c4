// The protect routine on real files, without any window: what the
// destination's name holds after success, failure, cancel and kill.
#include "exceptions.h"
#include "fileutil.h"
#include "protectfile.h"
#include "task.h"
#include "transform.h"
#include "transformed.h"
#include "untypedfile.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using platform::UntypedFile;

namespace {

QByteArray Encoded(const QString& path) {
    return QFile::encodeName(path);
}

// Every entry of a folder, hidden ones included.
QStringList Entries(const QString& dir) {
    return QDir(dir).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

mode_t ModeOf(const QString& path) {
    struct stat st {};
    ::stat(Encoded(path).constData(), &st);
    return st.st_mode & 0777;
}

// Chooses the kind of new file for one test and restores the default.
struct NewFileKind {
    explicit NewFileKind(bool named) { UntypedFile::setUnnamedFilesAllowed(!named); }
    ~NewFileKind() { UntypedFile::setUnnamedFilesAllowed(true); }
};

} // namespace

class TestProtect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void outcome_data();
    void outcome();
    void killedInTheMiddle_data();
    void killedInTheMiddle();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void permissionsOfTheCopy_data();
    void permissionsOfTheCopy();
    void symlinkDestinationKeepsTheLink();
    void fullFileSystem();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProtect::initTestCase() {
    // As the program does: a file size limit ends a write with an error.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestProtect::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestProtect::outcome_data() {
    QTest::addColumn<bool>("named");    // a hidden named file instead of an unnamed one
    QTest::addColumn<bool>("existing"); // the destination's name holds an old file
    QTest::addColumn<QString>("fault"); // what goes wrong
    QTest::addColumn<int>("code");      // the error's code, -1 for a cancel, 0 for none
    for (bool named : {false, true}) {
        const char* kind = named ? "named" : "unnamed";
        for (bool existing : {false, true}) {
            const char* dest = existing ? "replacing" : "new";
            QTest::addRow("%s, %s, success", kind, dest) << named << existing << "" << 0;
            QTest::addRow("%s, %s, file size limit", kind, dest)
                << named << existing << "limit" << 101;
            QTest::addRow("%s, %s, cancel", kind, dest) << named << existing << "cancel" << -1;
            QTest::addRow("%s, %s, flush to disk fails", kind, dest)
                << named << existing << "sync" << EIO;
            QTest::addRow("%s, %s, dropped before the copy", kind, dest)
                << named << existing << "drop" << 0;
        }
    }
}

void TestProtect::outcome() {
    QFETCH(bool, named);
    QFETCH(bool, existing);
    QFETCH(QString, fault);
    QFETCH(int, code);
    const NewFileKind kind(named);
    const QByteArray source = RandomBytes(100 * 1024 + 3, 21);
    const QByteArray old = "the old file, which must survive any failure";
    QVERIFY(WriteFile(path("src.bin"), source));
    if (existing)
        QVERIFY(WriteFile(path("dest.bin"), old));
    const QStringList before = Entries(m_dir->path());

    int raised = 0;
    {
        ProtectJob job(path("src.bin"), path("dest.bin"));
        QCOMPARE(job.replacesFile(), existing);
        QCOMPARE(job.size(), source.size());
        // Until the copy is in place the name is untouched.
        QCOMPARE(ReadFile(path("dest.bin")), existing ? old : QByteArray());
        QCOMPARE(QFileInfo::exists(path("dest.bin")), existing);
        if (fault != "drop") {
            platform::TaskProgress progress;
            progress.cancelled = fault == "cancel";
            if (fault == "sync")
                UntypedFile::failNextSync(EIO);
            try {
                const FileSizeLimit limit(fault == "limit" ? 50000 : RLIM_INFINITY);
                job.run(77, &progress);
            } catch (const platform::EAbort&) {
                raised = -1;
            } catch (const platform::EInOutError& e) {
                raised = e.ErrorCode;
            }
            UntypedFile::failNextSync(0);
        }
    }
    QCOMPARE(raised, code);
    if (fault.isEmpty()) {
        QCOMPARE(ReadFile(path("dest.bin")), Transformed(source, 77));
        QStringList after = before;
        if (!existing)
            after = QStringList{"dest.bin", "src.bin"};
        QCOMPARE(Entries(m_dir->path()), after);
    } else {
        // The name holds the old file whole, or nothing; nothing else is left.
        QCOMPARE(Entries(m_dir->path()), before);
        if (existing)
            QCOMPARE(ReadFile(path("dest.bin")), old);
    }
    QCOMPARE(ReadFile(path("src.bin")), source);
}

void TestProtect::killedInTheMiddle_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<int>("signal");
    QTest::newRow("unnamed, SIGKILL") << false << int(SIGKILL);
    QTest::newRow("named, SIGKILL") << true << int(SIGKILL);
    QTest::newRow("unnamed, SIGTERM") << false << int(SIGTERM);
    QTest::newRow("named, SIGTERM") << true << int(SIGTERM);
}

void TestProtect::killedInTheMiddle() {
    QFETCH(bool, named);
    QFETCH(int, signal);
    const QByteArray old = "the old file";
    QVERIFY(WriteFile(path("dest.bin"), old));
    {
        // Sparse: 64 MiB that cost no disk to make.
        QFile big(path("src.bin"));
        QVERIFY(big.open(QIODevice::WriteOnly));
        QVERIFY(big.resize(64 * 1024 * 1024));
    }
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // The child copies, and stops itself once a megabyte is written:
        // the parent then ends it while the copy is half done.
        platform::InstallUnfinishedFileCleanup(true);
        UntypedFile::setUnnamedFilesAllowed(!named);
        try {
            ProtectJob job(path("src.bin"), path("dest.bin"));
            platform::TaskProgress progress;
            std::thread watcher([&] {
                while (progress.done.load() < 1024 * 1024)
                    std::this_thread::yield();
                ::raise(SIGSTOP);
            });
            job.run(5, &progress);
            watcher.join();
        } catch (...) {
        }
        ::_exit(3); // reached only if the copy ended before the signal
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, WUNTRACED), child);
    QVERIFY2(WIFSTOPPED(status), "the child did not stop in the middle of the copy");
    QCOMPARE(ReadFile(path("dest.bin")), old);
    ::kill(child, signal);
    ::kill(child, SIGCONT);
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), signal);

    QCOMPARE(ReadFile(path("dest.bin")), old);
    QStringList left = Entries(m_dir->path());
    // A SIGKILL gives no chance to remove a named file: it may stay, hidden,
    // and never under the destination's name. In every other case nothing
    // is left.
    if (named && signal == SIGKILL)
        left.removeIf([](const QString& n) { return n.startsWith(".vortane-"); });
    QCOMPARE(left, (QStringList{"dest.bin", "src.bin"}));
}

void TestProtect::refusedAtOnce_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("code");
    QTest::newRow("FIFO destination") << "src.bin"
                                      << "fifo" << 5;
    QTest::newRow("socket destination") << "src.bin"
                                        << "socket" << 5;
    QTest::newRow("device destination") << "src.bin"
                                        << "/dev/null" << 5;
    QTest::newRow("folder destination") << "src.bin"
                                        << "folder" << 5;
    QTest::newRow("symlink to a FIFO") << "src.bin"
                                       << "to-fifo" << 5;
    QTest::newRow("socket source") << "socket"
                                   << "out.bin" << 5;
    QTest::newRow("missing folder") << "src.bin"
                                    << "nofolder/out.bin" << 2;
    QTest::newRow("name too long") << "src.bin" << QString(300, 'n') << 3;
    if (::geteuid() != 0) { // root may write anything
        QTest::newRow("read-only destination") << "src.bin"
                                               << "readonly.bin" << 5;
        QTest::newRow("folder without write access") << "src.bin"
                                                     << "locked/out.bin" << 5;
    }
}

void TestProtect::refusedAtOnce() {
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(int, code);
    QVERIFY(WriteFile(path("src.bin"), "source"));
    QVERIFY(WriteFile(path("readonly.bin"), "read only"));
    QVERIFY(QFile::setPermissions(path("readonly.bin"), QFileDevice::ReadOwner));
    QVERIFY(QDir(m_dir->path()).mkpath("folder"));
    QVERIFY(QDir(m_dir->path()).mkpath("locked"));
    QVERIFY(QFile::setPermissions(path("locked"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    QCOMPARE(::mkfifo(Encoded(path("fifo")).constData(), 0600), 0);
    QVERIFY(QFile::link(path("fifo"), path("to-fifo")));
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = Encoded(path("socket"));
    QVERIFY(size_t(sockPath.size()) < sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    QCOMPARE(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    const QStringList before = Entries(m_dir->path());

    int raised = 0;
    try {
        ProtectJob job(path(source), dest.startsWith('/') ? dest : path(dest));
        job.run(1);
    } catch (const platform::EInOutError& e) {
        raised = e.ErrorCode;
    }
    ::close(sock);
    QCOMPARE(raised, code);
    QCOMPARE(Entries(m_dir->path()), before);
    QCOMPARE(Entries(path("locked")), QStringList());
}

void TestProtect::permissionsOfTheCopy_data() {
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("umask");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<int>("copyMode");
    QTest::newRow("private stays private") << 0600 << 022 << false << 0600;
    QTest::newRow("private replaces public") << 0600 << 022 << true << 0600;
    QTest::newRow("group-readable") << 0640 << 022 << false << 0640;
    QTest::newRow("public, usual umask") << 0644 << 022 << false << 0644;
    QTest::newRow("umask narrows it") << 0666 << 077 << false << 0600;
    QTest::newRow("executable bit kept") << 0755 << 022 << false << 0755;
}

void TestProtect::permissionsOfTheCopy() {
    QFETCH(int, sourceMode);
    QFETCH(int, umask);
    QFETCH(bool, existing);
    QFETCH(int, copyMode);
    QVERIFY(WriteFile(path("src.bin"), "private"));
    QCOMPARE(::chmod(Encoded(path("src.bin")).constData(), mode_t(sourceMode)), 0);
    if (existing) {
        QVERIFY(WriteFile(path("dest.bin"), "old"));
        QCOMPARE(::chmod(Encoded(path("dest.bin")).constData(), 0644), 0);
    }
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        const mode_t oldMask = ::umask(mode_t(umask));
        try {
            ProtectJob job(path("src.bin"), path("dest.bin"));
            job.run(9);
        } catch (const platform::Exception& e) {
            ::umask(oldMask);
            QFAIL(qPrintable(e.message()));
        }
        ::umask(oldMask);
        QCOMPARE(int(ModeOf(path("dest.bin"))), copyMode);
    }
}

void TestProtect::symlinkDestinationKeepsTheLink() {
    QVERIFY(WriteFile(path("src.bin"), "new data"));
    QVERIFY(QDir(m_dir->path()).mkpath("real"));
    QVERIFY(WriteFile(path("real/target.bin"), "old data"));
    QVERIFY(QFile::link("real/target.bin", path("link.bin"))); // relative, as users make them
    QVERIFY(QFile::link(path("real/new.bin"), path("dangling.bin")));

    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        ProtectJob(path("src.bin"), path("link.bin")).run(3);
        QCOMPARE(QFileInfo(path("link.bin")).symLinkTarget(), path("real/target.bin"));
        QCOMPARE(ReadFile(path("real/target.bin")), Transformed("new data", 3));
        // A link to nothing yet: the file is made where it points.
        ProtectJob(path("src.bin"), path("dangling.bin")).run(4);
        QVERIFY(QFileInfo(path("dangling.bin")).isSymLink());
        QCOMPARE(ReadFile(path("real/new.bin")), Transformed("new data", 4));
        QCOMPARE(Entries(path("real")), (QStringList{"new.bin", "target.bin"}));
        QVERIFY(QFile::remove(path("real/new.bin")));
    }
}

void TestProtect::fullFileSystem() {
    // A real full disk: a small file system of its own, where one can be
    // mounted (as root).
    QVERIFY(QDir(m_dir->path()).mkpath("small"));
    const QByteArray mountPoint = Encoded(path("small"));
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=256k") != 0)
        QSKIP("no small file system can be mounted here (needs root)");
    const QByteArray old = RandomBytes(8000, 4);
    const QByteArray source = RandomBytes(1024 * 1024, 5);
    QVERIFY(WriteFile(path("src.bin"), source));
    QVERIFY(WriteFile(path("small/dest.bin"), old));
    QStringList failures;
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        int code = 0;
        try {
            ProtectJob job(path("src.bin"), path("small/dest.bin"));
            job.run(1);
        } catch (const platform::EInOutError& e) {
            code = e.ErrorCode;
        }
        if (code != 101)
            failures << QStringLiteral("%1: code %2").arg(named ? "named" : "unnamed").arg(code);
        if (ReadFile(path("small/dest.bin")) != old)
            failures << QStringLiteral("%1: old file changed").arg(named ? "named" : "unnamed");
        if (Entries(path("small")) != QStringList{"dest.bin"})
            failures << Entries(path("small")).join(',');
    }
    ::umount(mountPoint.constData());
    QCOMPARE(failures.join("; "), QString());
}

QTEST_GUILESS_MAIN(TestProtect)
#include "tst_protect.moc"
