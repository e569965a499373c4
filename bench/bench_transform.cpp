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
//         A  the program's own path, the protect routine the window and the
//            command line use: open and check, copy in chunks through the
//            transform while counting the progress, flush the copy to the
//            disk, put it in place;
//         B  the copy a user would write instead: 1 MiB read() and write()
//            calls (--peer-chunk changes that), the same XOR, fsync at the
//            end;
//         D  dd bs=1M conv=fsync, the copy alone (a process of its own);
//         W  dd bs=1M oflag=direct conv=fsync, the same with the page cache
//            left out: what the disk itself takes (5 runs after the rounds;
//            not where the file system refuses direct writes).
//       Prints the median of each, the medians of the ratios A/B and A/D,
//       the CPU time, and the transform alone; checks that A wrote the exact
//       transform of the input; then reports the peak resident memory of a
//       child that runs A alone over 64 MiB and over 1 GiB, and of the real
//       program (VORTANE --key) over the same files when --program names it.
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

// Runs a program to its end; its times, or nothing when it failed.
std::optional<Timing> RunProgram(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return std::nullopt;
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

// D: dd's copy of the same bytes, flushed at the end; W: the same written
// past the page cache, straight to the disk.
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
    const std::optional<Timing> run = RunProgram(std::move(args));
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

} // namespace

int main(int argc, char** argv) {
    std::int64_t size = 1024 * MiB;
    int rounds = 15;
    // In memory by default (tmpfs): the copy then costs what the page cache
    // costs and nothing else, which is where the transform would show most.
    // --dir names a folder on a disk instead.
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string program;
    std::int64_t peerChunk = MiB;
    bool big = false;
    bool baseSet = false;
    if (argc == 5 && std::string(argv[1]) == "--transform")
        return RunTransform(argv[2], argv[3], argv[4]);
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
                "[--program VORTANE] | --transform SRC DST KEY | --big [--dir DIR]");
    }
    if (big) // 5 GiB is for a disk, not for memory
        return RunBig(baseSet ? base : "/tmp");

    const std::string dir = TempDir(base);
    const std::string src = dir + "/source.bin", out = dir + "/out.bin";
    MakeRandomFile(src, size);
    // Whether this file system takes writes past the page cache at all.
    const bool direct = Dd(src, out, true).has_value();
    UserCopy(src, out, Key, peerChunk); // warm the page cache
    std::printf("file: %lld bytes (%.1f MiB) in %s, %d rounds of A B D (order turning), then W%s; "
                "chunks: A %lld "
                "KiB, B %lld KiB\n",
                static_cast<long long>(size), double(size) / MiB, dir.c_str(), rounds,
                direct ? " 5 times" : ": no direct writes here",
                static_cast<long long>(ChunkSize / 1024), static_cast<long long>(peerChunk / 1024));

    std::vector<double> a, b, d, w, ratioB, ratioD, cpuA, cpuB, cpuD;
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
    auto dd = [&](bool directly) {
        const std::optional<Timing> t = Dd(src, out, directly);
        if (!t)
            Fail("dd failed");
        return *t;
    };
    for (int r = 0; r <= rounds; ++r) {
        // The order turns from round to round: here a copy right after the
        // program's own copy was deleted runs slower, whichever it is.
        Timing ta{}, tb{}, td{};
        for (int i = 0; i < 3; ++i) {
            fresh();
            switch ((r + i) % 3) {
            case 0:
                ta = child({argv[0], "--transform", src, out, std::to_string(Key)});
                break;
            case 1:
                tb = child({argv[0], "--user-copy", src, out, std::to_string(peerChunk)});
                break;
            default:
                td = dd(false);
            }
        }
        if (r == 0)
            continue; // warming up: the first output pages are the costliest
        a.push_back(ta.wall);
        b.push_back(tb.wall);
        d.push_back(td.wall);
        ratioB.push_back(ta.wall / tb.wall);
        ratioD.push_back(ta.wall / td.wall);
        cpuA.push_back(ta.cpu);
        cpuB.push_back(tb.cpu);
        cpuD.push_back(td.cpu);
        std::printf("round %d: A %.3f s  B %.3f s  D %.3f s  A/B %.3f  A/D %.3f\n", r, ta.wall,
                    tb.wall, td.wall, ratioB.back(), ratioD.back());
    }
    fresh();
    child({argv[0], "--transform", src, out, std::to_string(Key)});
    const bool correct = IsTransformOf(src, out, Key);
    // The disk's own pace, past the page cache: apart, as its copies leave
    // no memory to give back.
    for (int r = 0; direct && r < 5; ++r) {
        fresh();
        w.push_back(dd(true).wall);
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
    const double mA = Median(a), mB = Median(b), mD = Median(d);
    auto line = [&](const char* what, double m) {
        std::printf("median %s: %.3f s, %.0f MiB/s\n", what, m, double(size) / MiB / m);
    };
    line("A (protect)", mA);
    line("B (the user's XOR copy)", mB);
    line("D (dd bs=1M conv=fsync)", mD);
    if (direct)
        line("W (dd oflag=direct, 5 runs, the disk's own pace)", Median(w));
    std::printf("median ratio A/B: %.3f, A/D: %.3f\n", Median(ratioB), Median(ratioD));
    std::printf("fastest A / fastest B: %.3f\n",
                *std::min_element(a.begin(), a.end()) / *std::min_element(b.begin(), b.end()));
    std::printf("median CPU time (user+system): A %.3f s, B %.3f s, D %.3f s\n", Median(cpuA),
                Median(cpuB), Median(cpuD));
    std::printf("the transform alone over the same bytes: %.3f s (%.1f%% of median B)\n",
                transformOnly, 100 * transformOnly / mB);
    std::printf("output of A is the exact transform of the input: %s\n", correct ? "yes" : "NO");
    ::unlink(out.c_str());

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
    if (!program.empty()) {
        flat = peaks(program.c_str(),
                     [&](const std::string& in) {
                         return std::vector<std::string>{program, "--key", "173", in, out};
                     }) &&
               flat;
    }
    for (const std::string& f : {small, large, out})
        ::unlink(f.c_str());
    ::rmdir(dir.c_str());
    return correct && flat ? 0 : 1;
}
