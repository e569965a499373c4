#include "copytransformed.h"
#include "fileutil.h"
#include "task.h"
#include "transform.h"
#include "untypedfile.h"

#include <QTemporaryDir>
#include <QTest>

class TestTransform : public QObject {
    Q_OBJECT
private slots:
    void everyByte_data();
    void everyByte();
    void blockMatchesByte_data();
    void blockMatchesByte();
    void copyFile_data();
    void copyFile();

private:
    QTemporaryDir m_dir;
};

void TestTransform::everyByte_data() {
    QTest::addColumn<int>("key");
    for (int key : {0, 1, 2, 85, 127, 128, 170, 253, 254})
        QTest::addRow("key %d", key) << key;
}

void TestTransform::everyByte() {
    QFETCH(int, key);
    const auto k = static_cast<std::uint8_t>(key);
    for (int b = 0; b < 256; ++b) {
        const auto byte = static_cast<std::uint8_t>(b);
        const std::uint8_t once = TransformByte(byte, k);
        QVERIFY2(once != byte, qPrintable(QString("byte %1 unchanged").arg(b)));
        QCOMPARE(TransformByte(once, k), byte);
        QCOMPARE(once, static_cast<std::uint8_t>(~(byte ^ k)));
    }
    QVERIFY(TransformMask(k) != 0);
    if (key == 0)
        QCOMPARE(TransformMask(k), std::uint8_t(0xFF)); // every bit flips
    if (key == 254)
        QCOMPARE(TransformMask(k), std::uint8_t(0x01)); // only the lowest bit flips
}

void TestTransform::blockMatchesByte_data() {
    QTest::addColumn<int>("loop");
    QTest::newRow("the one chosen") << 0;
    QTest::newRow("baseline") << 1;
    QTest::newRow("AVX2") << 2;
}

void TestTransform::blockMatchesByte() {
    // Odd lengths and offsets: whatever the loop does in wide steps, the
    // head and tail bytes must come out as the single-byte rule says.
    QFETCH(int, loop);
    transform_loops::Loop run = &TransformBlock;
    if (loop == 1)
        run = &transform_loops::Baseline;
    if (loop == 2) {
        run = transform_loops::Avx2();
        if (!run)
            QSKIP("this processor does not run AVX2");
    }
    const QByteArray data = RandomBytes(5000, 3);
    for (int offset : {0, 1, 3, 7}) {
        for (int length : {0, 1, 7, 8, 15, 31, 33, 63, 64, 65, 4095, 4096 - offset}) {
            QByteArray work = data;
            auto* p = reinterpret_cast<std::uint8_t*>(work.data());
            run(p + offset, static_cast<std::size_t>(length), 77);
            for (int i = 0; i < work.size(); ++i) {
                const auto orig = static_cast<std::uint8_t>(data[i]);
                const bool inside = i >= offset && i < offset + length;
                QCOMPARE(static_cast<std::uint8_t>(work[i]),
                         inside ? TransformByte(orig, 77) : orig);
            }
        }
    }
}

void TestTransform::copyFile_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<int>(
        "readLimit"); // a read returns at most this many bytes (0: as the file does)
    const int chunk = int(ChunkSize);
    QTest::newRow("empty") << 0 << 0;
    QTest::newRow("one byte") << 1 << 0;
    QTest::newRow("4095 bytes") << 4095 << 0;
    QTest::newRow("4096 bytes") << 4096 << 0;
    QTest::newRow("4097 bytes") << 4097 << 0;
    QTest::newRow("chunk less one") << chunk - 1 << 0;
    QTest::newRow("one chunk") << chunk << 0;
    QTest::newRow("chunk and one") << chunk + 1 << 0;
    QTest::newRow("3 MiB and a bit") << 3 * 1024 * 1024 + 17 << 0;
    // A read may return less than asked before the end (a network or FUSE
    // file system, a file that grows): only a read of 0 is the end.
    QTest::newRow("short reads") << chunk + 1 << 1000;
    QTest::newRow("short reads, one byte each") << 4097 << 1;
}

void TestTransform::copyFile() {
    QFETCH(int, size);
    QFETCH(int, readLimit);
    const QByteArray source = RandomBytes(size, static_cast<quint32>(size) + 1);
    const QString src = m_dir.filePath("src.bin");
    const QString out = m_dir.filePath("out.bin");
    const QString back = m_dir.filePath("back.bin");
    QVERIFY(WriteFile(src, source));

    auto run = [readLimit](const QString& from, const QString& to, std::uint8_t key) {
        platform::UntypedFile in;
        platform::NewFile outFile;
        in.bind(from);
        in.openExisting();
        outFile.bind(to);
        outFile.create(&in);
        platform::TaskProgress progress;
        if (readLimit > 0) {
            auto shortRead = [&in, readLimit](void* buf, std::int64_t count) {
                return in.readBlock(buf, std::min<std::int64_t>(count, readLimit));
            };
            CopyTransformed(shortRead, outFile, key, &progress);
        } else {
            CopyTransformed(in, outFile, key, &progress);
        }
        in.close();
        outFile.commit();
        return progress.done.load(); // what the progress window shows
    };

    QCOMPARE(run(src, out, 200), std::int64_t(size));
    const QByteArray protectedData = ReadFile(out);
    QCOMPARE(protectedData.size(), source.size());
    for (int i = 0; i < size; ++i) {
        if (static_cast<std::uint8_t>(protectedData[i]) !=
            TransformByte(static_cast<std::uint8_t>(source[i]), 200))
            QFAIL(qPrintable(QString("byte %1 is wrong").arg(i)));
    }

    QCOMPARE(run(out, back, 200), std::int64_t(size));
    QVERIFY(ReadFile(back) == source);

    // With another key, no byte of the source comes back.
    QCOMPARE(run(out, back, 201), std::int64_t(size));
    const QByteArray wrong = ReadFile(back);
    QCOMPARE(wrong.size(), source.size());
    for (int i = 0; i < size; ++i) {
        if (wrong[i] == source[i])
            QFAIL(qPrintable(QString("byte %1 came back with the wrong key").arg(i)));
    }
}

QTEST_GUILESS_MAIN(TestTransform)
#include "tst_transform.moc"
