// The protect routine on real files, without any window: what the
// destination's name holds after success, failure, cancel and kill.
#include "commitcalls.h"
#include "copytransformed.h"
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
#include <cstring>
#include <linux/fs.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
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

bool IsFolder(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
}

// Sets a file's append-only or immutable attribute for as long as it lives
// (the folder could not be removed otherwise); active() is false where the
// file system has no such attributes or the test is not root.
class FileAttribute {
public:
    FileAttribute(const QString& path, int flag)
        : m_fd(::open(Encoded(path).constData(), O_RDONLY | O_NONBLOCK)) {
        int flags = 0;
        if (m_fd >= 0 && ::ioctl(m_fd, FS_IOC_GETFLAGS, &flags) == 0) {
            m_old = flags;
            flags |= flag;
            m_active = ::ioctl(m_fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
    }
    ~FileAttribute() {
        if (m_active)
            ::ioctl(m_fd, FS_IOC_SETFLAGS, &m_old);
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileAttribute(const FileAttribute&) = delete;
    FileAttribute& operator=(const FileAttribute&) = delete;
    bool active() const { return m_active; }

private:
    int m_fd;
    int m_old = 0;
    bool m_active = false;
};

// A POSIX ACL as the system keeps it in system.posix_acl_access: the
// owner, one named user, the owning group, the mask and others.
QByteArray AclWithUser(unsigned user, int userPerm, int maskPerm) {
    QByteArray acl;
    auto put32 = [&](quint32 v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
    auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        acl.append(reinterpret_cast<const char*>(&tag), 2);
        acl.append(reinterpret_cast<const char*>(&perm), 2);
        put32(id);
    };
    put32(2);                   // version
    entry(0x01, 6, 0xFFFFFFFF); // user::rw-
    entry(0x02, quint16(userPerm), user);
    entry(0x04, 4, 0xFFFFFFFF); // group::r--
    entry(0x10, quint16(maskPerm), 0xFFFFFFFF);
    entry(0x20, 0, 0xFFFFFFFF); // other::---
    return acl;
}

QByteArray Xattr(const QString& path, const char* name) {
    QByteArray value(4096, Qt::Uninitialized);
    const ssize_t n =
        ::getxattr(Encoded(path).constData(), name, value.data(), size_t(value.size()));
    return n < 0 ? QByteArray() : value.left(n);
}

// What ProtectJob's constructor raised: 0 when it refused nothing.
int Refusal(const QString& source, const QString& dest) {
    try {
        ProtectJob job(source, dest);
    } catch (const platform::EInOutError& e) {
        return e.ErrorCode;
    } catch (const platform::Exception&) {
        return 200;
    }
    return 0;
}

} // namespace

class TestProtect : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void outcome_data();
    void outcome();
    void commitPoint_data();
    void commitPoint();
    void sourceChangedMeanwhile_data();
    void sourceChangedMeanwhile();
    void killedInTheMiddle_data();
    void killedInTheMiddle();
    void refusedAtOnce_data();
    void refusedAtOnce();
    void permissionsOfTheCopy_data();
    void permissionsOfTheCopy();
    void replacingKeepsOwnerAclAndAttributes_data();
    void replacingKeepsOwnerAclAndAttributes();
    void symlinkDestinationKeepsTheLink();
    void symlinkTheSystemWillNotFollow_data();
    void symlinkTheSystemWillNotFollow();
    void fullFileSystem();

    void plantedLinkRace();
    void folderDefaultAclWidensNothing();
    void fileSystemRefuses_data();
    void fileSystemRefuses();
    void hiddenFileIsPrivateAndNeverWaits();
    void nameTakenWithoutAtomicRename_data();
    void nameTakenWithoutAtomicRename();
    void unnamedFilesRefused_data();
    void unnamedFilesRefused();
    void copyStopsReading_data();
    void copyStopsReading();
    void pseudoFileIsReadToItsEnd();

private:
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestProtect::initTestCase() {
    // As the program does: a file size limit ends a write with an error.
    std::signal(SIGXFSZ, SIG_IGN);
    // A child that a test talks to may have ended first: an error, no end.
    std::signal(SIGPIPE, SIG_IGN);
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
            // The flush of the copy fails; the folder's would not.
            const CommitCallHooks hooks([&](const CommitCall& call) {
                return fault == "sync" && call.kind == CommitCall::Sync && !IsFolder(call.fd) ? EIO
                                                                                              : 0;
            });
            try {
                const FileSizeLimit limit(fault == "limit" ? 50000 : RLIM_INFINITY);
                job.run(77, &progress);
            } catch (const platform::EAbort&) {
                raised = -1;
            } catch (const platform::EInOutError& e) {
                raised = e.ErrorCode;
            }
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

void TestProtect::commitPoint_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<QString>("event");
    for (bool named : {false, true}) {
        const char* kind = named ? "named" : "unnamed";
        for (bool existing : {false, true}) {
            const char* dest = existing ? "replacing" : "new";
            for (const char* event : {"in order", "stop during the flush", "stop once named",
                                      "folder flush fails", "another run starts"})
                QTest::addRow("%s, %s, %s", kind, dest, event) << named << existing << event;
        }
        QTest::addRow("%s, new, a file takes the name meanwhile", kind)
            << named << false << "a file takes the name";
    }
}

void TestProtect::commitPoint() {
    // The one place where the copy takes the name: the copy flushed to the
    // disk, then a last look at whether to stop, then the name, then the
    // folder flushed. Seen in the real system calls.
    QFETCH(bool, named);
    QFETCH(bool, existing);
    QFETCH(QString, event);
    const NewFileKind kind(named);
    const QByteArray source = RandomBytes(50000, 3);
    const QByteArray old = "the old file";
    QVERIFY(WriteFile(path("src.bin"), source));
    if (existing)
        QVERIFY(WriteFile(path("dest.bin"), old));
    const QStringList before = Entries(m_dir->path());

    QStringList calls; // in order: "flush copy", "flush folder", "name dest.bin", ...
    struct stat folder {};
    QCOMPARE(::stat(Encoded(m_dir->path()).constData(), &folder), 0);
    platform::TaskProgress progress;
    QString raised;
    {
        ProtectJob job(path("src.bin"), path("dest.bin"));
        if (event == "a file takes the name")
            QVERIFY(WriteFile(path("dest.bin"), "another program's"));
        auto describe = [&](const CommitCall& call) {
            if (call.kind != CommitCall::Sync)
                return QStringLiteral("name ") + QString::fromLocal8Bit(call.newName);
            struct stat st {};
            ::fstat(call.fd, &st);
            if (S_ISDIR(st.st_mode))
                return QString(st.st_ino == folder.st_ino ? "flush folder" : "flush other");
            return QStringLiteral("flush copy");
        };
        auto commits = [](const CommitCall& call) {
            return call.kind == CommitCall::Sync || call.kind == CommitCall::Rename ||
                   call.kind == CommitCall::Link;
        };
        const CommitCallHooks hooks(
            [&](const CommitCall& call) {
                if (!commits(call))
                    return 0;
                const QString what = describe(call);
                if (event == "stop during the flush" && what == "flush copy")
                    progress.cancelled = true; // Cancel while the flush takes its time
                if (event == "folder flush fails" && what == "flush folder")
                    return EIO;
                return 0;
            },
            [&](const CommitCall& call) {
                if (!commits(call))
                    return;
                const QString what = describe(call);
                calls << what;
                if (event == "stop once named" && what == "name dest.bin")
                    progress.cancelled = true;
                // Another run in the folder, while this one's file has a
                // hidden name, must not take it for a killed run's.
                if (event == "another run starts" &&
                    (what.startsWith("name .vortane-") || (named && what == "flush copy"))) {
                    platform::NewFile other;
                    other.bind(path("other.bin"));
                    other.create();
                }
            });
        try {
            job.run(5, &progress);
        } catch (const platform::EAbort&) {
            raised = "stopped";
        } catch (const platform::Exception& e) {
            raised = e.message();
        }
    }
    // What the user is told, and what the name holds.
    const QByteArray copy = Transformed(source, 5);
    QStringList after = before;
    if (!existing && event != "stop during the flush") {
        after << "dest.bin";
        after.sort();
    }
    QCOMPARE(Entries(m_dir->path()), after);
    if (event == "stop during the flush") {
        QCOMPARE(raised, QString("stopped"));
        QCOMPARE(ReadFile(path("dest.bin")), existing ? old : QByteArray());
    } else if (event == "a file takes the name") {
        QCOMPARE(raised, QString("Another program created the destination meanwhile; it was "
                                 "left as it is"));
        QCOMPARE(ReadFile(path("dest.bin")), QByteArray("another program's"));
    } else if (event == "folder flush fails") {
        QCOMPARE(raised,
                 QString("The copy is in place, but its name may not be on the disk yet: I/O "
                         "error %1")
                     .arg(EIO));
        QCOMPARE(ReadFile(path("dest.bin")), copy);
    } else {
        // Also when asked to stop once the name was taken: that is success.
        QCOMPARE(raised, QString());
        QCOMPARE(ReadFile(path("dest.bin")), copy);
    }
    if (event == "in order") {
        calls.removeAll("flush other");
        // Replacing, an unnamed file gets a hidden name first, then the
        // destination's by a rename.
        if (existing && !named && calls.size() == 4 && calls.at(1).startsWith("name .vortane-"))
            calls.removeAt(1);
        QCOMPARE(calls, (QStringList{"flush copy", "name dest.bin", "flush folder"}));
    }
}

void TestProtect::sourceChangedMeanwhile_data() {
    QTest::addColumn<QString>("change");
    QTest::newRow("cut short") << "truncate";
    QTest::newRow("grown") << "append";
    QTest::newRow("rewritten in place, same size") << "rewrite";
    QTest::newRow("rewritten in the same second it was opened") << "same second";
    QTest::newRow("a hard link added") << "link";
}

void TestProtect::sourceChangedMeanwhile() {
    // A copy of a file that changed while it was read matches no version of
    // it: it must not take the destination's name. What the user is told
    // says what changed.
    QFETCH(QString, change);
    const QByteArray source = RandomBytes(3 * 4096 + 100, 9);
    QVERIFY(WriteFile(path("src.bin"), source));
    if (change != "same second") {
        // An hour ago, so that a change now cannot share its time stamp.
        const timespec past[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, Encoded(path("src.bin")).constData(), past, 0), 0);
    }
    QVERIFY(WriteFile(path("dest.bin"), "old"));
    const QStringList before = Entries(m_dir->path());
    const QByteArray src = Encoded(path("src.bin"));

    QString raised;
    for (int attempt = 0; attempt < 20 && raised.isEmpty(); ++attempt) {
        struct stat opened {};
        QCOMPARE(::stat(src.constData(), &opened), 0);
        ProtectJob job(path("src.bin"), path("dest.bin"));
        // Changed after it was opened, as by a program that writes it while
        // the key is typed or the copy runs.
        QFile f(path("src.bin"));
        QVERIFY(f.open(QIODevice::ReadWrite | QIODevice::Unbuffered));
        if (change == "truncate")
            QVERIFY(f.resize(4096));
        else if (change == "append")
            QVERIFY(f.seek(f.size()) && f.write("more") == 4);
        else if (change == "link")
            QCOMPARE(::link(src.constData(), Encoded(path("second name")).constData()), 0);
        else
            QVERIFY(f.write(RandomBytes(source.size(), 10)) == source.size());
        if (change == "same second") {
            // Rewritten until the file's time shows it (however coarse the
            // file system's clock), all within the second the file was
            // opened in, else tried again: only the nanoseconds tell.
            struct stat now {};
            for (quint32 i = 0; i < 1000000; ++i) {
                QVERIFY(f.seek(0) && f.write(RandomBytes(16, i)) == 16);
                QCOMPARE(::stat(src.constData(), &now), 0);
                if (now.st_mtim.tv_nsec != opened.st_mtim.tv_nsec ||
                    now.st_mtim.tv_sec != opened.st_mtim.tv_sec)
                    break;
            }
            if (now.st_mtim.tv_sec != opened.st_mtim.tv_sec ||
                now.st_ctim.tv_sec != opened.st_ctim.tv_sec)
                continue; // a second began meanwhile
        }
        f.close();
        try {
            job.run(1);
        } catch (const platform::Exception& e) {
            raised = e.message();
        }
        if (raised.isEmpty())
            break;
    }
    QFile::remove(path("second name"));
    QCOMPARE(raised, change == "link" ? ProtectJob::SourceStatusChangedMessage()
                                      : ProtectJob::SourceChangedMessage());
    QCOMPARE(ReadFile(path("dest.bin")), QByteArray("old"));
    QCOMPARE(Entries(m_dir->path()), before);
}

void TestProtect::killedInTheMiddle_data() {
    QTest::addColumn<bool>("named");
    QTest::addColumn<int>("signal");
    QTest::addColumn<bool>("copying"); // or before the copy starts (the key dialog)
    for (bool named : {false, true}) {
        const char* kind = named ? "named" : "unnamed";
        QTest::addRow("%s, SIGKILL", kind) << named << int(SIGKILL) << true;
        QTest::addRow("%s, SIGKILL before the copy", kind) << named << int(SIGKILL) << false;
        QTest::addRow("%s, SIGSEGV", kind) << named << int(SIGSEGV) << true;
    }
}

void TestProtect::killedInTheMiddle() {
    QFETCH(bool, named);
    QFETCH(int, signal);
    QFETCH(bool, copying);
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
        // the parent then ends it while the copy is half done. Or it stops
        // before the copy, as while the key is typed.
        platform::InstallUnfinishedFileCleanup();
        platform::NewFile::setUnnamedFilesAllowed(!named);
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        try {
            ProtectJob job(path("src.bin"), path("dest.bin"));
            if (!copying)
                ::raise(SIGSTOP);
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
    // A SIGKILL in the middle of a copy gives no chance to remove a named
    // file: it stays, hidden, never under the destination's name, until the
    // next run in that folder. In every other case nothing is left.
    if (named && signal == SIGKILL && copying) {
        QCOMPARE(left.size(), 3);
        QVERIFY2(left.first().startsWith(".vortane-"), qPrintable(left.join(' ')));
        // Taken for a killed run's once nothing has written to it for an
        // hour (a run through another mount may hold a lock not seen here).
        ProtectJob(path("src.bin"), path("other.bin"));
        QCOMPARE(Entries(m_dir->path()).size(), 3);
        const timespec past[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
        QCOMPARE(::utimensat(AT_FDCWD, Encoded(path(left.first())).constData(), past, 0), 0);
        ProtectJob(path("src.bin"), path("other.bin"));
        left = Entries(m_dir->path());
    }
    QCOMPARE(left, (QStringList{"dest.bin", "src.bin"}));
}

void TestProtect::refusedAtOnce_data() {
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("dest");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("as"); // "user": as an ordinary user; "root": only as root
    QTest::newRow("FIFO destination") << "src.bin"
                                      << "fifo" << 5 << "";
    QTest::newRow("socket destination") << "src.bin"
                                        << "socket" << 5 << "";
    QTest::newRow("device destination") << "src.bin"
                                        << "device" << 5 << "root";
    QTest::newRow("folder destination") << "src.bin"
                                        << "folder" << 5 << "";
    QTest::newRow("symlink to a FIFO") << "src.bin"
                                       << "to-fifo" << 5 << "";
    QTest::newRow("socket source") << "socket"
                                   << "out.bin" << 5 << "";
    QTest::newRow("missing folder") << "src.bin"
                                    << "nofolder/out.bin" << 2 << "";
    QTest::newRow("name too long") << "src.bin" << QString(300, 'n') << 3 << "";
    QTest::newRow("append-only destination") << "src.bin"
                                             << "append-only.bin" << 5 << "root";
    QTest::newRow("immutable destination") << "src.bin"
                                           << "immutable.bin" << 5 << "root";
    // Root may write anything: these are tried as an ordinary user.
    QTest::newRow("read-only destination") << "src.bin"
                                           << "readonly.bin" << 5 << "user";
    QTest::newRow("folder without write access") << "src.bin"
                                                 << "locked/out.bin" << 5 << "user";
    QTest::newRow("another user's file in a sticky folder") << "src.bin"
                                                            << "sticky/theirs.bin" << 5 << "user";
    // Root may replace it, but the system would not let root open it to
    // write (fs.protected_regular): the replace must not go around that.
    QTest::newRow("root, another user's file in a sticky world-writable folder")
        << "src.bin"
        << "sticky/nobodys.bin" << 5 << "root";
}

void TestProtect::refusedAtOnce() {
    // Each of these is refused before anything is written (before the key
    // is asked), and nothing is left behind.
    QFETCH(QString, source);
    QFETCH(QString, dest);
    QFETCH(int, code);
    QFETCH(QString, as);
    const bool root = ::geteuid() == 0;
    if (as == "root" && !root)
        QSKIP("needs root");
    const QString dir = as == "user" ? OrdinaryUserFolder(m_dir->path(), "user") : m_dir->path();
    QVERIFY(!dir.isEmpty());
    auto at = [&dir](const QString& name) { return dir + '/' + name; };

    std::optional<FileAttribute> attribute;
    if (dest == "device" && !MakeDeviceNode(at("device"), "/dev/null"))
        QSKIP("no device node can be made here");
    if (dest == "append-only.bin" || dest == "immutable.bin") {
        QVERIFY(WriteFile(at(dest), "old"));
        attribute.emplace(at(dest), dest == "immutable.bin" ? FS_IMMUTABLE_FL : FS_APPEND_FL);
        if (!attribute->active())
            QSKIP("this file system has no such attributes");
    }
    if (dest.startsWith("sticky/")) {
        // A folder anybody may write to, where only the owner of a file may
        // replace it; the file itself is writable by all.
        if (!root)
            QSKIP("needs root to make another user's file");
        QCOMPARE(::mkdir(Encoded(at("sticky")).constData(), 01777), 0);
        QCOMPARE(::chmod(Encoded(at("sticky")).constData(), 01777), 0);
        QVERIFY(WriteFile(at("sticky/theirs.bin"), "theirs"));
        QCOMPARE(::chmod(Encoded(at("sticky/theirs.bin")).constData(), 0666), 0);
        QVERIFY(WriteFile(at("sticky/nobodys.bin"), "theirs"));
        QCOMPARE(::chown(Encoded(at("sticky/nobodys.bin")).constData(), OrdinaryUid, OrdinaryGid),
                 0);
    }

    // The rest is made by the user who runs the row, and checked there.
    auto attempt = [&]() -> int {
        if (!WriteFile(at("src.bin"), "source") || !WriteFile(at("readonly.bin"), "read only") ||
            ::chmod(Encoded(at("readonly.bin")).constData(), 0400) != 0 ||
            !QDir(dir).mkpath("folder") || !QDir(dir).mkpath("locked") ||
            ::chmod(Encoded(at("locked")).constData(), 0500) != 0 ||
            ::mkfifo(Encoded(at("fifo")).constData(), 0600) != 0 ||
            !QFile::link(at("fifo"), at("to-fifo")))
            return 240;
        const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        const QByteArray sockPath = Encoded(at("socket"));
        if (size_t(sockPath.size()) >= sizeof addr.sun_path)
            return 241;
        std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
        if (::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            return 242;
        const QStringList before = Entries(dir);
        const QStringList beforeSticky = Entries(at("sticky"));
        const int raised = Refusal(at(source), dest.startsWith('/') ? dest : at(dest));
        ::close(sock);
        if (Entries(dir) != before || !Entries(at("locked")).isEmpty() ||
            Entries(at("sticky")) != beforeSticky)
            return 243;
        return raised;
    };
    const int raised = as == "user" ? AsOrdinaryUser(attempt) : attempt();
    QCOMPARE(raised, code);
    for (const char* theirs : {"sticky/theirs.bin", "sticky/nobodys.bin"}) {
        if (QFileInfo::exists(at(theirs)))
            QCOMPARE(ReadFile(at(theirs)), QByteArray("theirs"));
    }
    if (attribute)
        QCOMPARE(ReadFile(at(dest)), QByteArray("old"));
    if (dest == "device") {
        struct stat st {};
        QCOMPARE(::lstat(Encoded(at("device")).constData(), &st), 0);
        QVERIFY(S_ISCHR(st.st_mode));
    }
}

void TestProtect::permissionsOfTheCopy_data() {
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("destMode"); // of the file replaced; 0: none
    QTest::addColumn<int>("copyMode");
    QTest::newRow("private stays private") << 0600 << 022 << 0 << 0600;
    QTest::newRow("private replaces public") << 0600 << 022 << 0644 << 0600;
    QTest::newRow("public replaces private") << 0644 << 022 << 0600 << 0600;
    QTest::newRow("each lacks a bit") << 0750 << 077 << 0604 << 0600;
    QTest::newRow("group-readable") << 0640 << 022 << 0 << 0640;
    QTest::newRow("public, usual umask") << 0644 << 022 << 0 << 0644;
    QTest::newRow("umask narrows it") << 0666 << 077 << 0 << 0600;
    QTest::newRow("executable bit kept") << 0755 << 022 << 0 << 0755;
}

void TestProtect::permissionsOfTheCopy() {
    QFETCH(int, sourceMode);
    QFETCH(int, umask);
    QFETCH(int, destMode);
    QFETCH(int, copyMode);
    QVERIFY(WriteFile(path("src.bin"), "private"));
    QCOMPARE(::chmod(Encoded(path("src.bin")).constData(), mode_t(sourceMode)), 0);
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        QFile::remove(path("dest.bin"));
        if (destMode) {
            QVERIFY(WriteFile(path("dest.bin"), "old"));
            QCOMPARE(::chmod(Encoded(path("dest.bin")).constData(), mode_t(destMode)), 0);
        }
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

void TestProtect::replacingKeepsOwnerAclAndAttributes_data() {
    QTest::addColumn<int>("sourceMode");
    QTest::addColumn<bool>("otherOwner"); // the old file is another user's (root only)
    QTest::newRow("public source") << 0666 << false;
    QTest::newRow("private source") << 0600 << false;
    QTest::newRow("another user's file, replaced by root") << 0644 << true;
}

void TestProtect::replacingKeepsOwnerAclAndAttributes() {
    // What belongs to the replaced file stays with the name: its owner and
    // group, its ACL, its extended attributes; never a permission it lacks,
    // and a private source still gives a private copy.
    QFETCH(int, sourceMode);
    QFETCH(bool, otherOwner);
    if (otherOwner && ::geteuid() != 0)
        QSKIP("needs root");
    QVERIFY(WriteFile(path("src.bin"), "the new content"));
    QCOMPARE(::chmod(Encoded(path("src.bin")).constData(), mode_t(sourceMode)), 0);
    const QByteArray acl = AclWithUser(12345, 6, 6); // user:12345:rw- and mask::rw-
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        QFile::remove(path("dest.bin"));
        QVERIFY(WriteFile(path("dest.bin"), "old"));
        const QByteArray dest = Encoded(path("dest.bin"));
        if (::setxattr(dest.constData(), "user.note", "kept", 4, 0) != 0 ||
            ::setxattr(dest.constData(), "system.posix_acl_access", acl.constData(),
                       size_t(acl.size()), 0) != 0)
            QSKIP("this file system keeps no ACLs or extended attributes");
        QCOMPARE(int(ModeOf(path("dest.bin"))), 0660); // the ACL's mask shows as the group's
        if (otherOwner)
            QCOMPARE(::chown(dest.constData(), OrdinaryUid, OrdinaryGid), 0);

        ProtectJob(path("src.bin"), path("dest.bin")).run(2);

        struct stat st {};
        QCOMPARE(::stat(dest.constData(), &st), 0);
        QCOMPARE(ReadFile(path("dest.bin")), Transformed("the new content", 2));
        QCOMPARE(st.st_uid, otherOwner ? OrdinaryUid : ::geteuid());
        QCOMPARE(st.st_gid, otherOwner ? OrdinaryGid : ::getegid());
        QCOMPARE(int(st.st_mode & 0777), 0660 & sourceMode);
        QCOMPARE(Xattr(path("dest.bin"), "user.note"), QByteArray("kept"));
        // The named user's entry stays; a private source masks it off.
        const QByteArray kept = Xattr(path("dest.bin"), "system.posix_acl_access");
        QCOMPARE(kept.size(), acl.size());
        QCOMPARE(kept.mid(4, 16), acl.mid(4, 16)); // the owner's and the named user's
        QCOMPARE(kept[4 + 3 * 8 + 2], char((sourceMode >> 3) & 6)); // the mask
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
        // A link to nothing: nothing is written through it (as cp does
        // not), before the key is asked.
        QCOMPARE(Refusal(path("src.bin"), path("dangling.bin")), 5);
        QVERIFY(QFileInfo(path("dangling.bin")).isSymLink());
        QCOMPARE(Entries(path("real")), QStringList{"target.bin"});
    }
}

void TestProtect::symlinkTheSystemWillNotFollow_data() {
    QTest::addColumn<QString>("follower"); // "root" or "user"
    QTest::addColumn<bool>("followed");
    QTest::newRow("root, another user's link") << "root" << false;
    QTest::newRow("ordinary user, another user's link") << "user" << false;
    QTest::newRow("root, root's own link") << "root" << true;
}

void TestProtect::symlinkTheSystemWillNotFollow() {
    // In a sticky folder that anybody may write to, the system follows a
    // link only for its owner or the folder's (fs.protected_symlinks), so
    // that nobody can plant a link that makes another user, root above all,
    // write where they did not mean to. The copy must keep to that, and say
    // so before the key is asked.
    if (::geteuid() != 0)
        QSKIP("needs root to make another user's link");
    if (ReadFile("/proc/sys/fs/protected_symlinks").trimmed() != "1")
        QSKIP("fs.protected_symlinks is not set on this machine");
    QFETCH(QString, follower);
    QFETCH(bool, followed);
    const QString dir = OrdinaryUserFolder(m_dir->path(), "user");
    QVERIFY(!dir.isEmpty());
    const QString sticky = m_dir->path() + "/sticky";
    QCOMPARE(::mkdir(Encoded(sticky).constData(), 0777), 0);
    QCOMPARE(::chmod(Encoded(sticky).constData(), 01777), 0);
    // The link's owner: another user than the follower, and than the
    // folder's owner (a third user, for the ordinary user's row).
    uid_t linkOwner = followed ? 0 : OrdinaryUid;
    if (follower == "user") {
        linkOwner = 0;
        QCOMPARE(::chown(Encoded(sticky).constData(), OrdinaryUid - 1, OrdinaryGid - 1), 0);
    }
    // What the link leads to: a file the follower may write, outside it.
    const QString target = (follower == "user" ? dir : m_dir->path()) + "/target.bin";
    QVERIFY(WriteFile(target, "precious"));
    QCOMPARE(::chmod(Encoded(target).constData(), 0666), 0);
    QVERIFY(QFile::link(target, sticky + "/report"));
    QCOMPARE(::lchown(Encoded(sticky + "/report").constData(), linkOwner, linkOwner), 0);

    auto attempt = [&]() -> int {
        if (!WriteFile(dir + "/data.bin", "data"))
            return 240;
        const int refused = Refusal(dir + "/data.bin", sticky + "/report");
        if (refused)
            return refused;
        ProtectJob(dir + "/data.bin", sticky + "/report").run(42);
        return 0;
    };
    const int raised = follower == "user" ? AsOrdinaryUser(attempt) : attempt();
    QCOMPARE(raised, followed ? 0 : 5);
    QVERIFY(QFileInfo(sticky + "/report").isSymLink());
    QCOMPARE(ReadFile(target), followed ? Transformed("data", 42) : QByteArray("precious"));
    QCOMPARE(Entries(sticky), QStringList{"report"});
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

void TestProtect::plantedLinkRace() {
    // Root protects a file to a new name in a sticky folder that anybody may
    // write to. Right after the system has found nothing at that name,
    // another user plants a link there that leads into a folder only root
    // may write to. Nothing may be made there: the name is never followed
    // by hand, and a link that leads nowhere is not written through.
    if (::geteuid() != 0)
        QSKIP("needs root, to plant the link as another user while root copies");
    const QString sticky = path("sticky"), vault = path("vault");
    QCOMPARE(::mkdir(Encoded(sticky).constData(), 01777), 0);
    QCOMPARE(::chmod(Encoded(sticky).constData(), 01777), 0);
    QCOMPARE(::chmod(Encoded(m_dir->path()).constData(), 0711), 0);
    QCOMPARE(::mkdir(Encoded(vault).constData(), 0700), 0);
    QVERIFY(WriteFile(path("src.bin"), "root's secret"));
    const QByteArray link = Encoded(sticky + "/report.bin");
    const QByteArray target = Encoded(vault + "/planted.bin");

    int planted = -1;
    QString raised;
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        ::unlink(link.constData());
        planted = -1;
        raised.clear();
        const CommitCallHooks hooks(
            [](const CommitCall&) { return 0; }, {},
            [&](const CommitCall& call, int err) {
                if (call.kind == CommitCall::Open && planted < 0 && err == ENOENT &&
                    std::strcmp(call.newName, "report.bin") == 0)
                    planted = AsOrdinaryUser([&] { return ::symlink(target, link) == 0 ? 0 : 1; });
            });
        try {
            ProtectJob job(path("src.bin"), sticky + "/report.bin");
            job.run(7);
        } catch (const platform::Exception& e) {
            raised = e.message();
        }
        QCOMPARE(planted, 0);
        QCOMPARE(Entries(vault), QStringList());
        QVERIFY(!raised.isEmpty());
        QVERIFY(QFileInfo(sticky + "/report.bin").isSymLink());
        QCOMPARE(Entries(sticky), QStringList{"report.bin"});
    }
}

void TestProtect::folderDefaultAclWidensNothing() {
    // A folder whose default ACL lets user 12345 read and write every new
    // file: a file that it replaces keeps exactly the old file's ACL (none),
    // not one inherited from the folder.
    QVERIFY(QDir(m_dir->path()).mkpath("shared"));
    const QByteArray folder = Encoded(path("shared"));
    const QByteArray acl = AclWithUser(12345, 6, 6);
    if (::setxattr(folder.constData(), "system.posix_acl_default", acl.constData(),
                   size_t(acl.size()), 0) != 0)
        QSKIP("this file system keeps no ACLs");
    QVERIFY(WriteFile(path("src.bin"), "the new content"));
    QCOMPARE(::chmod(Encoded(path("src.bin")).constData(), 0644), 0);
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        const QString dest = path("shared/dest.bin");
        QFile::remove(dest);
        // Made without the inherited entries: 0640, no ACL.
        QVERIFY(WriteFile(path("old.bin"), "old"));
        QCOMPARE(::chmod(Encoded(path("old.bin")).constData(), 0640), 0);
        QCOMPARE(::rename(Encoded(path("old.bin")).constData(), Encoded(dest).constData()), 0);
        QVERIFY(Xattr(dest, "system.posix_acl_access").isEmpty());

        ProtectJob(path("src.bin"), dest).run(2);

        QCOMPARE(ReadFile(dest), Transformed("the new content", 2));
        QCOMPARE(Xattr(dest, "system.posix_acl_access"), QByteArray());
        QCOMPARE(int(ModeOf(dest)), 0640);
    }
}

void TestProtect::fileSystemRefuses_data() {
    // What the file system answers when the copy keeps what belongs to the
    // file it replaces, and what comes of it: a real failure is an error
    // before the name is taken; a file system that keeps no such thing at
    // all is no reason to refuse, as for cp.
    QTest::addColumn<int>("call"); // CommitCall::Kind
    QTest::addColumn<int>("err");
    QTest::addColumn<int>("code"); // 0: the copy takes the name
    QTest::newRow("an attribute cannot be written (ENOSPC)")
        << int(CommitCall::SetAttribute) << ENOSPC << 101;
    QTest::newRow("the attributes cannot be listed (EIO)")
        << int(CommitCall::ListAttributes) << EIO << EIO;
    QTest::newRow("no extended attributes at all (ENOTSUP)")
        << int(CommitCall::SetAttribute) << ENOTSUP << 0;
    QTest::newRow("no modes at all (ENOSYS, FAT through FUSE)")
        << int(CommitCall::SetMode) << ENOSYS << 0;
    QTest::newRow("the mode cannot be set (EIO)") << int(CommitCall::SetMode) << EIO << EIO;
}

void TestProtect::fileSystemRefuses() {
    QFETCH(int, call);
    QFETCH(int, err);
    QFETCH(int, code);
    QVERIFY(WriteFile(path("src.bin"), "the new content"));
    const QByteArray acl = AclWithUser(12345, 0, 6); // user:12345:---
    for (bool named : {false, true}) {
        const NewFileKind kind(named);
        QFile::remove(path("dest.bin"));
        QVERIFY(WriteFile(path("dest.bin"), "old"));
        const QByteArray dest = Encoded(path("dest.bin"));
        if (::setxattr(dest.constData(), "system.posix_acl_access", acl.constData(),
                       size_t(acl.size()), 0) != 0)
            QSKIP("this file system keeps no ACLs");
        const QStringList before = Entries(m_dir->path());
        int raised = 0;
        {
            const CommitCallHooks hooks([&](const CommitCall& c) {
                // Only the new file's calls (the test's own go by names).
                if (c.kind != call)
                    return 0;
                if (c.kind == CommitCall::ListAttributes &&
                    !QByteArray(c.newName).startsWith("/proc/self/fd/"))
                    return 0;
                return err;
            });
            try {
                ProtectJob(path("src.bin"), path("dest.bin")).run(3);
            } catch (const platform::EInOutError& e) {
                raised = e.ErrorCode;
            }
        }
        QCOMPARE(raised, code);
        if (code) {
            QCOMPARE(ReadFile(path("dest.bin")), QByteArray("old"));
            QCOMPARE(Xattr(path("dest.bin"), "system.posix_acl_access"), acl);
            QCOMPARE(Entries(m_dir->path()), before);
        } else {
            QCOMPARE(ReadFile(path("dest.bin")), Transformed("the new content", 3));
        }
    }
}

void TestProtect::hiddenFileIsPrivateAndNeverWaits() {
    // Where the new file has a name while it is written, nobody else may
    // open it, from the moment it is made: and a lock on it that another
    // process holds (it opened it before the lock) makes the copy take
    // another file, never wait.
    const NewFileKind kind(true);
    QVERIFY(WriteFile(path("src.bin"), RandomBytes(5000, 1)));
    QCOMPARE(::chmod(Encoded(path("src.bin")).constData(), 0644), 0);
    int lockedBy = -1; // the pipe to the process that holds the lock
    pid_t holder = -1;
    QList<mode_t> modes; // of each hidden file, as it was made
    {
        const CommitCallHooks hooks(
            [](const CommitCall&) { return 0; },
            [&](const CommitCall& c) {
                if (c.kind != CommitCall::Open || !(c.flags & O_CREAT) ||
                    !QByteArray(c.newName).startsWith(".vortane-"))
                    return;
                struct stat st {};
                ::fstatat(c.dirFd, c.newName, &st, AT_SYMLINK_NOFOLLOW);
                modes << (st.st_mode & 0777);
                if (holder >= 0)
                    return;
                // The first one: another process opens and locks it at once.
                int toHolder[2], fromHolder[2];
                if (::pipe(toHolder) != 0 || ::pipe(fromHolder) != 0)
                    return;
                const int fd = ::openat(c.dirFd, c.newName, O_RDONLY | O_CLOEXEC);
                holder = ::fork();
                if (holder == 0) {
                    char ready = ::flock(fd, LOCK_EX) == 0 ? 'L' : 'x';
                    if (::write(fromHolder[1], &ready, 1) != 1)
                        ::_exit(2);
                    // Held until the test lets go, or for a minute at most
                    // (for a broken copy that waits for it).
                    pollfd wait{toHolder[0], POLLIN, 0};
                    ::_exit(::poll(&wait, 1, 60000) == 1 ? 0 : 1);
                }
                char ready = 0;
                if (holder < 0 || ::read(fromHolder[0], &ready, 1) != 1 || ready != 'L')
                    holder = -2;
                ::close(fd);
                ::close(fromHolder[0]);
                ::close(fromHolder[1]);
                ::close(toHolder[0]);
                lockedBy = toHolder[1];
            });
        ProtectJob(path("src.bin"), path("dest.bin")).run(4);
    }
    QVERIFY(holder > 0);
    if (::write(lockedBy, "x", 1) != 1) {
        // It let go already: the check below says why.
    }
    ::close(lockedBy);
    int status = 0;
    QCOMPARE(::waitpid(holder, &status, 0), holder);
    QVERIFY2(WIFEXITED(status) && WEXITSTATUS(status) == 0,
             "the copy waited for the other process's lock");
    QVERIFY(modes.size() >= 2); // the locked one, then another
    for (mode_t mode : modes)
        QCOMPARE(int(mode), 0600);
    QCOMPARE(ReadFile(path("dest.bin")), Transformed(RandomBytes(5000, 1), 4));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    QCOMPARE(int(ModeOf(path("dest.bin"))), 0644 & ~int(mask));
    QCOMPARE(Entries(m_dir->path()), (QStringList{"dest.bin", "src.bin"}));
}

void TestProtect::nameTakenWithoutAtomicRename_data() {
    QTest::addColumn<bool>("links");   // the file system has second names
    QTest::addColumn<bool>("appears"); // another program makes the name just before
    QTest::newRow("links, the name appears") << true << true;
    QTest::newRow("links, the name stays free") << true << false;
    QTest::newRow("no links, the name stays free") << false << false;
}

void TestProtect::nameTakenWithoutAtomicRename() {
    // A file system that has no rename that fails when the name is taken:
    // a file that another program makes at the name just before the copy
    // takes it stays, and the copy says so.
    QFETCH(bool, links);
    QFETCH(bool, appears);
    const NewFileKind kind(true);
    const QByteArray source = RandomBytes(7000, 2);
    QVERIFY(WriteFile(path("src.bin"), source));
    QString raised;
    {
        const CommitCallHooks hooks([&](const CommitCall& c) {
            const bool toDest = c.newName && QByteArray(c.newName) == "dest.bin";
            if (c.kind == CommitCall::Rename && (c.flags & RENAME_NOREPLACE))
                return EINVAL;
            if (c.kind == CommitCall::Link && !links)
                return EPERM;
            if (appears && toDest && (c.kind == CommitCall::Link || c.kind == CommitCall::Rename) &&
                !QFileInfo::exists(path("dest.bin")))
                WriteFile(path("dest.bin"), "another program's");
            return 0;
        });
        try {
            ProtectJob(path("src.bin"), path("dest.bin")).run(6);
        } catch (const platform::Exception& e) {
            raised = e.message();
        }
    }
    if (appears) {
        QCOMPARE(raised, QString("Another program created the destination meanwhile; it was "
                                 "left as it is"));
        QCOMPARE(ReadFile(path("dest.bin")), QByteArray("another program's"));
    } else {
        QCOMPARE(raised, QString());
        QCOMPARE(ReadFile(path("dest.bin")), Transformed(source, 6));
    }
    QCOMPARE(Entries(m_dir->path()), (QStringList{"dest.bin", "src.bin"}));
}

void TestProtect::unnamedFilesRefused_data() {
    // How file systems without unnamed files (FAT, exFAT, FUSE, some
    // network ones) refuse them.
    QTest::addColumn<int>("err");
    QTest::newRow("EOPNOTSUPP") << EOPNOTSUPP;
    QTest::newRow("EISDIR (older kernels)") << EISDIR;
    QTest::newRow("EINVAL") << EINVAL;
}

void TestProtect::unnamedFilesRefused() {
    // The copy then goes through a hidden named file instead.
    QFETCH(int, err);
    const QByteArray source = RandomBytes(9000, 8);
    QVERIFY(WriteFile(path("src.bin"), source));
    bool hidden = false;
    for (bool existing : {false, true}) {
        if (existing)
            QVERIFY(WriteFile(path("dest.bin"), "old"));
        const CommitCallHooks hooks([&](const CommitCall& c) {
            if (c.kind == CommitCall::Open && (c.flags & __O_TMPFILE) == __O_TMPFILE)
                return err;
            if (c.kind == CommitCall::Open && QByteArray(c.newName).startsWith(".vortane-"))
                hidden = true;
            return 0;
        });
        ProtectJob(path("src.bin"), path("dest.bin")).run(8);
        QCOMPARE(ReadFile(path("dest.bin")), Transformed(source, 8));
        QCOMPARE(Entries(m_dir->path()), (QStringList{"dest.bin", "src.bin"}));
        QFile::remove(path("dest.bin"));
    }
    QVERIFY(hidden);
}

void TestProtect::copyStopsReading_data() {
    // The source is read a few chunks ahead of the writes, on a thread of
    // its own: whatever ends the copy, nothing is written after it and the
    // reads stop with it, never running on to the source's end.
    QTest::addColumn<QString>("event");
    QTest::addColumn<int>("at"); // the read during which it happens (1: the first)
    for (int at : {1, 2, 6}) {
        QTest::addRow("Cancel pressed during read %d", at) << "cancel" << at;
        QTest::addRow("read %d fails", at) << "read error" << at;
    }
    QTest::addRow("read 3 raises something else") << "other exception" << 3;
    // The write of the fourth chunk fails, while the reads are ahead.
    QTest::addRow("a write fails") << "write error" << 0;
}

void TestProtect::copyStopsReading() {
    QFETCH(QString, event);
    QFETCH(int, at);
    // A source of 64 chunks, each of one byte value, so that a chunk out of
    // its place shows. Bounded, so that a copy that misses the event ends.
    constexpr int SourceChunks = 64;
    auto chunkByte = [](int index) { return char(index * 7 + 1); };
    platform::NewFile dest;
    dest.bind(path("dest.bin"));
    dest.create();
    platform::TaskProgress progress;
    int reads = 0;
    auto read = [&](void* buf, std::int64_t count) -> std::int64_t {
        if (++reads > SourceChunks)
            return 0;
        if (reads == at && event == "read error")
            throw platform::EInOutError(EIO);
        if (reads == at && event == "other exception")
            throw std::runtime_error("not a file error");
        std::memset(buf, chunkByte(reads - 1), size_t(count));
        if (reads == at && event == "cancel")
            progress.cancelled = true; // pressed while this chunk is read
        return count;
    };
    QString raised;
    try {
        const FileSizeLimit limit(event == "write error" ? 3 * ChunkSize + 100 : RLIM_INFINITY);
        CopyTransformed(read, dest, 1, &progress);
    } catch (const platform::EAbort&) {
        raised = "cancel";
    } catch (const platform::EInOutError& e) {
        raised = e.ErrorCode == EIO ? "read error" : "write error";
    } catch (const std::runtime_error& e) {
        raised = e.what() == std::string("not a file error") ? "other exception" : e.what();
    }
    QCOMPARE(raised, event);

    const std::int64_t done = progress.done.load();
    QCOMPARE(done % ChunkSize, std::int64_t(0));
    if (event == "write error") {
        QCOMPARE(done, 3 * ChunkSize);
        QVERIFY2(reads <= 8, qPrintable(QString("%1 chunks read").arg(reads)));
        return;
    }
    // No read after the one that ended the copy.
    QCOMPARE(reads, at);
    if (event == "cancel")
        QVERIFY(done < at * ChunkSize); // not the chunk read when Cancel was pressed
    else
        QCOMPARE(done, (at - 1) * ChunkSize); // every chunk before the error, in order
    // What was written is what done counts, each chunk in its place.
    dest.commit();
    QByteArray expected;
    for (int i = 0; i < done / ChunkSize; ++i)
        expected += QByteArray(ChunkSize, chunkByte(i));
    QCOMPARE(ReadFile(path("dest.bin")), Transformed(expected, 1));
}

void TestProtect::pseudoFileIsReadToItsEnd() {
    // The kernel's files show a size that reads do not give (0 here): such a
    // file is read to its end, and it did not change for that.
    const QByteArray expected = ReadFile("/proc/self/cmdline");
    QVERIFY(!expected.isEmpty());
    ProtectJob job(QStringLiteral("/proc/self/cmdline"), path("dest.bin"));
    QCOMPARE(job.size(), 0);
    job.run(5);
    QCOMPARE(ReadFile(path("dest.bin")), Transformed(expected, 5));
}

QTEST_GUILESS_MAIN(TestProtect)
#include "tst_protect.moc"
