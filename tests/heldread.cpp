// Loaded into the real program by the Restore window's display test
// (LD_PRELOAD), as a file on a mount that does not answer: a read of a file
// whose name ends in ".held" waits for as long as the file that
// VORTANE_HOLD names exists. The test removes that file once it has seen
// what the window does meanwhile.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

bool Held(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const ssize_t length = ::readlink(link, target, sizeof target - 1);
    return length > 5 && std::memcmp(target + length - 5, ".held", 5) == 0;
}

} // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
    using Read = ssize_t (*)(int, void*, size_t);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "read"));
    const char* gate = std::getenv("VORTANE_HOLD");
    if (gate && *gate && Held(fd)) {
        while (::access(gate, F_OK) == 0) {
            timespec pause{0, 20 * 1000 * 1000};
            while (::nanosleep(&pause, &pause) != 0 && errno == EINTR) {
            }
        }
    }
    return real(fd, buf, count);
}
