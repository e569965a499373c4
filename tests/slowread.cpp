// Loaded into the real program by the X11 smoke test (LD_PRELOAD): reading
// the file named by VORTANE_SLOW_FILE goes at VORTANE_SLOW_RATE bytes a
// second, as from a slow USB stick. Each read waits in proportion to the
// bytes it returns, whatever the size of the program's chunks, so a small
// file makes a copy that lasts: the test's Esc and SIGTERM come while it is
// under way, and a copy that Cancel fails to stop still ends, no larger than
// its source. Other files are read as ever. The first slowed read says so on
// standard error, so that the test can tell that the pacing took.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct Pace {
    dev_t dev = 0;
    ino_t ino = 0;
    double rate = 0; // bytes a second; 0: nothing is slowed
    Pace() {
        const char* name = std::getenv("VORTANE_SLOW_FILE");
        const char* rateText = std::getenv("VORTANE_SLOW_RATE");
        struct stat st {};
        if (name && rateText && ::stat(name, &st) == 0) {
            dev = st.st_dev;
            ino = st.st_ino;
            rate = std::strtod(rateText, nullptr);
        }
    }
};

const Pace& pace() {
    static const Pace p;
    return p;
}

// After a read of `bytes` from `fd`: waits as long as they take at the rate.
void slowDown(int fd, ssize_t bytes) {
    const Pace& p = pace();
    struct stat st {};
    if (bytes <= 0 || p.rate <= 0 || ::fstat(fd, &st) != 0 || st.st_dev != p.dev ||
        st.st_ino != p.ino)
        return;
    static bool told = false;
    if (!told) {
        told = true;
        std::fprintf(stderr, "slowread: reading %s at %.0f bytes a second\n",
                     std::getenv("VORTANE_SLOW_FILE"), p.rate);
    }
    const double seconds = double(bytes) / p.rate;
    timespec left{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
    const int saved = errno;
    while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
    errno = saved;
}

template <typename F> F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

extern "C" {

ssize_t read(int fd, void* buf, size_t count) {
    static const auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    const ssize_t n = real(fd, buf, count);
    slowDown(fd, n);
    return n;
}

ssize_t __read_chk(int fd, void* buf, size_t count, size_t size) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, size_t)>("__read_chk");
    const ssize_t n = real(fd, buf, count, size);
    slowDown(fd, n);
    return n;
}

ssize_t pread64(int fd, void* buf, size_t count, off64_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64");
    const ssize_t n = real(fd, buf, count, offset);
    slowDown(fd, n);
    return n;
}

#ifndef __USE_FILE_OFFSET64 // else pread is pread64 itself
ssize_t pread(int fd, void* buf, size_t count, off_t offset) {
    static const auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    const ssize_t n = real(fd, buf, count, offset);
    slowDown(fd, n);
    return n;
}
#endif
}
