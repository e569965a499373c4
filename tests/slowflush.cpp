// Loaded into the real program by the Restore window's display test
// (LD_PRELOAD): each flush of a file's data to the disk takes three seconds
// longer, as on a slow USB stick. However fast the machine copies, the test's
// Cancel then comes while the copy is still under way (being written or being
// flushed), and the copy stays bounded by its source.

#include <cerrno>
#include <ctime>
#include <dlfcn.h>
#include <sys/stat.h>

extern "C" int fsync(int fd) {
    using Fsync = int (*)(int);
    static const auto real = reinterpret_cast<Fsync>(dlsym(RTLD_NEXT, "fsync"));
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        timespec left{3, 0};
        while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
        }
    }
    return real(fd);
}
