#include "untypedfile.h"

#include "exceptions.h"

#include <QFile>
#include <QRandomGenerator>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> g_unnamedAllowed{true};
std::atomic<int> g_syncFault{0};

// The hidden files of created files not yet closed, for removal from a
// signal handler: fixed slots, each free (0), being written (1) or in use (2).
constexpr int CleanupSlots = 16;
char g_cleanupPaths[CleanupSlots][PATH_MAX];
std::atomic<int> g_cleanupState[CleanupSlots];

int RegisterUnfinished(const QByteArray& path) {
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < CleanupSlots; ++i) {
        int expected = 0;
        if (g_cleanupState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(g_cleanupPaths[i], path.constData(), size_t(path.size()) + 1);
            g_cleanupState[i].store(2);
            return i;
        }
    }
    return -1;
}

void UnregisterUnfinished(int& slot) {
    if (slot >= 0)
        g_cleanupState[slot].store(0);
    slot = -1;
}

void OnFatalSignal(int sig) {
    RemoveUnfinishedFiles();
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

int RetryOnInterrupt(auto&& call) {
    int r;
    do
        r = call();
    while (r < 0 && errno == EINTR);
    return r;
}

// A new hidden name for a file that is not finished yet.
QByteArray HiddenName() {
    return ".vortane-" + QByteArray::number(QRandomGenerator::system()->generate64(), 36) + ".tmp";
}

// Follows the symlinks that `path` itself names (not those of its folders),
// as opening it would, and returns the path they lead to; the path of a
// name that does not exist yet is returned as it is.
QByteArray FollowLinks(QByteArray path) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0) {
            if (errno == ENOENT)
                return path;
            RaiseOsError(errno);
        }
        if (!S_ISLNK(st.st_mode))
            return path;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n < 0)
            RaiseOsError(errno);
        const QByteArray link(target, n);
        const qsizetype slash = path.lastIndexOf('/');
        if (link.startsWith('/') || slash < 0)
            path = link;
        else
            path = path.left(slash + 1) + link;
    }
    RaiseOsError(ELOOP);
}

} // namespace

UntypedFile::~UntypedFile() {
    discard();
}

void UntypedFile::bind(const QString& name) {
    discard();
    m_name = name;
}

QByteArray UntypedFile::encodedName() const {
    return QFile::encodeName(m_name);
}

void UntypedFile::openExisting() {
    discard();
    const QByteArray name = encodedName();
    struct stat st {};
    // Only a regular file is read. Checking first keeps a socket (which
    // cannot be opened at all) from showing as an obscure error; the check
    // after opening covers a name changed in between.
    if (::stat(name.constData(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EInOutError(5);
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
    const int fd = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        RaiseOsError(errno);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        RaiseOsError(err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError(5);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_size = st.st_size;
    m_mode = st.st_mode;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
}

void UntypedFile::create(const UntypedFile* source) {
    discard();
    const QByteArray path = FollowLinks(encodedName());
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? "/" : path.left(slash);
    const QByteArray finalName = path.mid(slash + 1);

    struct stat st {};
    m_replaces = ::stat(path.constData(), &st) == 0;
    if (!m_replaces && errno != ENOENT)
        RaiseOsError(errno);
    if (m_replaces) {
        if (source && source->isOpen() && st.st_dev == source->m_dev && st.st_ino == source->m_ino)
            throw Exception(QStringLiteral("Source and destination are the same file"));
        if (!S_ISREG(st.st_mode))
            throw EInOutError(5);
        // A file the user may not change is not replaced either.
        if (::faccessat(AT_FDCWD, path.constData(), W_OK, AT_EACCESS) != 0)
            RaiseOsError(errno);
    }
    if (finalName.isEmpty() || finalName == "." || finalName == "..")
        RaiseOsError(EISDIR);

    const int dirFd = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        RaiseOsError(errno);
    m_dirFd = dirFd;
    try {
        // The name is only given at the end: a name the folder cannot take
        // must fail now, not after the copy.
        const long nameMax = ::fpathconf(dirFd, _PC_NAME_MAX);
        if (nameMax > 0 && finalName.size() > nameMax)
            RaiseOsError(ENAMETOOLONG);
        m_finalName = finalName;
        makeNewFile(folder, source ? source->permissions() : 0666);
    } catch (...) {
        discard();
        throw;
    }
}

void UntypedFile::makeNewFile(const QByteArray& folder, mode_t mode) {
    // An unnamed file has no name for anyone to see and vanishes with the
    // process, however it ends. It is named at the end through /proc.
    if (g_unnamedAllowed.load() && ::access("/proc/self/fd", X_OK) == 0) {
        const int fd = ::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            return;
        }
        // File systems without unnamed files (FAT, some network ones) say so
        // in one of these ways; anything else is a real error.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            RaiseOsError(errno);
    }
    // A hidden file with a unique name, removed on every failure.
    char* real = ::realpath(folder.constData(), nullptr);
    const QByteArray absFolder = real ? QByteArray(real) : folder;
    std::free(real);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = HiddenName();
        const int fd = ::openat(m_dirFd, name.constData(),
                                O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0) {
            m_fd = fd;
            m_tempName = name;
            m_cleanupSlot = RegisterUnfinished(absFolder + '/' + name);
            return;
        }
        if (errno != EEXIST)
            RaiseOsError(errno);
    }
    RaiseOsError(EEXIST);
}

void UntypedFile::putInPlace() {
    const int fault = g_syncFault.exchange(0);
    if (fault)
        RaiseOsError(fault);
    if (RetryOnInterrupt([&] { return ::fsync(m_fd); }) != 0)
        RaiseOsError(errno);

    const char* finalName = m_finalName.constData();
    if (m_tempName.isEmpty()) {
        char self[64];
        std::snprintf(self, sizeof self, "/proc/self/fd/%d", m_fd);
        auto linkAs = [&](const char* name) {
            return ::linkat(AT_FDCWD, self, m_dirFd, name, AT_SYMLINK_FOLLOW);
        };
        if (!m_replaces) {
            // Fails if a file took the name meanwhile: that one stays.
            if (linkAs(finalName) != 0)
                RaiseOsError(errno);
        } else {
            // A link cannot replace a file; a rename can, atomically.
            for (int attempt = 0;; ++attempt) {
                m_tempName = HiddenName();
                if (linkAs(m_tempName.constData()) == 0)
                    break;
                if (errno != EEXIST || attempt == 100) {
                    m_tempName.clear();
                    RaiseOsError(errno);
                }
            }
            if (::renameat(m_dirFd, m_tempName.constData(), m_dirFd, finalName) != 0)
                RaiseOsError(errno); // discard() removes the hidden link
            m_tempName.clear();
        }
    } else {
        int r = -1;
        if (!m_replaces) {
            r = ::renameat2(m_dirFd, m_tempName.constData(), m_dirFd, finalName, RENAME_NOREPLACE);
            if (r != 0 && errno != EINVAL && errno != ENOSYS)
                RaiseOsError(errno);
        }
        if (r != 0 && ::renameat(m_dirFd, m_tempName.constData(), m_dirFd, finalName) != 0)
            RaiseOsError(errno);
        m_tempName.clear();
        UnregisterUnfinished(m_cleanupSlot);
    }
    // The new name itself must reach the disk too.
    if (RetryOnInterrupt([&] { return ::fsync(m_dirFd); }) != 0 && errno != EINVAL)
        RaiseOsError(errno);
}

std::int64_t UntypedFile::readBlock(void* buf, std::int64_t count) {
    requireOpen();
    for (;;) {
        const ssize_t n = ::read(m_fd, buf, static_cast<size_t>(count));
        if (n >= 0)
            return n;
        if (errno != EINTR)
            RaiseOsError(errno);
    }
}

std::int64_t UntypedFile::writeBlock(const void* buf, std::int64_t count) {
    requireOpen();
    auto* p = static_cast<const char*>(buf);
    std::int64_t left = count;
    while (left > 0) {
        const ssize_t n = ::write(m_fd, p, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            RaiseOsError(errno);
        }
        if (n == 0)
            throw EInOutError(101);
        p += n;
        left -= n;
    }
    return count;
}

void UntypedFile::close() {
    requireOpen();
    if (m_dirFd >= 0) {
        try {
            putInPlace();
        } catch (...) {
            discard();
            throw;
        }
        // The data is on the disk and named: what close() could still report
        // can no longer change the file.
        discard();
        return;
    }
    const int fd = m_fd;
    m_fd = -1; // released even when close() reports an error
    if (::close(fd) != 0 && errno != EINTR)
        RaiseOsError(errno);
}

void UntypedFile::requireOpen() const {
    if (m_fd < 0) // a file used while it is not open: a fault of the program
        throw EInOutError(103, QStringLiteral("I/O error 103"));
}

void UntypedFile::closeQuietly() noexcept {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
}

void UntypedFile::discard() noexcept {
    closeQuietly();
    if (m_dirFd >= 0) {
        if (!m_tempName.isEmpty())
            ::unlinkat(m_dirFd, m_tempName.constData(), 0);
        UnregisterUnfinished(m_cleanupSlot);
        ::close(m_dirFd);
        m_dirFd = -1;
    }
    m_tempName.clear();
    m_finalName.clear();
    m_replaces = false;
}

void UntypedFile::setUnnamedFilesAllowed(bool allowed) {
    g_unnamedAllowed.store(allowed);
}

void UntypedFile::failNextSync(int err) {
    g_syncFault.store(err);
}

void RemoveUnfinishedFiles() noexcept {
    for (int i = 0; i < CleanupSlots; ++i) {
        if (g_cleanupState[i].load() == 2)
            ::unlink(g_cleanupPaths[i]);
    }
}

void InstallUnfinishedFileCleanup(bool terminationSignalsToo) {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(sig, &action, nullptr);
    if (terminationSignalsToo) {
        for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
            ::sigaction(sig, &action, nullptr);
    }
    std::atexit([] { RemoveUnfinishedFiles(); });
}

} // namespace platform
