// Measures what protecting a file costs against the copy a user would make
// instead.
//
//   vortane-bench [--size BYTES] [--rounds N] [--dir DIR] [--peer-chunk BYTES]
//                 [--program VORTANE]
//       Makes a file of random bytes (1 GiB unless --size says otherwise,
//       suffixes K, M, G allowed) in a new folder under DIR (/dev/shm, that
//       is in memory, unless --dir says otherwise) and times, over 15
//       rounds (at least 5) after one round not counted, in an order that
//       turns from round to round, each copy in a process of its own as a
//       user would run it:
//         K  the real program, VORTANE --key (build/app/vortane beside this
//            benchmark's folder unless --program names another): start-up,
//            open and check, copy, flush, put in place;
//         A  the program's own path without the program's start-up, the
//            protect routine the window and the command line use: open and
//            check, copy in chunks through the transform while counting the
//            progress, flush the copy to the disk, put it in place;
//         B  the copy a user would write instead: 1 MiB read() and write()
//            calls (--peer-chunk changes that), the same XOR, fsync at the
//            end;
//         C  cat SOURCE > DESTINATION, then sync DESTINATION: the plain copy
//            (cat copies inside the kernel where it can, which a transform
//            cannot), flushed like the others;
//         W  dd bs=1M oflag=direct conv=fsync, the copy past the page
//            cache: what the disk itself takes (5 runs after the rounds;
//            not where the file system refuses direct writes).
//       Prints each round, the median of each, the medians of the ratios
//       K/C, K/B and A/B, the CPU time, and the transform alone; checks that
//       K and A wrote the exact transform of the input; prints, on a line of
//       its own, the start-up of terminal work (VORTANE --version) against
//       a program that links only Qt Core (vortane-qtcore-start, built
//       beside this benchmark); then reports the peak resident memory of a
//       child that runs A, and of VORTANE --key, over 64 MiB and over 1 GiB.
//   vortane-bench --start-up [PAIRS] [--program VORTANE]
//       Only the start-up line, over PAIRS (2000 unless given) pairs of runs.
//   vortane-bench --transform SRC DST KEY
//   vortane-bench --user-copy SRC DST CHUNK
//       Runs A, or B with reads and writes of CHUNK bytes, alone on the
//       named files (what the rounds time).
//   vortane-bench --big [--dir DIR]
//       Protects a 5 GiB sparse file (in /tmp unless --dir says otherwise)
//       and checks the length and the bytes at its start, middle and end.
//       Slow, and it needs 5 GiB of disk.

#include "copytransformed.h"
#include "exceptions.h"
#include "protectfile.h"
#include "task.h"
#include "transform.h"
#include "untypedfile.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint8_t Key = 173;
constexpr std::int64_t MiB = 1024 * 1024;

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "vortane-bench: %s\n", what.c_str());
    std::exit(1);
}

std::int64_t ParseSize(const char* text) {
    char* end = nullptr;
    std::int64_t n = std::strtoll(text, &end, 10);
    switch (*end) {
    case 'K':
    case 'k':
        n *= 1024;
        break;
    case 'M':
    case 'm':
        n *= MiB;
        break;
    case 'G':
    case 'g':
        n *= 1024 * MiB;
        break;
    case '\0':
        break;
    default:
        Fail(std::string("not a size: ") + text);
    }
    return n;
}

// A: the program's own path, the one routine the window and the command
// line use: open and check, copy in chunks, flush, put in place. Both keep
// the progress counter their progress display reads.
void ProtectedCopy(const std::string& src, const std::string& dst, std::uint8_t key) {
    ProtectJob job(QString::fromStdString(src), QString::fromStdString(dst));
    platform::TaskProgress progress;
    job.run(key, &progress);
}

// B: the copy a user would write instead to get the same file: reads and
// writes of `chunk` bytes, every byte XORed with the key's mask, flushed to
// the disk at the end.
void UserCopy(const std::string& src, const std::string& dst, std::uint8_t key,
              std::int64_t chunk) {
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(dst.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (in < 0 || out < 0)
        Fail("cannot open the copy's files");
    std::vector<std::uint64_t> words(static_cast<std::size_t>(chunk + 7) / 8);
    auto* buf = reinterpret_cast<char*>(words.data());
    const std::uint64_t mask = 0x0101010101010101ull * TransformMask(key);
    for (;;) {
        const ssize_t n = ::read(in, buf, static_cast<size_t>(chunk));
        if (n < 0)
            Fail("read failed");
        if (n == 0)
            break;
        for (std::size_t i = 0; i < (static_cast<std::size_t>(n) + 7) / 8; ++i)
            words[i] ^= mask;
        if (::write(out, buf, static_cast<size_t>(n)) != n)
            Fail("write failed");
    }
    if (::fsync(out) != 0)
        Fail("fsync failed");
    ::close(in);
    ::close(out);
}

struct Timing {
    double wall;
    double cpu;       // user and system time of this process, or of the child
    long peakKiB = 0; // the child's peak resident memory
};

enum class Run {
    Timed, // started with posix_spawn, the quickest way
    Quiet, // the same, with its output to /dev/null
    // Started with fork: posix_spawn shares this process's memory until the
    // child's exec, and the kernel then takes this process's peak resident
    // memory as the child's own. A forked child starts with a copy of this
    // process's private pages only, far fewer than the program's own.
    OwnPeakMemory,
};

// Runs a program to its end; its times, or nothing when it failed.
std::optional<Timing> RunProgram(std::vector<std::string> args, Run how = Run::Timed) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (how == Run::OwnPeakMemory) {
        pid = ::fork();
        if (pid == 0) {
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (pid < 0)
            return std::nullopt;
    } else {
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        if (how == Run::Quiet)
            ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        const int spawned = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0)
            return std::nullopt;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid)
        return std::nullopt;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    const double cpu = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    return Timing{wall, cpu, usage.ru_maxrss};
}

// W: dd's copy of the same bytes written
// past the page cache, straight to the disk (or, without `direct`, through it).
std::optional<Timing> Dd(const std::string& src, const std::string& dst, bool direct) {
    std::vector<std::string> args{"dd",    "if=" + src,  "of=" + dst,
                                  "bs=1M", "conv=fsync", "status=none"};
    if (direct)
        args.push_back("oflag=direct");
    return RunProgram(args);
}

void MakeRandomFile(const std::string& path, std::int64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        Fail("cannot create " + path);
    std::mt19937_64 gen(12345);
    std::vector<std::uint64_t> chunk(MiB / 8);
    for (std::int64_t done = 0; done < size;) {
        for (auto& w : chunk)
            w = gen();
        const std::int64_t n = std::min<std::int64_t>(MiB, size - done);
        if (::write(fd, chunk.data(), static_cast<size_t>(n)) != n)
            Fail("cannot write " + path);
        done += n;
    }
    ::close(fd);
}

// True when `out` holds the transform of `in` with `key`, byte for byte.
bool IsTransformOf(const std::string& in, const std::string& out, std::uint8_t key) {
    QFile a(QString::fromStdString(in)), b(QString::fromStdString(out));
    if (!a.open(QIODevice::ReadOnly) || !b.open(QIODevice::ReadOnly) || a.size() != b.size())
        return false;
    while (!a.atEnd()) {
        const QByteArray x = a.read(MiB), y = b.read(MiB);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (static_cast<std::uint8_t>(y[i]) !=
                TransformByte(static_cast<std::uint8_t>(x[i]), key))
                return false;
        }
    }
    return true;
}

double CpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

Timing Time(auto&& work) {
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    work();
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {wall, CpuSeconds() - cpu0};
}

double Seconds(auto&& work) {
    return Time(work).wall;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak resident memory, in KiB, of a child that protects `src` as `dst`.
long PeakKiB(std::vector<std::string> args, const std::string& dst) {
    ::unlink(dst.c_str());
    const std::optional<Timing> run = RunProgram(std::move(args), Run::OwnPeakMemory);
    if (!run)
        Fail("the child run failed");
    return run->peakKiB;
}

std::string TempDir(const std::string& base) {
    std::string templ = base + "/vortane-bench-XXXXXX";
    if (!::mkdtemp(templ.data()))
        Fail("cannot make a folder in " + base);
    return templ;
}

int RunTransform(const char* src, const char* dst, const char* key) {
    try {
        ProtectedCopy(src, dst, static_cast<std::uint8_t>(std::atoi(key)));
    } catch (const platform::Exception& e) {
        Fail(e.message().toStdString());
    }
    return 0;
}

int RunBig(const std::string& base) {
    const std::string dir = TempDir(base);
    const std::string src = dir + "/sparse.bin", dst = dir + "/out.bin";
    const std::int64_t size = 5 * 1024 * MiB + 3;
    const std::int64_t marks[] = {0, size / 2, size - 1};
    const int fd = ::open(src.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, size) != 0)
        Fail("cannot make the sparse file");
    for (std::int64_t at : marks) {
        const char mark = 'V';
        if (::pwrite(fd, &mark, 1, at) != 1)
            Fail("cannot mark the sparse file");
    }
    ::close(fd);

    const double t = Seconds([&] { ProtectedCopy(src, dst, Key); });
    struct stat st {};
    ::stat(dst.c_str(), &st);
    bool ok = st.st_size == size;
    const int out = ::open(dst.c_str(), O_RDONLY);
    for (std::int64_t at :
         {std::int64_t(0), std::int64_t(1), size / 2, size / 2 + 1, size - 2, size - 1}) {
        std::uint8_t b = 0;
        const bool marked = std::find(std::begin(marks), std::end(marks), at) != std::end(marks);
        const std::uint8_t want = TransformByte(marked ? 'V' : 0, Key);
        ok = ok && ::pread(out, &b, 1, at) == 1 && b == want;
    }
    ::close(out);
    std::printf(
        "5 GiB sparse source: destination %lld bytes (source %lld), %.1f s, bytes at start, "
        "middle and end %s\n",
        static_cast<long long>(st.st_size), static_cast<long long>(size), t,
        ok ? "transformed correctly" : "WRONG");
    ::unlink(src.c_str());
    ::unlink(dst.c_str());
    ::rmdir(dir.c_str());
    return ok ? 0 : 1;
}

// The folder of this benchmark's own file.
std::string OwnFolder() {
    char path[4096];
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return ".";
    const std::string file(path, static_cast<std::size_t>(n));
    return file.substr(0, file.rfind('/'));
}

// Start-up of terminal work: the program's --version against a program that
// links only Qt Core, `runs` pairs, the order turning from pair to pair. Each
// pair's difference (own minus Qt Core's) takes out what the machine was
// doing at that moment; the mean of the differences comes with its 95 %
// interval (1.96 standard errors), for the wall time and for the processor
// time (user and system) the kernel counted for each child.
void ReportStartUp(const std::string& program, const std::string& qtCoreOnly, int runs) {
    std::vector<double> own[2], plain[2], difference[2];
    for (int i = 0; i < runs; ++i) {
        std::optional<Timing> p, q;
        if (i % 2) {
            q = RunProgram({qtCoreOnly}, Run::Quiet);
            p = RunProgram({program, "--version"}, Run::Quiet);
        } else {
            p = RunProgram({program, "--version"}, Run::Quiet);
            q = RunProgram({qtCoreOnly}, Run::Quiet);
        }
        if (!p || !q)
            Fail("a start-up run failed");
        const double ownTimes[2] = {p->wall, p->cpu}, plainTimes[2] = {q->wall, q->cpu};
        for (int k = 0; k < 2; ++k) {
            own[k].push_back(ownTimes[k]);
            plain[k].push_back(plainTimes[k]);
            difference[k].push_back(ownTimes[k] - plainTimes[k]);
        }
    }
    std::printf("start-up (%d interleaved pairs): %s --version against a program that links only "
                "Qt Core\n",
                runs, program.c_str());
    const char* what[2] = {"wall", "processor"};
    for (int k = 0; k < 2; ++k) {
        double mean = 0, square = 0;
        for (double d : difference[k])
            mean += d / runs;
        for (double d : difference[k])
            square += (d - mean) * (d - mean);
        const double halfWidth = runs > 1 ? 1.96 * std::sqrt(square / (runs - 1) / runs) : 0;
        double ownMean = 0, plainMean = 0;
        for (int i = 0; i < runs; ++i) {
            ownMean += own[k][i] / runs;
            plainMean += plain[k][i] / runs;
        }
        std::printf("  %-9s medians %.3f and %.3f ms, means %.3f and %.3f ms, mean difference "
                    "%+.3f ms (95 %% interval %+.3f to %+.3f ms, %+.1f%% to %+.1f%%)\n",
                    what[k], 1000 * Median(own[k]), 1000 * Median(plain[k]), 1000 * ownMean,
                    1000 * plainMean, 1000 * mean, 1000 * (mean - halfWidth),
                    1000 * (mean + halfWidth), 100 * (mean - halfWidth) / plainMean,
                    100 * (mean + halfWidth) / plainMean);
    }
}

} // namespace

int main(int argc, char** argv) {
    std::int64_t size = 1024 * MiB;
    int rounds = 15;
    // In memory by default (tmpfs): the copy then costs what the page cache
    // costs and nothing else, which is where the transform would show most.
    // --dir names a folder on a disk instead.
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string own = OwnFolder();
    std::string program = own + "/../app/vortane";
    std::int64_t peerChunk = MiB;
    bool big = false;
    bool baseSet = false;
    if (argc == 5 && std::string(argv[1]) == "--transform")
        return RunTransform(argv[2], argv[3], argv[4]);
    if (argc >= 2 && std::string(argv[1]) == "--start-up") {
        // Start-up alone: what the program costs before it does anything.
        const int pairs = argc >= 3 ? std::max(2, std::atoi(argv[2])) : 2000;
        if (argc >= 5 && std::string(argv[3]) == "--program")
            program = argv[4];
        ReportStartUp(program, own + "/vortane-qtcore-start", pairs);
        return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "--user-copy") {
        UserCopy(argv[2], argv[3], Key, ParseSize(argv[4]));
        return 0;
    }
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--size" && i + 1 < argc)
            size = ParseSize(argv[++i]);
        else if (arg == "--rounds" && i + 1 < argc)
            rounds = std::max(5, std::atoi(argv[++i]));
        else if (arg == "--dir" && i + 1 < argc) {
            base = argv[++i];
            baseSet = true;
        } else if (arg == "--peer-chunk" && i + 1 < argc)
            peerChunk = std::max<std::int64_t>(1, ParseSize(argv[++i]));
        else if (arg == "--program" && i + 1 < argc)
            program = argv[++i];
        else if (arg == "--big")
            big = true;
        else
            Fail(
                "usage: vortane-bench [--size BYTES] [--rounds N] [--dir DIR] [--peer-chunk BYTES] "
                "[--program VORTANE] | --start-up [PAIRS] [--program VORTANE] | --transform SRC "
                "DST KEY | "
                "--big [--dir DIR]");
    }
    if (big) // 5 GiB is for a disk, not for memory
        return RunBig(baseSet ? base : "/tmp");
    if (::access(program.c_str(), X_OK) != 0)
        Fail("no program at " + program + " (--program names it)");

    const std::string dir = TempDir(base);
    const std::string src = dir + "/source.bin", out = dir + "/out.bin";
    MakeRandomFile(src, size);
    // Whether this file system takes writes past the page cache at all.
    const bool direct = Dd(src, out, true).has_value();
    UserCopy(src, out, Key, peerChunk); // warm the page cache
    std::printf("file: %lld bytes (%.1f MiB) in %s, %d rounds of K A B C (order turning), then "
                "W%s; chunks: K and A %lld KiB, B %lld KiB; program %s\n",
                static_cast<long long>(size), double(size) / MiB, dir.c_str(), rounds,
                direct ? " 5 times" : ": no direct writes here",
                static_cast<long long>(ChunkSize / 1024), static_cast<long long>(peerChunk / 1024),
                program.c_str());

    // Each copy starts alike: right after the copy before it was deleted,
    // with no dirty pages of it still waiting for the disk.
    auto fresh = [&] {
        ::unlink(out.c_str());
        ::sync();
    };
    // Every copy runs in a process of its own, as it would for a user.
    auto child = [](std::vector<std::string> args) {
        const std::optional<Timing> t = RunProgram(std::move(args));
        if (!t)
            Fail("a copy failed");
        return *t;
    };
    const std::string key = std::to_string(Key);
    const std::vector<std::vector<std::string>> copies{
        {program, "--key", key, src, out},
        {argv[0], "--transform", src, out, key},
        {argv[0], "--user-copy", src, out, std::to_string(peerChunk)},
        {"sh", "-c", "cat -- \"$1\" >\"$2\" && sync -- \"$2\"", "sh", src, out},
    };
    const char* names = "KABC";
    std::vector<double> wall[4], cpu[4], ratioKC, ratioKB, ratioAB, w;
    for (int r = 0; r <= rounds; ++r) {
        // The order turns from round to round: a copy right after another
        // copy was deleted can run slower, whichever it is.
        Timing t[4]{};
        for (int i = 0; i < 4; ++i) {
            const int which = (r + i) % 4;
            fresh();
            t[which] = child(copies[which]);
        }
        if (r == 0)
            continue; // warming up: the first output pages are the costliest
        for (int i = 0; i < 4; ++i) {
            wall[i].push_back(t[i].wall);
            cpu[i].push_back(t[i].cpu);
        }
        ratioKC.push_back(t[0].wall / t[3].wall);
        ratioKB.push_back(t[0].wall / t[2].wall);
        ratioAB.push_back(t[1].wall / t[2].wall);
        std::printf("round %d: K %.3f s  A %.3f s  B %.3f s  C %.3f s  K/C %.3f  K/B %.3f\n", r,
                    t[0].wall, t[1].wall, t[2].wall, t[3].wall, ratioKC.back(), ratioKB.back());
    }
    bool correct = true;
    for (int i = 0; i < 2; ++i) { // K and A
        fresh();
        child(copies[i]);
        correct = IsTransformOf(src, out, Key) && correct;
    }
    // The disk's own pace, past the page cache: apart, as its copies leave
    // no memory to give back.
    for (int r = 0; direct && r < 5; ++r) {
        fresh();
        const std::optional<Timing> t = Dd(src, out, true);
        if (!t)
            Fail("dd failed");
        w.push_back(t->wall);
    }
    // The transform alone, over one chunk in the processor's cache as in the
    // copy: what A adds to a copy, free of the system's noise.
    std::vector<std::uint8_t> chunk(ChunkSize);
    const double transformOnly = Seconds([&] {
        for (std::int64_t done = 0; done < size; done += ChunkSize) {
            TransformBlock(chunk.data(), chunk.size(), static_cast<std::uint8_t>(done));
            asm volatile("" : : "r"(chunk.data()) : "memory"); // the result counts
        }
    });
    auto line = [&](const char* what, double m) {
        std::printf("median %s: %.3f s, %.0f MiB/s\n", what, m, double(size) / MiB / m);
    };
    line("K (vortane --key)", Median(wall[0]));
    line("A (the protect routine alone)", Median(wall[1]));
    line("B (the user's XOR copy)", Median(wall[2]));
    line("C (cat, then sync)", Median(wall[3]));
    if (direct)
        line("W (dd oflag=direct, 5 runs, the disk's own pace)", Median(w));
    std::printf("median ratio K/C: %.3f, K/B: %.3f, A/B: %.3f\n", Median(ratioKC), Median(ratioKB),
                Median(ratioAB));
    std::printf("median CPU time (user+system):");
    for (int i = 0; i < 4; ++i)
        std::printf(" %c %.3f s%s", names[i], Median(cpu[i]), i < 3 ? "," : "\n");
    std::printf("the transform alone over the same bytes: %.3f s (%.1f%% of median B)\n",
                transformOnly, 100 * transformOnly / Median(wall[2]));
    std::printf("output of K and A is the exact transform of the input: %s\n",
                correct ? "yes" : "NO");
    ::unlink(out.c_str());
    ReportStartUp(program, own + "/vortane-qtcore-start", 4 * rounds);

    // Peak memory does not grow with the file: the file is never held whole.
    const std::string small = dir + "/small.bin", large = dir + "/large.bin";
    MakeRandomFile(small, 64 * MiB);
    ::rename(src.c_str(), large.c_str());
    if (size != 1024 * MiB)
        MakeRandomFile(large, 1024 * MiB);
    auto peaks = [&](const char* what, auto args) {
        const long peakSmall = PeakKiB(args(small), out);
        const long peakLarge = PeakKiB(args(large), out);
        std::printf("peak resident memory of %s: 64 MiB run %ld KiB, 1 GiB run %ld KiB, "
                    "difference %ld KiB (%s 1 MiB)\n",
                    what, peakSmall, peakLarge, peakLarge - peakSmall,
                    std::labs(peakLarge - peakSmall) < 1024 ? "under" : "NOT under");
        return std::labs(peakLarge - peakSmall) < 1024;
    };
    bool flat = peaks("A alone", [&](const std::string& in) {
        return std::vector<std::string>{argv[0], "--transform", in, out, "173"};
    });
    flat = peaks("vortane --key",
                 [&](const std::string& in) {
                     return std::vector<std::string>{program, "--key", "173", in, out};
                 }) &&
           flat;
    for (const std::string& f : {small, large, out})
        ::unlink(f.c_str());
    ::rmdir(dir.c_str());
    return correct && flat ? 0 : 1;
}
