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
//       says otherwise) and counts how often libmagic names a type (not text)
//       for random data, by type, and how many of those claims the strength
//       filter lets through; random bytes should give no key at all.
//   vortane-findkey-bench --list FILE
//       Prints what `vortane --find-key FILE` prints.

#include "findkey.h"
#include "transform.h"

#include <QByteArray>
#include <QMap>
#include <QRandomGenerator>
#include <QString>
#include <QTextStream>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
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
        const QList<KeyCandidate> found = FindKeys(ReadFileHead(QString::fromStdString(file)));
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
    QMap<QString, int> passed;
    QMap<int, int> bitsSeen;
    int claims = 0;
    int strong = 0;
    int unpacked = 0;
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
            ++claimed[c.mimeType];
            ++bitsSeen[c.bits];
            unpacked += c.unpacked ? 1 : 0;
            if (c.strong || c.unpacked) {
                ++strong;
                ++passed[c.mimeType];
            }
        }
        buffersWithClaim += all.isEmpty() ? 0 : 1;
        if (!found.isEmpty()) {
            ++buffersWithKey;
            std::printf("buffer %d: key %d, %s (%s)\n", i, found.first().key,
                        qPrintable(found.first().description), qPrintable(found.first().mimeType));
        }
    }
    const double t = Seconds(start);
    std::printf("%d random buffers of %lld bytes (seed %u), %lld tries (none and 255 keys each), "
                "%.1f ms per buffer\n",
                count, static_cast<long long>(size), seed, 256LL * count, t * 1000 / count);
    std::printf("libmagic named a type (not text, not generic) %d times, in %d of the %d buffers\n",
                claims, buffersWithClaim, count);
    for (auto it = claimed.cbegin(); it != claimed.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("bits of the head these claims depend on (counted up to %d):\n",
                FindKeyConfirmedBits);
    for (auto it = bitsSeen.cbegin(); it != bitsSeen.cend(); ++it)
        std::printf("  %2d bits: %d\n", it.key(), it.value());
    std::printf("claims kept: %d (at least %d bits, or %d borne out by the description to %d; "
                "compressed data that unpacks into a known type: %d)\n",
                strong, FindKeyConfirmedBits, FindKeyStrongBits, FindKeyConfirmedBits, unpacked);
    for (auto it = passed.cbegin(); it != passed.cend(); ++it)
        std::printf("  %6d  %s\n", it.value(), qPrintable(it.key()));
    std::printf("buffers for which a key (or none) was named: %d of %d\n", buffersWithKey, count);
    return buffersWithKey == 0 ? 0 : 1;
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
        else if (!a.starts_with("-") && !program)
            program = argv[i];
        else
            Fail("usage: vortane-findkey-bench [--dir DIR] [--runs N] [PROGRAM] | --random N "
                 "[--size BYTES] [--seed S] | --list FILE");
    }
    try {
        if (list) {
            QTextStream out(stdout);
            QTextStream err(stderr);
            return RunFindKey(QString::fromLocal8Bit(list), out, err);
        }
        if (random)
            return RandomBuffers(random, size, seed);
        return BigFile(dir, runs, program);
    } catch (const std::exception& e) {
        Fail(e.what());
    }
}
