// The command line: what it understands, and the real program run as a
// user runs it from a terminal, without any display.
#include "commandline.h"
#include "commitcalls.h"
#include "fileutil.h"
#include "transform.h"
#include "transformed.h"
#include "version.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void init();

    void parse_data();
    void parse();
    void informationWithoutDisplay_data();
    void informationWithoutDisplay();
    void windowWithoutDisplay_data();
    void windowWithoutDisplay();
    void keyRestoresByteForByte();
    void badKeyInputWritesNothing_data();
    void badKeyInputWritesNothing();
    void keyFailureWhileWriting();
    void fullInodeTable();
    void stoppedBySignal_data();
    void stoppedBySignal();
    void findKeyThenRestore();
    void namesAreBytes();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();

private:
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    // Runs the program with no display at all.
    Run run(const QStringList& args) const;
    // Runs a bash command line with "$V" for the program.
    Run shell(const QString& command) const;
    // Either of them: `program` with no display, in the test's folder.
    Run execute(const QString& program, const QStringList& args) const;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCommandLine::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

TestCommandLine::Run TestCommandLine::execute(const QString& program,
                                              const QStringList& args) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    env.insert("V", QStringLiteral(VORTANE_PROGRAM));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(program, args);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

TestCommandLine::Run TestCommandLine::run(const QStringList& args) const {
    return execute(QStringLiteral(VORTANE_PROGRAM), args);
}

TestCommandLine::Run TestCommandLine::shell(const QString& command) const {
    return execute(QStringLiteral("bash"), {QStringLiteral("-c"), command});
}

void TestCommandLine::parse_data() {
    QTest::addColumn<QByteArrayList>("args");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QByteArray>("file");
    using M = CommandLine::Mode;
    using L = QByteArrayList;
    const QByteArray here = QFile::encodeName(QDir::currentPath());
    QTest::newRow("nothing: the window") << L{} << int(M::Window) << QByteArray();
    QTest::newRow("a file, made absolute")
        << L{"letter.txt"} << int(M::Window) << here + "/letter.txt";
    QTest::newRow("./ dropped") << L{"./letter.txt"} << int(M::Window) << here + "/letter.txt";
    QTest::newRow("an absolute file") << L{"/tmp/a b"} << int(M::Window) << QByteArray("/tmp/a b");
    QTest::newRow("a file that looks like an option")
        << L{"--", "-notes"} << int(M::Window) << here + "/-notes";
    QTest::newRow("a Latin-1 name, as it is")
        << L{"/tmp/caf\xe9.txt"} << int(M::Window) << QByteArray("/tmp/caf\xe9.txt");
    QTest::newRow("two files") << L{"a", "b"} << int(M::Usage) << QByteArray();
    QTest::newRow("help") << L{"--help"} << int(M::Help) << QByteArray();
    QTest::newRow("help, short") << L{"-h"} << int(M::Help) << QByteArray();
    QTest::newRow("version") << L{"--version"} << int(M::Version) << QByteArray();
    QTest::newRow("unknown option") << L{"--bogus"} << int(M::Usage) << QByteArray();
    QTest::newRow("Qt's own option") << L{"-platform", "xcb"} << int(M::Usage) << QByteArray();
    QTest::newRow("find key") << L{"--find-key", "x\xff.vtn"} << int(M::FindKey)
                              << QByteArray("x\xff.vtn");
    QTest::newRow("find key without file") << L{"--find-key"} << int(M::Usage) << QByteArray();
    QTest::newRow("key") << L{"--key", "7", "a\xe9", "b\xff"} << int(M::Key) << QByteArray();
    QTest::newRow("key, force after")
        << L{"--key", "7", "a\xe9", "b\xff", "--force"} << int(M::Key) << QByteArray();
    QTest::newRow("key, one file") << L{"--key", "7", "a"} << int(M::Usage) << QByteArray();
    QTest::newRow("restore a file, made absolute, bytes kept")
        << L{"--restore", "caf\xe9.vtn"} << int(M::Restore) << here + "/caf\xe9.vtn";
    QTest::newRow("restore, file first")
        << L{"/tmp/x.vtn", "--restore"} << int(M::Restore) << QByteArray("/tmp/x.vtn");
    QTest::newRow("restore alone: chosen in the window")
        << L{"--restore"} << int(M::Restore) << QByteArray();
    QTest::newRow("restore, two files")
        << L{"--restore", "a", "b"} << int(M::Usage) << QByteArray();
    QTest::newRow("restore with key")
        << L{"--restore", "--key", "7", "a", "b"} << int(M::Usage) << QByteArray();
    QTest::newRow("restore with find key")
        << L{"--restore", "--find-key", "a"} << int(M::Usage) << QByteArray();
    QTest::newRow("force alone") << L{"--force", "a"} << int(M::Usage) << QByteArray();
}

void TestCommandLine::parse() {
    QFETCH(QByteArrayList, args);
    QFETCH(int, mode);
    QFETCH(QByteArray, file);
    const CommandLine cmd = ParseCommandLine(args);
    QCOMPARE(int(cmd.mode), mode);
    QCOMPARE(cmd.file, file);
    if (cmd.mode == CommandLine::Mode::Usage)
        QVERIFY(!cmd.error.isEmpty());
    if (cmd.mode == CommandLine::Mode::Key) {
        QCOMPARE(cmd.keyText, QByteArray("7"));
        QCOMPARE(cmd.source, QByteArray("a\xe9"));
        QCOMPARE(cmd.destination, QByteArray("b\xff"));
        QCOMPARE(cmd.force, args.contains("--force"));
    }
}

void TestCommandLine::informationWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("out"); // a line stdout must hold
    QTest::addColumn<QString>("err"); // a line stderr must hold; empty: stderr empty
    QTest::newRow("help") << QStringList{"--help"} << 0
                          << "       vortane --key N [--force] SOURCE DESTINATION"
                          << "";
    QTest::newRow("help names the Restore window")
        << QStringList{"--help"} << 0 << "       vortane --restore [FILE]"
        << "";
    QTest::newRow("version") << QStringList{"--version"} << 0 << "vortane " VORTANE_VERSION << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << ""
                                    << "vortane: unknown option --bogus";
    QTest::newRow("two files") << QStringList{"a", "b"} << 2 << ""
                               << "vortane: only one file can be given";
}

void TestCommandLine::informationWithoutDisplay() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, out);
    QFETCH(QString, err);
    const Run r = run(args);
    QCOMPARE(r.status, status);
    if (out.isEmpty())
        QCOMPARE(r.out, QString());
    else
        QVERIFY2(r.out.split('\n').contains(out), qPrintable(r.out));
    if (err.isEmpty()) {
        QCOMPARE(r.err, QString());
    } else {
        QVERIFY2(r.err.split('\n').contains(err), qPrintable(r.err));
        // A short usage follows, not the whole help.
        QVERIFY2(r.err.contains("Usage: vortane"), qPrintable(r.err));
        QVERIFY2(r.err.split('\n').size() <= 8, qPrintable(r.err));
    }
}

void TestCommandLine::windowWithoutDisplay_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("window");
    QTest::newRow("main window") << QStringList{} << "window";
    QTest::newRow("main window with a file") << QStringList{"x.txt"} << "window";
    QTest::newRow("Restore window") << QStringList{"--restore", "x.vtn"} << "Restore window";
    QTest::newRow("Restore window, no file") << QStringList{"--restore"} << "Restore window";
}

void TestCommandLine::windowWithoutDisplay() {
    // Said in a line, not an abort inside Qt; like bad input, status 2.
    QFETCH(QStringList, args);
    QFETCH(QString, window);
    const Run r = run(args);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.out, QString());
    QCOMPARE(r.err, QString("vortane: cannot open the %1: no display (DISPLAY and "
                            "WAYLAND_DISPLAY are not set)\n")
                        .arg(window));
}

void TestCommandLine::keyRestoresByteForByte() {
    const QByteArray original = RandomBytes(3 * 4096 + 11, 8);
    QVERIFY(WriteFile(path("letter.txt"), original));
    Run r = run({"--key", "42", "letter.txt", "letter.vtn"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString()); // not a terminal: no progress
    const QByteArray protectedData = ReadFile(path("letter.vtn"));
    QCOMPARE(protectedData.size(), original.size());
    for (int i = 0; i < original.size(); ++i)
        QCOMPARE(std::uint8_t(protectedData[i]), TransformByte(std::uint8_t(original[i]), 42));

    // Restoring over an existing file needs --force.
    QVERIFY(WriteFile(path("restored.txt"), "in the way"));
    r = run({"--key", "42", "--force", "letter.vtn", "restored.txt"});
    QCOMPARE(r.status, 0);
    QVERIFY(ReadFile(path("restored.txt")) == original);
}

void TestCommandLine::badKeyInputWritesNothing_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("key too large") << QStringList{"--key", "255", "src.bin", "out.bin"}
                                   << "vortane: the key must be a whole number from 0 to 254, "
                                      "not \"255\".";
    QTest::newRow("key not a number")
        << QStringList{"--key", "abc", "src.bin", "out.bin"}
        << "vortane: the key must be a whole number from 0 to 254, not \"abc\".";
    QTest::newRow("key with a fraction")
        << QStringList{"--key", "1.5", "src.bin", "out.bin"}
        << "vortane: the key must be a whole number from 0 to 254, not \"1.5\".";
    QTest::newRow("negative key") << QStringList{"--key", "-1", "src.bin", "out.bin"}
                                  << "vortane: unknown option -1";
    QTest::newRow("missing source")
        << QStringList{"--key", "3", "nothing.bin", "out.bin"} << "vortane: File not found.";
    QTest::newRow("source is destination")
        << QStringList{"--key", "3", "src.bin", "./src.bin", "--force"}
        << "vortane: Source and destination are the same file.";
    QTest::newRow("destination exists") << QStringList{"--key", "3", "src.bin", "old.bin"}
                                        << "vortane: old.bin exists; add --force to replace it.";
    QTest::newRow("destination is a link to nothing")
        << QStringList{"--key", "3", "src.bin", "dangling.bin", "--force"}
        << "vortane: The destination is a symbolic link to a file that does not exist; nothing "
           "is written through it.";
    QTest::newRow("destination is a folder")
        << QStringList{"--key", "3", "src.bin", "folder", "--force"}
        << "vortane: File access denied.";
    QTest::newRow("missing destination") << QStringList{"--key", "3", "src.bin"}
                                         << "vortane: --key takes a key, a source and a "
                                            "destination";
}

void TestCommandLine::badKeyInputWritesNothing() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const QByteArray source = RandomBytes(5000, 2);
    QVERIFY(WriteFile(path("src.bin"), source));
    QVERIFY(WriteFile(path("old.bin"), "old"));
    QVERIFY(QDir(m_dir->path()).mkpath("folder"));
    QVERIFY(QFile::link(path("not-yet.bin"), path("dangling.bin")));
    const QStringList before =
        QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System);

    const Run r = run(args);
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err.split('\n').value(0), message);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System), before);
    QCOMPARE(ReadFile(path("src.bin")), source);
    QCOMPARE(ReadFile(path("old.bin")), QByteArray("old"));
}

void TestCommandLine::keyFailureWhileWriting() {
    // A file size limit stands for a full disk; the program inherits it.
    QVERIFY(WriteFile(path("src.bin"), RandomBytes(100000, 3)));
    QVERIFY(WriteFile(path("old.bin"), "old"));
    Run r;
    {
        const FileSizeLimit limit(20000);
        QVERIFY(limit.active());
        r = run({"--key", "9", "--force", "src.bin", "old.bin"});
    }
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, QString("vortane: Disk full.\n"));
    QCOMPARE(ReadFile(path("old.bin")), QByteArray("old"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{"old.bin", "src.bin"}));
}

void TestCommandLine::fullInodeTable() {
    // No room for one more file: a write that failed, not bad input.
    QVERIFY(QDir(m_dir->path()).mkpath("small"));
    const QByteArray mountPoint = QFile::encodeName(path("small"));
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=1m,nr_inodes=8") != 0)
        QSKIP("no small file system can be mounted here (needs root)");
    const struct Unmount {
        QByteArray at;
        ~Unmount() { ::umount(at.constData()); }
    } unmount{mountPoint};
    QVERIFY(WriteFile(path("src.bin"), "source"));
    int made = 0;
    while (made < 100 && WriteFile(path("small/f%1").arg(made), ""))
        ++made;
    QVERIFY(made < 100);
    const QStringList before = QDir(path("small")).entryList(QDir::AllEntries | QDir::Hidden);

    const Run r = run({"--key", "3", "src.bin", "small/out.bin"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, QString("vortane: Disk full.\n"));
    QCOMPARE(QDir(path("small")).entryList(QDir::AllEntries | QDir::Hidden), before);
}

void TestCommandLine::stoppedBySignal_data() {
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("when");  // "flush": while the copy is flushed; "named": just after
    QTest::addColumn<bool>("ignored");  // ignored when the program started (nohup)
    QTest::addColumn<bool>("replaced"); // the copy took the destination's name
    QTest::newRow("SIGTERM while flushing") << int(SIGTERM) << "flush" << false << false;
    QTest::newRow("SIGINT while flushing") << int(SIGINT) << "flush" << false << false;
    QTest::newRow("SIGHUP while flushing") << int(SIGHUP) << "flush" << false << false;
    QTest::newRow("SIGTERM once named: success") << int(SIGTERM) << "named" << false << true;
    QTest::newRow("SIGHUP under nohup") << int(SIGHUP) << "flush" << true << true;
    QTest::newRow("SIGINT ignored") << int(SIGINT) << "flush" << true << true;
}

void TestCommandLine::stoppedBySignal() {
    // --key in a child process, with the signal arriving at the commit
    // point: while the copy is flushed to the disk (slow on a USB stick), or
    // right after it took the destination's name.
    QFETCH(int, signal);
    QFETCH(QString, when);
    QFETCH(bool, ignored);
    QFETCH(bool, replaced);
    const QByteArray source = RandomBytes(20000, 12);
    QVERIFY(WriteFile(path("src.bin"), source));
    QVERIFY(WriteFile(path("old.bin"), "old"));
    QVERIFY(WriteFile(path("err.txt"), ""));
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden);

    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        if (ignored)
            ::signal(signal, SIG_IGN);
        g_beforeCommitCall = [&](const CommitCall& call) {
            struct stat st {};
            if (when == "flush" && call.kind == CommitCall::Sync && ::fstat(call.fd, &st) == 0 &&
                S_ISREG(st.st_mode))
                ::raise(signal);
            return 0;
        };
        g_afterCommitCall = [&](const CommitCall& call) {
            if (when == "named" &&
                (call.kind == CommitCall::Rename || call.kind == CommitCall::Link) &&
                std::strcmp(call.newName, "old.bin") == 0)
                ::raise(signal);
        };
        CommandLine cmd;
        cmd.mode = CommandLine::Mode::Key;
        cmd.keyText = "9";
        cmd.source = QFile::encodeName(path("src.bin"));
        cmd.destination = QFile::encodeName(path("old.bin"));
        cmd.force = true;
        std::FILE* err = std::fopen(QFile::encodeName(path("err.txt")), "w");
        const int status = RunKey(cmd, err ? err : stderr, false);
        ::_exit(status);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QCOMPARE(ReadFile(path("err.txt")), QByteArray());
    if (replaced) {
        QVERIFY2(WIFEXITED(status),
                 qPrintable(QString("ended by signal %1").arg(WTERMSIG(status))));
        QCOMPARE(WEXITSTATUS(status), 0);
        QCOMPARE(ReadFile(path("old.bin")), Transformed(source, 9));
    } else {
        // Ended by that signal, as a shell expects, with the old file kept.
        QVERIFY2(WIFSIGNALED(status),
                 qPrintable(QString("exit status %1").arg(WEXITSTATUS(status))));
        QCOMPARE(WTERMSIG(status), signal);
        QCOMPARE(ReadFile(path("old.bin")), QByteArray("old"));
    }
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden), before);
}

void TestCommandLine::findKeyThenRestore() {
    // What a user does who forgot the typing time: find the key, then run
    // the command it gives.
    QByteArray pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\n"
                     "endobj\n2 0 obj\n<< /Type /Pages /Kids [] /Count 0 >>\nendobj\n";
    pdf += RandomBytes(20000, 6);
    QVERIFY(WriteFile(path("report.vtn"), Transformed(pdf, 133)));

    Run r = run({"--find-key", "report.vtn"});
    QCOMPARE(r.status, 0);
    QCOMPARE(r.err, QString());
    const QString first = r.out.split('\n').value(0);
    QVERIFY2(first.startsWith("key 133: PDF document, version 1.7"), qPrintable(r.out));
    // The command as a shell reads it, with this build's program for vortane.
    const QString command = first.mid(first.indexOf("->  vortane ") + 4);
    QCOMPARE(shell("vortane() { \"$V\" \"$@\"; }; " + command).status, 0);
    QVERIFY(ReadFile(path("report.vtn.restored")) == pdf);

    QVERIFY(WriteFile(path("noise.bin"), RandomBytes(20000, 7)));
    r = run({"--find-key", "noise.bin"});
    QCOMPARE(r.status, 1);
    QCOMPARE(r.out, QString());
    QVERIFY2(r.err.startsWith("vortane: No key found"), qPrintable(r.err));

    r = run({"--find-key", "missing.vtn"});
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, QString("vortane: File not found.\n"));
}

void TestCommandLine::namesAreBytes() {
    // Names that are not UTF-8 are passed on as the bytes they are: a
    // Latin-1 source is found, and a destination is written under its own
    // name, never under a look-alike (U+FFFD, what text would make of it).
    QVERIFY(QDir(m_dir->path()).mkpath("bytes"));
    const QString dir = path("bytes");
    const FilesRemovedAtEnd removed{dir};
    const QByteArray original = RandomBytes(3000, 4);
    const QByteArray folder = QFile::encodeName(dir) + '/';
    QVERIFY(WriteNamedFile(folder + "caf\xe9.txt", original));
    QVERIFY(WriteFile(dir + QString::fromUtf8("/\uFFFD.bin"), "a look-alike"));

    Run r = shell("cd bytes && \"$V\" --key 42 $'caf\\351.txt' $'\\377.bin' && "
                  "\"$V\" --key 42 --force $'\\377.bin' $'\\377.bin'.back");
    QCOMPARE(r.err, QString());
    QCOMPARE(r.status, 0);
    QCOMPARE(NameBytes(dir),
             (QByteArrayList{"caf\xe9.txt", "\xef\xbf\xbd.bin", "\xff.bin", "\xff.bin.back"}));
    QCOMPARE(ReadFile(dir + QString::fromUtf8("/\uFFFD.bin")), QByteArray("a look-alike"));
    QVERIFY(ReadNamedFile(folder + "\xff.bin.back") == original);

    // The restore command --find-key prints names the same bytes, quoted.
    QByteArray pdf = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n1 0 obj\n<< /Type /Catalog >>\nendobj\n";
    pdf += RandomBytes(5000, 6);
    QVERIFY(WriteNamedFile(folder + "r\xe9sum\xe9\n.vtn", Transformed(pdf, 17)));
    r = shell("cd bytes && \"$V\" --find-key $'r\\351sum\\351\\n.vtn'");
    QCOMPARE(r.status, 0);
    const QString first = r.out.split('\n').value(0);
    QCOMPARE(first, QString("key 17: PDF document, version 1.7  ->  vortane --key 17 "
                            "$'r\\351sum\\351\\n.vtn' $'r\\351sum\\351\\n.vtn.restored'"));
    r = shell("cd bytes && vortane() { \"$V\" \"$@\"; }; " + first.mid(first.indexOf("vortane ")));
    QCOMPARE(r.status, 0);
    QVERIFY(ReadNamedFile(folder + "r\xe9sum\xe9\n.vtn.restored") == pdf);
    // A name in a message is shown so, too.
    r = shell("cd bytes && \"$V\" --key 1 $'caf\\351.txt' $'\\377.bin'");
    QCOMPARE(r.status, 2);
    QCOMPARE(r.err, QString("vortane: $'\\377.bin' exists; add --force to replace it.\n"));
}

void TestCommandLine::outputThatCannotBeWritten_data() {
    QTest::addColumn<QString>("args");
    QTest::addColumn<QString>("redirect"); // "full": a full disk; "closed": no stdout
    QTest::addColumn<QString>("message");
    QTest::newRow("help, disk full") << "--help"
                                     << "full"
                                     << "vortane: write error: Disk full.";
    QTest::newRow("version, disk full") << "--version"
                                        << "full"
                                        << "vortane: write error: Disk full.";
    QTest::newRow("find key, disk full") << "--find-key report.vtn"
                                         << "full"
                                         << "vortane: write error: Disk full.";
    QTest::newRow("version, stdout closed")
        << "--version"
        << "closed" << QString("vortane: write error: I/O error %1.").arg(EBADF);
}

void TestCommandLine::outputThatCannotBeWritten() {
    // As the system's tools do: output that does not arrive is an error.
    QFETCH(QString, args);
    QFETCH(QString, redirect);
    QFETCH(QString, message);
    QVERIFY(WriteFile(path("report.vtn"), Transformed("%PDF-1.7\n%\xe2\xe3\xcf\xd3\n", 5)));
    Run r;
    if (redirect == "full") {
        // A file size limit on a file of our own stands for a full disk.
        const FileSizeLimit limit(0);
        QVERIFY(limit.active());
        r = shell("exec \"$V\" " + args + " > out.txt");
    } else {
        r = shell("exec \"$V\" " + args + " >&-");
    }
    QCOMPARE(r.status, 1);
    QCOMPARE(r.err, message + '\n');
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
