#include "fileutil.h"
#include "findkey.h"
#include "transform.h"
#include "transformed.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtEndian>

namespace {

quint32 Crc32(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFF;
    for (const char ch : data) {
        crc ^= static_cast<quint8>(ch);
        for (int i = 0; i < 8; ++i)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray BigEndian32(quint32 v) {
    QByteArray b(4, '\0');
    qToBigEndian(v, b.data());
    return b;
}

QByteArray LittleEndian(quint32 v, int size) {
    QByteArray b(size, '\0');
    for (int i = 0; i < size; ++i)
        b[i] = static_cast<char>(v >> (8 * i));
    return b;
}

QByteArray PdfHead() {
    return QByteArray("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
                      "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                      "2 0 obj\n<< /Length 3000 /Filter /FlateDecode >>\nstream\n") +
           RandomBytes(3000, 11);
}

QByteArray PngHead() {
    QByteArray ihdr =
        "IHDR" + BigEndian32(640) + BigEndian32(480) + QByteArray("\x08\x06\0\0\0", 5);
    QByteArray idat = "IDAT" + RandomBytes(4000, 12);
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + BigEndian32(13) + ihdr + BigEndian32(Crc32(ihdr)) +
           BigEndian32(4000) + idat + BigEndian32(Crc32(idat));
}

// An OpenDocument text: a zip whose first member is "mimetype", stored.
QByteArray OdtHead() {
    const QByteArray mime = "application/vnd.oasis.opendocument.text";
    auto local = [](const QByteArray& name, const QByteArray& data, int method) {
        return QByteArray("PK\x03\x04", 4) + LittleEndian(20, 2) + LittleEndian(0, 2) +
               LittleEndian(method, 2) + LittleEndian(0x5A21, 2) + LittleEndian(0x5B8F, 2) +
               LittleEndian(Crc32(data), 4) + LittleEndian(data.size(), 4) +
               LittleEndian(data.size(), 4) + LittleEndian(name.size(), 2) + LittleEndian(0, 2) +
               name + data;
    };
    return local("mimetype", mime, 0) + local("content.xml", RandomBytes(3000, 13), 8);
}

QByteArray Utf8Text();

// A gzip file holding `content` in one stored (uncompressed) deflate block.
QByteArray Gzip(const QByteArray& content) {
    const int n = static_cast<int>(content.size());
    return QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x01", 11) + LittleEndian(n, 2) +
           LittleEndian(~n & 0xFFFF, 2) + content + LittleEndian(Crc32(content), 4) +
           LittleEndian(n, 4);
}

QByteArray Utf8Text() {
    QByteArray text;
    const char* lines[] = {
        "Grüße aus Köln: die Straßenbahn fährt über die Brücke.\n",
        "L'été dernier, à Noël, nous étions déjà très fatigués.\n",
        "Ångström och smörgåsbord är svenska ord.\n",
        "Съешь же ещё этих мягких французских булок.\n",
    };
    for (int i = 0; i < 40; ++i)
        text += lines[i % 4];
    return text;
}

QByteArray Protected(const QByteArray& data, int key) {
    return Transformed(data, static_cast<std::uint8_t>(key));
}

} // namespace

class TestFindKey : public QObject {
    Q_OBJECT
private slots:
    void findKeys_data();
    void findKeys();
    void textPlausibility_data();
    void textPlausibility();
    void restoreCommand_data();
    void restoreCommand();
    void runFindKey_data();
    void runFindKey();

private:
    QTemporaryDir m_dir;
};

void TestFindKey::findKeys_data() {
    QTest::addColumn<QByteArray>("head");
    QTest::addColumn<int>("firstKey"); // -2: nothing found
    QTest::addColumn<QString>("mime");
    QTest::addColumn<QString>("description");

    QTest::newRow("pdf, key 42") << Protected(PdfHead(), 42) << 42 << "application/pdf"
                                 << "PDF document, version 1.7";
    QTest::newRow("png, key 0") << Protected(PngHead(), 0) << 0 << "image/png"
                                << "PNG image data, 640 x 480";
    QTest::newRow("png, key 254 (one bit)") << Protected(PngHead(), 254) << 254 << "image/png"
                                            << "PNG image data";
    // JPEG's signature is three bytes; "JFIF" after it bears it out.
    QTest::newRow("jpeg, key 3")
        << Protected(QByteArray("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01"
                                "\x00\x00",
                                20) +
                         RandomBytes(4000, 14),
                     3)
        << 3 << "image/jpeg"
        << "JPEG image data, JFIF standard";
    QTest::newRow("odt, key 137") << Protected(OdtHead(), 137) << 137
                                  << "application/vnd.oasis.opendocument.text"
                                  << "OpenDocument Text";
    // gzip's signature alone is too short to tell from chance; its contents
    // bear it out.
    QTest::newRow("gzip of text, key 77")
        << Protected(Gzip(Utf8Text()), 77) << 77 << "application/gzip"
        << "gzip compressed data";
    // Other keys turn blanks into '!' or flip the case and stay text; they
    // must come later.
    QTest::newRow("utf-8 text, key 200") << Protected(Utf8Text(), 200) << 200 << "text/plain"
                                         << "UTF-8";
    QTest::newRow("utf-8 text, key 223 (mask 0x20)")
        << Protected(Utf8Text(), 223) << 223 << "text/plain"
        << "UTF-8";
    // The head ends inside a character of a longer text.
    const QByteArray longText = Utf8Text().repeated(4);
    QTest::newRow("utf-8 text cut inside a character, key 90")
        << Protected(longText.left(longText.indexOf("ü", 4000) + 1), 90) << 90 << "text/plain"
        << "UTF-8";
    QTest::newRow("pdf, not protected") << PdfHead() << FindKeyNoKey << "application/pdf"
                                        << "PDF document";
    QTest::newRow("text, not protected") << Utf8Text() << FindKeyNoKey << "text/plain"
                                         << "UTF-8";
    for (quint32 seed : {101u, 102u, 103u, 104u, 105u, 106u})
        QTest::addRow("random 8 KiB, seed %u", seed)
            << RandomBytes(FindKeyHeadSize, seed) << -2 << QString() << QString();
    // Random bytes that one key turns into a three-byte signature and nothing
    // more (a netpbm header, "P5\n").
    QTest::newRow("netpbm signature, then random")
        << Protected("P5\n" + RandomBytes(4000, 15), 200) << -2 << QString() << QString();
    QTest::newRow("random 100 bytes") << RandomBytes(100, 107) << -2 << QString() << QString();
    QTest::newRow("empty") << QByteArray() << -2 << QString() << QString();
}

void TestFindKey::findKeys() {
    QFETCH(QByteArray, head);
    QFETCH(int, firstKey);
    QFETCH(QString, mime);
    QFETCH(QString, description);

    const QList<KeyCandidate> found = FindKeys(head);
    if (firstKey == -2) {
        QVERIFY2(found.isEmpty(), qPrintable(found.value(0).description));
        return;
    }
    QVERIFY(!found.isEmpty());
    const KeyCandidate& best = found.first();
    QCOMPARE(best.key, firstKey);
    QCOMPARE(best.mimeType, mime);
    QVERIFY2(best.description.contains(description), qPrintable(best.description));
    // "none" is listed only for the file as it is, and only first.
    for (qsizetype i = 1; i < found.size(); ++i)
        QVERIFY(found[i].key != FindKeyNoKey);
    // A protected binary file has exactly one key; text may have a few more.
    if (!best.text)
        QCOMPARE(found.size(), 1);
}

void TestFindKey::textPlausibility_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<double>("min");
    QTest::addColumn<double>("max");

    const QByteArray text = Utf8Text();
    QTest::newRow("prose") << text << 0.9 << 1.0;
    // The head may end inside a character.
    QTest::newRow("cut inside a character") << text.left(text.indexOf("ü") + 1) << 0.9 << 1.0;
    QTest::newRow("latin-1") << QByteArray("Gr\xFC\xDF"
                                           "e aus K\xF6ln\n")
                             << 0.0 << 0.0;
    QTest::newRow("blanks as '!'") << Protected(text, 254) << 0.0 << 0.8;
    QTest::newRow("control characters") << QByteArray("ab\x01\x02\x03\x04 cd\n") << 0.0 << 0.1;
    QTest::newRow("numbers") << QByteArray("12.5,3.25,100\n7,8,9\n") << 0.6 << 1.0;
}

void TestFindKey::textPlausibility() {
    QFETCH(QByteArray, bytes);
    QFETCH(double, min);
    QFETCH(double, max);
    const double p = TextPlausibility(bytes);
    QVERIFY2(p >= min && p <= max, qPrintable(QString::number(p)));
}

void TestFindKey::restoreCommand_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("plain") << "letter.vtn";
    QTest::newRow("blank") << "my letter.vtn";
    QTest::newRow("quote") << "Bob's letter.vtn";
    QTest::newRow("line break") << "two\nlines.vtn";
    QTest::newRow("tab, backslash, quote") << "a\tb\\c'd\x01.vtn";
    QTest::newRow("shell characters") << "$(rm -rf x) `y` *;&|<>.vtn";
    QTest::newRow("leading dash") << "-rf.vtn";
    QTest::newRow("non-ASCII") << "Grüße/Köln.vtn";
}

void TestFindKey::restoreCommand() {
    // The command, pasted into bash, must pass exactly these arguments.
    QFETCH(QString, name);
    const QString command = RestoreCommand(7, name);
    QVERIFY(!command.contains(u'\n'));
    QVERIFY(command.startsWith(u"vortane "));

    QProcess bash;
    bash.start("bash", {"-c", "printf '%s\\0' " + command.mid(8)});
    QVERIFY(bash.waitForFinished(10000));
    QCOMPARE(bash.exitCode(), 0);
    const QList<QByteArray> args = bash.readAllStandardOutput().split('\0');
    const QString used = name.startsWith(u'-') ? "./" + name : name;
    QCOMPARE(args.size(), 5); // four and the empty rest after the last '\0'
    QCOMPARE(args[0], "--key");
    QCOMPARE(args[1], "7");
    QCOMPARE(QString::fromUtf8(args[2]), used);
    QCOMPARE(QString::fromUtf8(args[3]), used + ".restored");
}

void TestFindKey::runFindKey_data() {
    QTest::addColumn<QByteArray>("content"); // written to a file unless null
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("err");

    QTest::newRow("protected pdf") << Protected(PdfHead(), 42) << "letter 1.vtn" << 0
                                   << "key 42: PDF document, version 1.7  ->  vortane --key 42 "
                                      "'%1' '%1.restored'\n"
                                   << "";
    QTest::newRow("plain pdf") << PdfHead() << "plain.pdf" << 0
                               << "none: PDF document, version 1.7 (the file is not protected)\n"
                               << "";
    QTest::newRow("random") << RandomBytes(20000, 5) << "random.bin" << 1 << ""
                            << "vortane: No key found: the start of %1 is not a type this program "
                               "recognises under any key.\n";
    QTest::newRow("three letters: ten lines at most")
        << QByteArray("vm\n") << "short.txt" << 0
        << "none: ASCII text (the file is not protected)\n"
           "LINES:10\n"
        << "";
    QTest::newRow("missing") << QByteArray() << "missing.vtn" << 2 << ""
                             << "vortane: File not found.\n";
    QTest::newRow("folder") << QByteArray() << "." << 2 << ""
                            << "vortane: File access denied.\n";
}

void TestFindKey::runFindKey() {
    QFETCH(QByteArray, content);
    QFETCH(QString, name);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);

    const QString path = QDir(m_dir.path()).filePath(name);
    if (!content.isNull())
        QVERIFY(WriteFile(path, content));
    QString outText;
    QString errText;
    QTextStream outStream(&outText);
    QTextStream errStream(&errText);
    QCOMPARE(RunFindKey(path, outStream, errStream), exitCode);
    if (out.contains("LINES:10")) {
        // Many keys match: the best ten, "none" first, then how many more.
        const QStringList lines = outText.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 11);
        QCOMPARE(lines.first() + '\n', out.section('\n', 0, 0) + '\n');
        QVERIFY2(QRegularExpression("^\\(\\d+ more keys give weaker matches\\)$")
                     .match(lines.last())
                     .hasMatch(),
                 qPrintable(lines.last()));
        return;
    }
    QCOMPARE(outText, out.contains(u"%1") ? out.arg(path) : out);
    QCOMPARE(errText, err.contains(u"%1") ? err.arg(path) : err);
}

QTEST_GUILESS_MAIN(TestFindKey)
#include "tst_findkey.moc"
