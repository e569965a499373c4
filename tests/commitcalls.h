#pragma once

// The system calls that commit a new file (flush, rename, link), as the
// code under test makes them: this test program defines them itself, so
// that a test sees each real call, in order, and may fail it or act around
// it, without any seam in the code under test. Include it in one file of a
// test program only.

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <sys/syscall.h>
#include <unistd.h>

struct CommitCall {
    enum Kind { Sync, Rename, Link } kind;
    int fd = -1;                   // Sync: the descriptor flushed
    int dirFd = -1;                // Rename, Link: the folder of the new name
    const char* newName = nullptr; // Rename, Link: the new name
    unsigned flags = 0;            // Rename: renameat2's flags
};

// Called before each real call: 0 lets it run, an errno value makes it
// fail with that value instead.
inline std::function<int(const CommitCall&)> g_beforeCommitCall;
// Called after each real call that succeeded.
inline std::function<void(const CommitCall&)> g_afterCommitCall;

// Sets both for one scope and clears them at its end.
struct CommitCallHooks {
    CommitCallHooks(std::function<int(const CommitCall&)> before,
                    std::function<void(const CommitCall&)> after = {}) {
        g_beforeCommitCall = std::move(before);
        g_afterCommitCall = std::move(after);
    }
    ~CommitCallHooks() {
        g_beforeCommitCall = nullptr;
        g_afterCommitCall = nullptr;
    }
    CommitCallHooks(const CommitCallHooks&) = delete;
    CommitCallHooks& operator=(const CommitCallHooks&) = delete;
};

namespace commitcalls {
inline int Make(const CommitCall& call, auto&& real) {
    if (g_beforeCommitCall) {
        if (const int err = g_beforeCommitCall(call)) {
            errno = err;
            return -1;
        }
    }
    const int r = static_cast<int>(real());
    const int err = errno;
    if (r == 0 && g_afterCommitCall)
        g_afterCommitCall(call);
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
