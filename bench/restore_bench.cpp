// Measures the Restore window: how long until the first row of what the
// search found is on the screen, how long until the preview of that row is,
// and the process's peak memory, each in a process of its own (offscreen).
//
//   vortane-restore-bench --big [--dir DIR] [--runs N]
//       Makes 4 GiB sparse files (no disk used) in a new folder under DIR
//       (/var/tmp unless said) whose start is a protected picture or text:
//       a 6000x4000 JPEG (read at a smaller size), an 8000x6000 PNG (larger
//       than the preview may decode), a Latin-1 text. Shows each N times (5
//       unless said) and prints the median times and the largest peak.
//   vortane-restore-bench --corpus DIR [--seed S] [--out FILE]
//       The same for every file of a corpus (bench/make-findkey-corpus),
//       protected with a key drawn from its name and S: prints, for the
//       files of one half of the source packages and then the other (split
//       by a hash of the package's name), how often the right key is the
//       first row, the median and slowest times, the largest peak, and what
//       the previews were. With --out, one line per file goes to FILE.
//   vortane-restore-bench --one FILE KEY
//       One measurement (the others run this): prints
//       "first_row_ms preview_ms peak_kib base_kib rows first_key preview
//       first_row_cpu_ms preview_cpu_ms" (the processor time of all threads,
//       which a busy machine does not stretch).

#include "application.h"
#include "restorewindow.h"
#include "transform.h"

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

// The peak of the resident memory so far, in KiB.
long PeakKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n')) {
            if (line.startsWith("VmHWM:"))
                return line.mid(6).trimmed().split(' ').first().toLong();
        }
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The processor time the process has used so far, all its threads, in ms.
double CpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

int One(int argc, char** argv, const QByteArray& file) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int argc1 = 1;
    platform::Application app(argc1, argv);
    (void)argc;
    RestoreWindow window;
    window.show();
    QCoreApplication::processEvents();
    const long base = PeakKiB();
    auto* list = window.findChild<QTreeWidget*>(QStringLiteral("Candidates"));
    QSignalSpy ended(&window, &RestoreWindow::searchEnded);
    QSignalSpy previewed(&window, &RestoreWindow::previewShown);
    const double cpuBefore = CpuMs();
    QElapsedTimer clock;
    clock.start();
    window.setFile(file);
    if (!ended.wait(120000))
        return 1;
    window.repaint(); // on the screen
    const double firstRow = clock.nsecsElapsed() / 1e6;
    const double firstRowCpu = CpuMs() - cpuBefore;
    double preview = -1;
    if ((list->topLevelItemCount() > 0 || window.chosenKey() >= 0) && previewed.wait(120000)) {
        window.repaint();
        preview = clock.nsecsElapsed() / 1e6;
    }
    QString kind = QStringLiteral("none");
    auto* stack = window.findChild<QStackedWidget*>(QStringLiteral("Preview"));
    auto* picture = window.findChild<QLabel*>(QStringLiteral("PreviewPicture"));
    if (preview >= 0) {
        if (stack->currentWidget()->objectName() == QLatin1String("PreviewText"))
            kind = QStringLiteral("text");
        else if (!picture->pixmap().isNull() &&
                 picture->accessibleDescription().startsWith(QLatin1String("Picture")))
            kind = QStringLiteral("picture");
        else
            kind = QStringLiteral("icon");
    }
    const QString firstKey =
        list->topLevelItemCount() > 0 ? list->topLevelItem(0)->text(0) : QStringLiteral("-");
    std::printf("%.1f %.1f %ld %ld %d %s %s %.1f %.1f\n", firstRow, preview, PeakKiB(), base,
                list->topLevelItemCount(), qPrintable(firstKey), qPrintable(kind), firstRowCpu,
                CpuMs() - cpuBefore);
    return 0;
}

struct Result {
    double firstRow = -1, preview = -1, firstRowCpu = -1, previewCpu = -1;
    long peak = 0, base = 0;
    int rows = 0;
    QString firstKey, kind;
    bool ok = false;
};

Result Measure(const QString& self, const QString& file) {
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(self, {QStringLiteral("--one"), file});
    Result r;
    if (!child.waitForFinished(300000) || child.exitCode() != 0)
        return r;
    const QList<QByteArray> f = child.readAllStandardOutput().trimmed().split(' ');
    if (f.size() != 9)
        return r;
    r.firstRowCpu = f[7].toDouble();
    r.previewCpu = f[8].toDouble();
    r.firstRow = f[0].toDouble();
    r.preview = f[1].toDouble();
    r.peak = f[2].toLong();
    r.base = f[3].toLong();
    r.rows = f[4].toInt();
    r.firstKey = QString::fromUtf8(f[5]);
    r.kind = QString::fromUtf8(f[6]);
    r.ok = true;
    return r;
}

double Median(std::vector<double> v) {
    if (v.empty())
        return -1;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

QByteArray Encoded(const QImage& image, const char* format, int quality) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, quality);
    return bytes;
}

QImage Photo(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, width, height);
    sky.setColorAt(0, QColor(40, 90, 170));
    sky.setColorAt(1, QColor(250, 190, 120));
    p.fillRect(image.rect(), sky);
    QRandomGenerator gen(7);
    for (int i = 0; i < 400; ++i) {
        p.setBrush(QColor::fromRgb(gen.generate()));
        p.setPen(Qt::NoPen);
        p.drawEllipse(QPointF(gen.bounded(width), gen.bounded(height)), gen.bounded(200) + 20,
                      gen.bounded(200) + 20);
    }
    return image;
}

// A 4 GiB file whose start is `head` protected with `key`; the rest is a
// hole.
bool MakeBig(const QString& path, QByteArray head, std::uint8_t key) {
    TransformBlock(reinterpret_cast<std::uint8_t*>(head.data()), size_t(head.size()), key);
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(head) == head.size() &&
           f.resize(qint64(4) << 30);
}

int Big(const QString& self, const QString& folder, int runs) {
    QTemporaryDir dir(folder + QStringLiteral("/vortane-restore-bench.XXXXXX"));
    if (!dir.isValid())
        return 1;
    struct Case {
        const char* name;
        QByteArray head;
        int key;
    };
    const QByteArray letter =
        QStringLiteral("Chère Amélie,\nvoilà la lettre promise.\n").toLatin1().repeated(3000);
    std::vector<Case> cases{{"jpeg-6000x4000", Encoded(Photo(6000, 4000), "JPEG", 90), 83},
                            {"png-8000x6000", Encoded(Photo(8000, 6000), "PNG", -1), 37},
                            {"latin1-text", letter, 200}};
    std::printf("%-16s %4s %14s %14s %9s %9s %s\n", "4 GiB file, head", "runs", "first row ms",
                "preview ms", "peak MiB", "base MiB", "first row / preview");
    std::printf("%-16s %4s %14s %14s\n", "", "", "(cpu ms)", "(cpu ms)");
    for (const Case& c : cases) {
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".vtn"));
        if (!MakeBig(path, c.head, std::uint8_t(c.key)))
            return 1;
        Measure(self, path); // one run not counted
        std::vector<double> rows, previews, rowsCpu, previewsCpu;
        long peak = 0, base = 0;
        Result last;
        for (int i = 0; i < runs; ++i) {
            last = Measure(self, path);
            if (!last.ok)
                return 1;
            rows.push_back(last.firstRow);
            previews.push_back(last.preview);
            rowsCpu.push_back(last.firstRowCpu);
            previewsCpu.push_back(last.previewCpu);
            peak = std::max(peak, last.peak);
            base = std::max(base, last.base);
        }
        std::printf("%-16s %4d %6.0f (%5.0f) %6.0f (%5.0f) %9.1f %9.1f key %s / %s\n", c.name, runs,
                    Median(rows), Median(rowsCpu), Median(previews), Median(previewsCpu),
                    peak / 1024.0, base / 1024.0, qPrintable(last.firstKey), qPrintable(last.kind));
        QFile::remove(path);
    }
    return 0;
}

// The same key for the same name and seed, on every run.
int KeyFor(const QString& name, quint32 seed) {
    quint32 h = 2166136261u ^ seed;
    for (const QChar c : name)
        h = (h ^ c.unicode()) * 16777619u;
    return int(h % 255);
}

int Corpus(const QString& self, const QString& corpus, quint32 seed, const QString& out) {
    QTemporaryDir dir(QStringLiteral("/var/tmp/vortane-restore-bench.XXXXXX"));
    if (!dir.isValid())
        return 1;
    QFile log(out);
    if (!out.isEmpty() && !log.open(QIODevice::WriteOnly))
        return 1;
    struct Half {
        int files = 0, right = 0, failed = 0;
        std::vector<double> rows, previews, rowsCpu;
        long peak = 0;
        std::map<QString, int> kinds;
    } halves[2];
    QDirIterator it(corpus + QStringLiteral("/files"), QDir::Files, QDirIterator::Subdirectories);
    QStringList files;
    while (it.hasNext())
        files << it.next();
    files.sort();
    for (const QString& file : std::as_const(files)) {
        const QString name = QFileInfo(file).fileName();
        const QString package = name.section(QStringLiteral("--"), 0, 0);
        Half& half = halves[KeyFor(package, 0) % 2];
        const int key = KeyFor(name, seed);
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            continue;
        QByteArray data = in.readAll();
        TransformBlock(reinterpret_cast<std::uint8_t*>(data.data()), size_t(data.size()),
                       std::uint8_t(key));
        const QString protectedFile = dir.filePath(QStringLiteral("file.vtn"));
        QFile outFile(protectedFile);
        if (!outFile.open(QIODevice::WriteOnly) || outFile.write(data) != data.size())
            return 1;
        outFile.close();
        const Result r = Measure(self, protectedFile);
        ++half.files;
        if (!r.ok) {
            ++half.failed;
            continue;
        }
        const bool right = r.firstKey == QString::number(key);
        half.right += right;
        half.rows.push_back(r.firstRow);
        half.rowsCpu.push_back(r.firstRowCpu);
        if (r.preview >= 0)
            half.previews.push_back(r.preview);
        half.peak = std::max(half.peak, r.peak);
        ++half.kinds[r.kind];
        if (log.isOpen())
            log.write(QStringLiteral("%1 key %2 first %3 %4 ms preview %5 ms peak %6 KiB %7\n")
                          .arg(file)
                          .arg(key)
                          .arg(r.firstKey)
                          .arg(r.firstRow)
                          .arg(r.preview)
                          .arg(r.peak)
                          .arg(r.kind)
                          .toUtf8());
    }
    for (int i = 0; i < 2; ++i) {
        const Half& h = halves[i];
        QString kinds;
        for (const auto& [kind, count] : h.kinds)
            kinds += QStringLiteral(" %1 %2").arg(kind).arg(count);
        std::printf(
            "%s: %d files, right key first %d (%.1f %%), failed %d; first row median "
            "%.1f ms (cpu %.1f ms), slowest %.1f ms; preview median %.1f ms, slowest %.1f ms; peak "
            "%.1f MiB; previews:%s\n",
            i == 0 ? "packages of half A" : "packages of half B", h.files, h.right,
            h.files ? 100.0 * h.right / h.files : 0.0, h.failed, Median(h.rows), Median(h.rowsCpu),
            h.rows.empty() ? -1 : *std::max_element(h.rows.begin(), h.rows.end()),
            Median(h.previews),
            h.previews.empty() ? -1 : *std::max_element(h.previews.begin(), h.previews.end()),
            h.peak / 1024.0, qPrintable(kinds));
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && !std::strcmp(argv[1], "--one"))
        return One(argc, argv, QByteArray(argv[2]));
    QCoreApplication app(argc, argv);
    const QString self = QCoreApplication::applicationFilePath();
    const QStringList args = app.arguments().mid(1);
    auto value = [&args](const char* option, const QString& fallback) {
        const qsizetype i = args.indexOf(QString::fromLatin1(option));
        return i >= 0 && i + 1 < args.size() ? args.at(i + 1) : fallback;
    };
    if (args.value(0) == QLatin1String("--big"))
        return Big(self, value("--dir", QStringLiteral("/var/tmp")),
                   value("--runs", QStringLiteral("5")).toInt());
    if (args.value(0) == QLatin1String("--corpus") && args.size() >= 2)
        return Corpus(self, args.at(1), value("--seed", QStringLiteral("1")).toUInt(),
                      value("--out", QString()));
    std::fprintf(stderr,
                 "usage: %s --big [--dir DIR] [--runs N] | --corpus DIR [--seed S] "
                 "[--out FILE]\n",
                 argv[0]);
    return 2;
}
