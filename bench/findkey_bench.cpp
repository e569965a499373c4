// Measures the key search.
//
//   vortane-findkey-bench [--dir DIR] [--runs N] [PROGRAM]
//       Makes a 10 GiB sparse file (no disk used) in a new folder under DIR
//       (/tmp unless --dir says otherwise) whose first bytes are a PDF header
//       protected with key 42, and times the search on it in this process
//       (read the head, try every key) over N runs (11 unless said), after one
//       run not counted; prints each run and the median, and checks that key
//       42 comes first. With PROGRAM, also times `PROGRAM --find-key FILE` as
//       a whole process (fork, exec, wait) and checks that it exits with 0.
//   vortane-findkey-bench --random N [--size BYTES] [--seed S]
//       Tries every key on N buffers of random bytes (8 KiB unless --size
//       says otherwise) and counts how often libmagic names a type for random
//       data, by type, and how many bits those chance matches rest on;
//       random bytes should give no key at all.
//   vortane-findkey-bench --list FILE
//       Prints what `vortane --find-key FILE` prints.
//   vortane-findkey-bench --corpus DIR [--seed S] [--rounds N] [--out FILE]
//                         PROGRAM [PROGRAM...]
//       Measures the key search on real files: DIR holds one folder per kind
//       of file (bench/make-findkey-corpus makes one). Each file is protected
//       with a key drawn from its name and S, written to a folder under
//       /var/tmp, and given to `PROGRAM --find-key`, as is the original; the
//       programs take turns file by file, so a load on the machine falls on
//       all of them alike. Beside them runs the simple method: the most
//       common byte of the protected head is assumed to have been 0x00 or
//       0x20, and the 16 keys this suggests, likeliest first, are confirmed
//       with libmagic's MIME type. Prints, by kind and in all, how often the
//       right key came first, was listed, how often no key was found, how
//       often a protected file was called unprotected, and how often "none"
//       came first for the original; then the median time of a whole
//       process. With --out, one line per file and program goes to FILE.
//       With --rounds N, every process runs N times and its median counts.
//       DIR may also hold one folder per group of kinds, each with one folder
//       per kind (GROUP/KIND, as bench/make-findkey-corpus makes them): then a
//       table by group follows, with files of 64 bytes or less as a group of
//       their own. Last comes the random-data check of --random (100 buffers
//       unless --random says otherwise), run by this build's key search.
//   vortane-findkey-bench --in-process DIR [--seed S] [--out FILE]
//       The same measure of the right key with this build's search called in
//       this process, file after file (no process started for each): the
//       table by group, then the median time of a protected file's search;
//       with --out, one line per file (kind, file, key, size, the keys for
//       the protected file, for the original, and the microseconds the
//       protected file's search took).

#include "findkey.h"
#include "findkeycommand.h"
#include "transform.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <magic.h>
#include <numeric>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "vortane-findkey-bench: %s\n", what.c_str());
    std::exit(1);
}

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

// CPU time of the whole process, every thread, in seconds.
double CpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

QByteArray ProtectedPdfHead(std::uint8_t key) {
    QByteArray head("%PDF-1.7\n%\xE2\xE3\xCF\xD3\n"
                    "1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
                    "2 0 obj\n<< /Length 8000 /Filter /FlateDecode >>\nstream\n");
    QRandomGenerator gen(42);
    while (head.size() < 16384)
        head.append(static_cast<char>(gen.generate() & 0xFF));
    TransformBlock(reinterpret_cast<std::uint8_t*>(head.data()),
                   static_cast<std::size_t>(head.size()), key);
    return head;
}

// A file of `size` bytes that holds only `head` on disk.
void MakeSparseFile(const std::string& path, const QByteArray& head, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create " + path);
    if (::write(fd, head.constData(), static_cast<size_t>(head.size())) != head.size() ||
        ::ftruncate(fd, size) != 0 || ::close(fd) != 0)
        Fail("cannot write " + path);
}

int RunProgram(const char* program, const std::string& file) {
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork failed");
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execl(program, program, "--find-key", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        Fail("waitpid failed");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int BigFile(const std::string& dir, int runs, const char* program) {
    std::string folder = dir + "/vortane-findkey-XXXXXX";
    if (!::mkdtemp(folder.data()))
        Fail("cannot make a folder in " + dir);
    const std::string file = folder + "/big.pdf.vtn";
    const off_t size = off_t(10) << 30;
    MakeSparseFile(file, ProtectedPdfHead(42), size);
    std::printf("file: %s, %lld bytes (10 GiB, sparse), a PDF protected with key 42\n",
                file.c_str(), static_cast<long long>(size));

    std::vector<double> times;
    std::vector<double> cpuTimes;
    bool right = true;
    for (int run = 0; run <= runs; ++run) {
        const double cpuStart = CpuSeconds();
        const auto start = Clock::now();
        const QList<KeyCandidate> found = FindKeys(ReadFileHead(QByteArray::fromStdString(file)));
        const double t = Seconds(start);
        const double cpu = CpuSeconds() - cpuStart;
        right = right && !found.isEmpty() && found.first().key == 42;
        if (run == 0)
            continue; // the first run loads the database from disk
        times.push_back(t);
        cpuTimes.push_back(cpu);
        std::printf("in-process run %d: %.1f ms (CPU, all threads: %.1f ms)\n", run, t * 1000,
                    cpu * 1000);
    }
    std::printf("in-process median: %.1f ms (fastest %.1f, slowest %.1f), median CPU time %.1f "
                "ms, key 42 first: %s\n",
                Median(times) * 1000, *std::min_element(times.begin(), times.end()) * 1000,
                *std::max_element(times.begin(), times.end()) * 1000, Median(cpuTimes) * 1000,
                right ? "yes" : "NO");

    bool exitOk = true;
    if (program) {
        std::vector<double> ptimes;
        for (int run = 0; run <= runs; ++run) {
            const auto start = Clock::now();
            const int code = RunProgram(program, file);
            const double t = Seconds(start);
            exitOk = exitOk && code == 0;
            if (run == 0)
                continue;
            ptimes.push_back(t);
            std::printf("process run %d: %.1f ms, exit %d\n", run, t * 1000, code);
        }
        std::printf("%s --find-key: median %.1f ms (fastest %.1f), every exit status 0: %s\n",
                    program, Median(ptimes) * 1000,
                    *std::min_element(ptimes.begin(), ptimes.end()) * 1000, exitOk ? "yes" : "NO");
    }
    ::unlink(file.c_str());
    ::rmdir(folder.c_str());
    return right && exitOk ? 0 : 1;
}

int RandomBuffers(int count, qsizetype size, quint32 seed) {
    QRandomGenerator gen(seed);
    QMap<QString, int> claimed;
    QMap<int, int> bitsSeen;
    int claims = 0;
    int buffersWithClaim = 0;
    int buffersWithKey = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
        QByteArray data(size, Qt::Uninitialized);
        for (char& c : data)
            c = static_cast<char>(gen.generate() & 0xFF);
        QList<MagicClaim> all;
        const QList<KeyCandidate> found = FindKeys(data, &all);
        for (const MagicClaim& c : all) {
            ++claims;
            ++claimed[c.description.section(u',', 0, 0)];
            ++bitsSeen[c.bits];
        }
        buffersWithClaim += all.isEmpty() ? 0 : 1;
        if (!found.isEmpty()) {
            ++buffersWithKey;
            std::printf("buffer %d: key %d, %s (%s), score %.1f\n", i, found.first().key,
                        qPrintable(found.first().description), qPrintable(found.first().mimeType),
                        found.first().score);
        }
    }
    const double t = Seconds(start);
    std::printf("%d random buffers of %lld bytes (seed %u), %lld tries (none and 255 keys each), "
                "%.1f ms per buffer\n",
                count, static_cast<long long>(size), seed, 256LL * count, t * 1000 / count);
    std::printf("libmagic named a type %d times, in %d of the %d buffers\n", claims,
                buffersWithClaim, count);
    for (auto it = claimed.cbegin(); it != claimed.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("bits of the head these claims rest on (-1: not counted, as they could not "
                "change the list):\n");
    for (auto it = bitsSeen.cbegin(); it != bitsSeen.cend(); ++it)
        std::printf("  %2d bits: %d\n", it.key(), it.value());
    std::printf("buffers for which a key (or none) was named: %d of %d\n", buffersWithKey, count);
    return buffersWithKey == 0 ? 0 : 1;
}

// What `PROGRAM --find-key` said about one file.
struct Answer {
    QList<int> keys; // in the order listed; FindKeyNoKey for "none"
    bool noKeyFound = false;
    int exitCode = 0;
    double seconds = 0;
};

// Runs `program --find-key file` and reads its lines.
Answer AskProgram(const char* program, const std::string& file) {
    int out[2];
    if (::pipe(out) != 0)
        Fail("pipe failed");
    int err[2];
    if (::pipe(err) != 0)
        Fail("pipe failed");
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        Fail("fork failed");
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::close(out[0]);
        ::close(err[0]);
        ::execl(program, program, "--find-key", "--", file.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    auto readAll = [](int fd) {
        QByteArray all;
        char buf[4096];
        for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
            all.append(buf, n);
        ::close(fd);
        return all;
    };
    const QByteArray stdoutText = readAll(out[0]); // a few lines: no deadlock on stderr
    const QByteArray stderrText = readAll(err[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        Fail("waitpid failed");
    Answer a;
    a.seconds = Seconds(start);
    a.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    for (const QByteArray& line : stdoutText.split('\n')) {
        if (line.startsWith("none: "))
            a.keys.append(FindKeyNoKey);
        else if (line.startsWith("key "))
            a.keys.append(line.mid(4, line.indexOf(':') - 4).toInt());
    }
    a.noKeyFound = stderrText.contains("No key found");
    return a;
}

// The simple method the search is measured against: the most common bytes of
// the head are assumed to have been 0x00 or 0x20, which names a mask each;
// the first 16 masks so named are tried in that order and kept when libmagic
// names a MIME type for the head under them.
QList<int> SimpleMethod(magic_t magic, const QByteArray& head) {
    std::array<int, 256> count{};
    for (const char c : head)
        ++count[static_cast<std::uint8_t>(c)];
    std::array<int, 256> byCount{};
    for (int v = 0; v < 256; ++v)
        byCount[static_cast<std::size_t>(v)] = v;
    std::stable_sort(byCount.begin(), byCount.end(), [&](int a, int b) {
        return count[static_cast<std::size_t>(a)] > count[static_cast<std::size_t>(b)];
    });
    QList<int> masks;
    for (int v : byCount) {
        for (int original : {0x00, 0x20}) {
            const int mask = v ^ original;
            if (masks.size() < 16 && !masks.contains(mask) && mask != 0xFF)
                masks.append(mask);
        }
    }
    QList<int> keys;
    for (int mask : masks) {
        QByteArray data = head;
        for (char& c : data)
            c = static_cast<char>(c ^ mask);
        const char* mime = magic_buffer(magic, data.constData(), static_cast<size_t>(data.size()));
        const QByteArray m = mime ? QByteArray(mime) : QByteArray();
        if (m.isEmpty() || m == "application/octet-stream" || m == "application/x-empty" ||
            m == "inode/x-empty")
            continue;
        keys.append(mask == 0 ? FindKeyNoKey : (mask ^ 0xFF)); // mask = key XOR 0xFF
    }
    return keys;
}

// A key for each file, the same on every run with the same seed.
int KeyFor(const QString& name, quint32 seed) {
    quint32 h = 2166136261u ^ seed;
    for (const char c : name.toUtf8())
        h = (h ^ static_cast<std::uint8_t>(c)) * 16777619u;
    return static_cast<int>(h % 255);
}

QByteArray ReadHead(const QString& path, qsizetype size) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.read(size) : QByteArray();
}

// Counts for one kind of file and one way of searching.
struct Tally {
    int files = 0;
    int first = 0;
    int listed = 0;
    int noKey = 0;
    int calledUnprotected = 0;
    int originalNoneFirst = 0;
    void add(const QList<int>& keys, bool noKey, int key, const QList<int>& originalKeys) {
        ++files;
        first += !keys.isEmpty() && keys.first() == key;
        listed += keys.contains(key);
        this->noKey += noKey;
        calledUnprotected += !keys.isEmpty() && keys.first() == FindKeyNoKey;
        originalNoneFirst += !originalKeys.isEmpty() && originalKeys.first() == FindKeyNoKey;
    }
    Tally& operator+=(const Tally& o) {
        files += o.files;
        first += o.first;
        listed += o.listed;
        noKey += o.noKey;
        calledUnprotected += o.calledUnprotected;
        originalNoneFirst += o.originalNoneFirst;
        return *this;
    }
};

// Files of TinySize bytes or less are counted as a group of their own too.
constexpr qint64 TinySize = 64;

using GroupTallies = QMap<QString, std::vector<Tally>>;

// Counts a file's answers (tally number `way` of `ways`) in the tallies of
// `group` and, for a file of TinySize bytes or less, of that group too.
void AddToGroups(GroupTallies& byGroup, const QString& group, qint64 size, std::size_t ways,
                 std::size_t way, const QList<int>& keys, bool noKey, int key,
                 const QList<int>& originalKeys) {
    for (const QString& name :
         {group, size <= TinySize ? QStringLiteral("(64 bytes or less)") : QString()}) {
        if (name.isEmpty())
            continue;
        std::vector<Tally>& tallies = byGroup[name];
        tallies.resize(ways);
        tallies[way].add(keys, noKey, key, originalKeys);
    }
}

// The keys offered as the per-file lists print them.
QString DescribeKeys(const QList<int>& keys, bool noKey) {
    if (noKey)
        return QStringLiteral("no key found");
    QStringList parts;
    for (int k : keys)
        parts << (k == FindKeyNoKey ? QStringLiteral("none") : QString::number(k));
    return parts.join(u' ');
}

QString Percent(int part, int whole) {
    return whole ? QString::number(100.0 * part / whole, 'f', 1) : QStringLiteral("-");
}

int Corpus(const QString& dir, quint32 seed, int rounds, const char* outFile,
           const std::vector<const char*>& programs) {
    const QString scratch = QStringLiteral("/var/tmp/vortane-findkey-corpus-run-XXXXXX");
    QByteArray folder = scratch.toLocal8Bit();
    if (!::mkdtemp(folder.data()))
        Fail("cannot make a folder in /var/tmp");
    magic_t magic = magic_open(MAGIC_MIME_TYPE);
    if (!magic || magic_load(magic, nullptr) != 0)
        Fail("libmagic cannot be loaded");
    FILE* out = outFile ? std::fopen(outFile, "w") : nullptr;
    if (outFile && !out)
        Fail(std::string("cannot write ") + outFile);
    if (out)
        std::fprintf(out, "kind\tfile\tkey\tmethod\tprotected answer\toriginal answer\tseconds\n");

    const std::size_t ways = programs.size() + 1; // the programs, then the simple method
    QMap<QString, std::vector<Tally>> byKind;
    std::vector<std::vector<double>> times(programs.size());
    // One folder per kind, or per group with one folder per kind inside
    // (bench/make-findkey-corpus makes DIR/GROUP/KIND).
    QMap<QString, QString> groupOf; // kind, as "GROUP/KIND" or "KIND", to its group
    QStringList kinds;
    for (const QString& top : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
        const QStringList inner =
            QDir(dir + u'/' + top).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        if (inner.isEmpty())
            kinds << top;
        for (const QString& kind : inner) {
            kinds << top + u'/' + kind;
            groupOf[top + u'/' + kind] = top;
        }
    }
    GroupTallies byGroup;
    for (const QString& kind : kinds) {
        QStringList files = QDir(dir + u'/' + kind).entryList(QDir::Files, QDir::Name);
        std::vector<Tally>& tallies = byKind[kind];
        tallies.resize(ways);
        for (const QString& name : files) {
            const QString original = dir + u'/' + kind + u'/' + name;
            const int key = KeyFor(kind + u'/' + name, seed);
            QFile in(original);
            if (!in.open(QIODevice::ReadOnly))
                Fail("cannot read " + original.toStdString());
            QByteArray data = in.readAll();
            TransformBlock(reinterpret_cast<std::uint8_t*>(data.data()),
                           static_cast<std::size_t>(data.size()), static_cast<std::uint8_t>(key));
            const QString protectedPath =
                QString::fromLocal8Bit(folder) + QStringLiteral("/file.vtn");
            QFile protectedFile(protectedPath);
            if (!protectedFile.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
                protectedFile.write(data) != data.size())
                Fail("cannot write " + protectedPath.toStdString());
            protectedFile.close();

            // The programs take turns; the first to go changes from file to file.
            const std::size_t n = programs.size();
            const std::size_t offset = static_cast<std::size_t>(files.indexOf(name)) % n;
            for (std::size_t j = 0; j < n; ++j) {
                const std::size_t p = (j + offset) % n;
                std::vector<double> runs;
                Answer onProtected;
                for (int r = 0; r < rounds; ++r) {
                    onProtected = AskProgram(programs[p], protectedPath.toStdString());
                    runs.push_back(onProtected.seconds);
                }
                const Answer onOriginal = AskProgram(programs[p], original.toStdString());
                times[p].push_back(Median(runs));
                tallies[p].add(onProtected.keys, onProtected.noKeyFound, key, onOriginal.keys);
                AddToGroups(byGroup, groupOf.value(kind), data.size(), ways, p, onProtected.keys,
                            onProtected.noKeyFound, key, onOriginal.keys);
                if (out)
                    std::fprintf(out, "%s\t%s\t%d\t%s\t%s\t%s\t%.4f\n", qPrintable(kind),
                                 qPrintable(name), key, programs[p],
                                 qPrintable(DescribeKeys(onProtected.keys, onProtected.noKeyFound)),
                                 qPrintable(DescribeKeys(onOriginal.keys, onOriginal.noKeyFound)),
                                 Median(runs));
            }
            const QList<int> simple = SimpleMethod(magic, data.left(8192));
            const QList<int> simpleOriginal = SimpleMethod(magic, ReadHead(original, 8192));
            tallies[n].add(simple, simple.isEmpty(), key, simpleOriginal);
            AddToGroups(byGroup, groupOf.value(kind), data.size(), ways, n, simple,
                        simple.isEmpty(), key, simpleOriginal);
            if (out)
                std::fprintf(out, "%s\t%s\t%d\tsimple\t%s\t%s\t\n", qPrintable(kind),
                             qPrintable(name), key,
                             qPrintable(DescribeKeys(simple, simple.isEmpty())),
                             qPrintable(DescribeKeys(simpleOriginal, simpleOriginal.isEmpty())));
            std::fflush(out);
        }
    }
    ::unlink(
        (QString::fromLocal8Bit(folder) + QStringLiteral("/file.vtn")).toLocal8Bit().constData());
    ::rmdir(folder.constData());
    magic_close(magic);
    if (out)
        std::fclose(out);

    // The table: for each way, first / listed in percent, then the counts.
    std::printf("Columns per way: right key first %%, listed %%, no key found, protected "
                "called unprotected, original: \"none\" first %%\n");
    for (std::size_t p = 0; p < ways; ++p)
        std::printf("way %zu: %s\n", p + 1, p < programs.size() ? programs[p] : "simple method");
    std::printf("\n| kind | files |");
    for (std::size_t p = 0; p < ways; ++p)
        std::printf(" %zu first | %zu listed | %zu none | %zu unprot. | %zu orig. |", p + 1, p + 1,
                    p + 1, p + 1, p + 1);
    std::printf("\n|---|---:|");
    for (std::size_t p = 0; p < ways; ++p)
        std::printf("---:|---:|---:|---:|---:|");
    std::printf("\n");
    std::vector<Tally> total(ways);
    auto row = [&](const QString& label, const std::vector<Tally>& t) {
        std::printf("| %s | %d |", qPrintable(label), t[0].files);
        for (const Tally& x : t)
            std::printf(" %s | %s | %d | %d | %s |", qPrintable(Percent(x.first, x.files)),
                        qPrintable(Percent(x.listed, x.files)), x.noKey, x.calledUnprotected,
                        qPrintable(Percent(x.originalNoneFirst, x.files)));
        std::printf("\n");
    };
    for (auto it = byKind.cbegin(); it != byKind.cend(); ++it) {
        row(it.key(), it.value());
        for (std::size_t p = 0; p < ways; ++p)
            total[p] += it.value()[p];
    }
    row(QStringLiteral("**all**"), total);
    if (!byGroup.isEmpty()) {
        std::printf("\n| group | files |");
        for (std::size_t p = 0; p < ways; ++p)
            std::printf(" %zu first | %zu listed | %zu none | %zu unprot. | %zu orig. |", p + 1,
                        p + 1, p + 1, p + 1, p + 1);
        std::printf("\n|---|---:|");
        for (std::size_t p = 0; p < ways; ++p)
            std::printf("---:|---:|---:|---:|---:|");
        std::printf("\n");
        for (auto it = byGroup.cbegin(); it != byGroup.cend(); ++it)
            row(it.key(), it.value());
        row(QStringLiteral("**all**"), total);
    }
    std::printf("\n%lld kinds, %d files\n", static_cast<long long>(byKind.size()), total[0].files);
    for (std::size_t p = 0; p < programs.size(); ++p)
        std::printf("%s --find-key on the protected files: median %.1f ms, slowest %.1f ms\n",
                    programs[p], Median(times[p]) * 1000,
                    *std::max_element(times[p].begin(), times[p].end()) * 1000);
    return 0;
}

// What this build's search answers for one file's bytes, as RunFindKey
// searches: the first FindKeyHeadSize bytes, then FindKeyLongHeadSize when
// those give no type. An empty list: "No key found".
QList<int> SearchHere(const QByteArray& data) {
    QList<KeyCandidate> found = FindKeys(data.left(FindKeyHeadSize));
    if (data.size() > FindKeyHeadSize && NeedsLongerHead(found))
        found = FindKeys(data.left(FindKeyLongHeadSize));
    QList<int> keys;
    for (const KeyCandidate& c : found.mid(0, FindKeyMostShown))
        keys.append(c.key);
    return keys;
}

// --in-process DIR: the corpus measured with this build's search called in
// this process (no program started for each file: some minutes for the whole
// corpus on a busy machine where --corpus takes an hour). The files are taken
// in a fixed shuffled order, so that a run stopped early is a sample of every
// group. Keys are drawn as --corpus draws them (from GROUP/KIND/NAME).
int InProcess(const QString& dir, quint32 seed, const char* outFile) {
    QStringList paths;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        paths << it.next();
    paths.sort();
    for (qsizetype i = paths.size() - 1; i > 0; --i)
        paths.swapItemsAt(
            i, static_cast<qsizetype>((quint64(i) * 2654435761u + 12345) % quint64(i + 1)));
    FILE* out = outFile ? std::fopen(outFile, "w") : nullptr;
    if (outFile && !out)
        Fail(std::string("cannot write ") + outFile);
    GroupTallies byGroup;
    std::vector<double> searchTimes; // of the protected files
    for (const QString& path : paths) {
        const QString relative = path.mid(dir.size() + 1);
        const QString kind = relative.section(u'/', 0, -2);
        const int key = KeyFor(relative, seed);
        const QByteArray original = ReadHead(path, FindKeyLongHeadSize);
        QByteArray data = original;
        TransformBlock(reinterpret_cast<std::uint8_t*>(data.data()),
                       static_cast<std::size_t>(data.size()), static_cast<std::uint8_t>(key));
        const Clock::time_point start = Clock::now();
        const QList<int> onProtected = SearchHere(data);
        searchTimes.push_back(Seconds(start));
        const QList<int> onOriginal = SearchHere(original);
        const qint64 size = QFileInfo(path).size();
        AddToGroups(byGroup, kind.section(u'/', 0, 0), size, 1, 0, onProtected,
                    onProtected.isEmpty(), key, onOriginal);
        std::vector<Tally>& all = byGroup[QStringLiteral("**all**")];
        all.resize(1);
        all[0].add(onProtected, onProtected.isEmpty(), key, onOriginal);
        if (out) {
            std::fprintf(out, "%s\t%s\t%d\t%lld\t%s\t%s\t%.0f\n", qPrintable(kind),
                         qPrintable(relative.section(u'/', -1)), key, static_cast<long long>(size),
                         qPrintable(DescribeKeys(onProtected, onProtected.isEmpty())),
                         qPrintable(DescribeKeys(onOriginal, onOriginal.isEmpty())),
                         searchTimes.back() * 1e6);
            std::fflush(out);
        }
    }
    if (out)
        std::fclose(out);
    std::printf("| group | files | first %% | listed %% | no key | called unprotected | original "
                "\"none\" first %% |\n|---|---:|---:|---:|---:|---:|---:|\n");
    for (auto g = byGroup.cbegin(); g != byGroup.cend(); ++g) {
        const Tally& x = g.value()[0];
        std::printf("| %s | %d | %s | %s | %d | %d | %s |\n", qPrintable(g.key()), x.files,
                    qPrintable(Percent(x.first, x.files)), qPrintable(Percent(x.listed, x.files)),
                    x.noKey, x.calledUnprotected,
                    qPrintable(Percent(x.originalNoneFirst, x.files)));
    }
    if (!searchTimes.empty())
        std::printf("\nsearch of a protected file: median %.1f ms, total %.1f s\n",
                    Median(searchTimes) * 1000,
                    std::accumulate(searchTimes.begin(), searchTimes.end(), 0.0));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::string dir = "/tmp";
    int runs = 11;
    int random = 0;
    qsizetype size = FindKeyHeadSize;
    quint32 seed = 1;
    const char* program = nullptr;
    const char* list = nullptr;
    const char* corpus = nullptr;
    const char* inProcess = nullptr;
    const char* outFile = nullptr;
    int rounds = 1;
    std::vector<const char*> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool more = i + 1 < argc;
        if (a == "--dir" && more)
            dir = argv[++i];
        else if (a == "--runs" && more)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (a == "--random" && more)
            random = std::max(1, std::atoi(argv[++i]));
        else if (a == "--size" && more)
            size = std::max(1, std::atoi(argv[++i]));
        else if (a == "--seed" && more)
            seed = static_cast<quint32>(std::strtoul(argv[++i], nullptr, 10));
        else if (a == "--list" && more)
            list = argv[++i];
        else if (a == "--corpus" && more)
            corpus = argv[++i];
        else if (a == "--in-process" && more)
            inProcess = argv[++i];
        else if (a == "--out" && more)
            outFile = argv[++i];
        else if (a == "--rounds" && more)
            rounds = std::max(1, std::atoi(argv[++i]));
        else if (!a.starts_with("-") && (corpus || !program))
            (corpus ? programs.push_back(argv[i]) : void(program = argv[i]));
        else
            Fail("usage: vortane-findkey-bench [--dir DIR] [--runs N] [PROGRAM] | --random N "
                 "[--size BYTES] [--seed S] | --list FILE | --corpus DIR [--seed S] "
                 "[--rounds N] [--out FILE] PROGRAM... | --in-process DIR [--seed S] [--out FILE]");
    }
    try {
        if (inProcess)
            return InProcess(QString::fromLocal8Bit(inProcess), seed, outFile);
        if (corpus) {
            if (program)
                programs.insert(programs.begin(), program);
            if (programs.empty())
                Fail("--corpus needs the program to measure");
            const int status =
                Corpus(QString::fromLocal8Bit(corpus), seed, rounds, outFile, programs);
            // Bytes of no meaning must not come out as a type: the search of
            // this build, on random heads beside the real files.
            std::printf("\nRandom data, searched by this build of the key search:\n");
            return std::max(status, RandomBuffers(random ? random : 100, size, seed));
        }
        if (list) {
            // The name as the bytes it is, and the lines as the program prints them.
            QByteArray out;
            QByteArray err;
            const int status = RunFindKey(QByteArray(list), out, err);
            std::fwrite(out.constData(), 1, std::size_t(out.size()), stdout);
            std::fwrite(err.constData(), 1, std::size_t(err.size()), stderr);
            return status;
        }
        if (random)
            return RandomBuffers(random, size, seed);
        return BigFile(dir, runs, program);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}
