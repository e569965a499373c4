// The command line: what it understands, and the real program run as a
// user runs it from a terminal, without any display.
#include "commandline.h"
#include "fileutil.h"
#include "transform.h"
#include "transformed.h"
#include "version.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestCommandLine : public QObject {
    Q_OBJECT
private slots:
    void init();

    void parse_data();
    void parse();
    void informationWithoutDisplay_data();
    void informationWithoutDisplay();
    void keyRestoresByteForByte();
    void badKeyInputWritesNothing_data();
    void badKeyInputWritesNothing();
    void keyFailureWhileWriting();
    void findKeyThenRestore();

private:
    struct Run {
        int status = -1;
        QString out;
        QString err;
    };
    // Runs the program with no display at all.
    Run run(const QStringList& args) const;
    QString path(const QString& name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestCommandLine::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

TestCommandLine::Run TestCommandLine::run(const QStringList& args) const {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(var));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(m_dir->path());
    process.start(QStringLiteral(VORTANE_PROGRAM), args);
    Run result;
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit)
        return result;
    result.status = process.exitCode();
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

void TestCommandLine::parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QString>("file");
    using M = CommandLine::Mode;
    const QString here = QDir::currentPath();
    QTest::newRow("nothing: the window") << QStringList{} << int(M::Window) << "";
    QTest::newRow("a file, made absolute")
        << QStringList{"letter.txt"} << int(M::Window) << here + "/letter.txt";
    QTest::newRow("an absolute file") << QStringList{"/tmp/a b"} << int(M::Window) << "/tmp/a b";
    QTest::newRow("a file that looks like an option")
        << QStringList{"--", "-notes"} << int(M::Window) << here + "/-notes";
    QTest::newRow("two files") << QStringList{"a", "b"} << int(M::Usage) << "";
    QTest::newRow("help") << QStringList{"--help"} << int(M::Help) << "";
    QTest::newRow("help, short") << QStringList{"-h"} << int(M::Help) << "";
    QTest::newRow("version") << QStringList{"--version"} << int(M::Version) << "";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << int(M::Usage) << "";
    QTest::newRow("Qt's own option") << QStringList{"-platform", "xcb"} << int(M::Usage) << "";
    QTest::newRow("find key") << QStringList{"--find-key", "x.vtn"} << int(M::FindKey) << "x.vtn";
    QTest::newRow("find key without file") << QStringList{"--find-key"} << int(M::Usage) << "";
    QTest::newRow("key") << QStringList{"--key", "7", "a", "b"} << int(M::Key) << "";
    QTest::newRow("key, force after")
        << QStringList{"--key", "7", "a", "b", "--force"} << int(M::Key) << "";
    QTest::newRow("key, one file") << QStringList{"--key", "7", "a"} << int(M::Usage) << "";
    QTest::newRow("force alone") << QStringList{"--force", "a"} << int(M::Usage) << "";
}

void TestCommandLine::parse() {
    QFETCH(QStringList, args);
    QFETCH(int, mode);
    QFETCH(QString, file);
    const CommandLine cmd = ParseCommandLine(args);
    QCOMPARE(int(cmd.mode), mode);
    QCOMPARE(cmd.file, file);
    if (cmd.mode == CommandLine::Mode::Usage)
        QVERIFY(!cmd.error.isEmpty());
    if (cmd.mode == CommandLine::Mode::Key) {
        QCOMPARE(cmd.keyText, QString("7"));
        QCOMPARE(cmd.source, QString("a"));
        QCOMPARE(cmd.destination, QString("b"));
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
    QTest::newRow("destination is a link to nothing yet")
        << QStringList{"--key", "3", "src.bin", "dangling.bin"}
        << "vortane: dangling.bin exists; add --force to replace it.";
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
    QProcess shell;
    shell.setWorkingDirectory(m_dir->path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VORTANE", QStringLiteral(VORTANE_PROGRAM));
    shell.setProcessEnvironment(env);
    shell.start("bash", {"-c", "vortane() { \"$VORTANE\" \"$@\"; }; " + command});
    QVERIFY(shell.waitForFinished(60000));
    QCOMPARE(shell.exitCode(), 0);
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

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
