#pragma once

// Small tools of the file routines' own code: a descriptor that closes
// itself, a call retried when a signal interrupts it, a file's identity.

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace platform::fileops {

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f)
        : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept
        : fd(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        reset(other.release());
        return *this;
    }
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
    int release() { return std::exchange(fd, -1); }
    bool valid() const { return fd >= 0; }
};

int RetryOnInterrupt(auto&& call) {
    int r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

inline bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace platform::fileops
