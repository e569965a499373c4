#pragma once

// The system calls that make and commit a new file (open, flush, rename,
// link, mode and extended attributes), as the code under test makes them: this test program defines
// them itself, so that a test sees each real call, in order, and may fail it or act around it,
// without any seam in the code under test. Include it in one file of a test program only.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

struct CommitCall {
    enum Kind { Sync, Rename, Link, Open, SetMode, ListAttributes, SetAttribute } kind;
    int fd = -1;                   // Sync, SetMode, SetAttribute: the descriptor
    int dirFd = -1;                // Rename, Link, Open: the folder of the name
    const char* newName = nullptr; // Rename, Link, Open, ListAttributes, SetAttribute: the name
    unsigned flags = 0;            // Rename: renameat2's flags; Open: openat's
};

// Called before each real call: 0 lets it run, an errno value makes it
// fail with that value instead.
inline std::function<int(const CommitCall&)> g_beforeCommitCall;
// Called after each real call that succeeded.
inline std::function<void(const CommitCall&)> g_afterCommitCall;
// Called after each real call that failed, with its errno value.
inline std::function<void(const CommitCall&, int err)> g_afterFailedCommitCall;

// Sets them for one scope and clears them at its end.
struct CommitCallHooks {
    CommitCallHooks(std::function<int(const CommitCall&)> before,
                    std::function<void(const CommitCall&)> after = {},
                    std::function<void(const CommitCall&, int)> afterFailed = {}) {
        g_beforeCommitCall = std::move(before);
        g_afterCommitCall = std::move(after);
        g_afterFailedCommitCall = std::move(afterFailed);
    }
    ~CommitCallHooks() {
        g_beforeCommitCall = nullptr;
        g_afterCommitCall = nullptr;
        g_afterFailedCommitCall = nullptr;
    }
    CommitCallHooks(const CommitCallHooks&) = delete;
    CommitCallHooks& operator=(const CommitCallHooks&) = delete;
};

namespace commitcalls {
inline auto Make(const CommitCall& call, auto&& real) -> decltype(real()) {
    if (g_beforeCommitCall) {
        if (const int err = g_beforeCommitCall(call)) {
            errno = err;
            return -1;
        }
    }
    const auto r = real();
    const int err = errno;
    if (r >= 0 && g_afterCommitCall)
        g_afterCommitCall(call);
    if (r < 0 && g_afterFailedCommitCall)
        g_afterFailedCommitCall(call, err);
    errno = err;
    return r;
}
} // namespace commitcalls

extern "C" int fsync(int fd) {
    return commitcalls::Make({CommitCall::Sync, fd}, [&] { return ::syscall(SYS_fsync, fd); });
}

extern "C" int renameat2(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
                         unsigned int flags) noexcept {
    return commitcalls::Make({CommitCall::Rename, -1, newDirFd, newName, flags}, [&] {
        return ::syscall(SYS_renameat2, oldDirFd, oldName, newDirFd, newName, flags);
    });
}

extern "C" int renameat(int oldDirFd, const char* oldName, int newDirFd,
                        const char* newName) noexcept {
    return commitcalls::Make({CommitCall::Rename, -1, newDirFd, newName, 0}, [&] {
        return ::syscall(SYS_renameat2, oldDirFd, oldName, newDirFd, newName, 0);
    });
}

extern "C" int linkat(int oldDirFd, const char* oldName, int newDirFd, const char* newName,
                      int flags) noexcept {
    return commitcalls::Make({CommitCall::Link, -1, newDirFd, newName}, [&] {
        return ::syscall(SYS_linkat, oldDirFd, oldName, newDirFd, newName, flags);
    });
}

extern "C" int openat(int dirFd, const char* name, int flags, ...) {
    mode_t mode = 0;
    if (flags & (O_CREAT | __O_TMPFILE)) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return static_cast<int>(
        commitcalls::Make({CommitCall::Open, -1, dirFd, name, unsigned(flags)},
                          [&] { return ::syscall(SYS_openat, dirFd, name, flags, mode); }));
}

extern "C" int fchmod(int fd, mode_t mode) noexcept {
    return static_cast<int>(commitcalls::Make({CommitCall::SetMode, fd},
                                              [&] { return ::syscall(SYS_fchmod, fd, mode); }));
}

extern "C" ssize_t listxattr(const char* path, char* list, size_t size) noexcept {
    return commitcalls::Make({CommitCall::ListAttributes, -1, -1, path},
                             [&] { return ::syscall(SYS_listxattr, path, list, size); });
}

extern "C" int fsetxattr(int fd, const char* name, const void* value, size_t size,
                         int flags) noexcept {
    return static_cast<int>(commitcalls::Make({CommitCall::SetAttribute, fd, -1, name}, [&] {
        return ::syscall(SYS_fsetxattr, fd, name, value, size, flags);
    }));
}
