#include "untypedfile.h"

#include "exceptions.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform {

namespace {

std::atomic<bool> g_unnamedAllowed{true};

// The hidden files of created files not yet closed, for removal from a
// signal handler: fixed slots, each free (0), being written (1) or in use
// (2), holding the folder (an open descriptor) and the name in it.
constexpr int CleanupSlots = 16;
struct CleanupSlot {
    int dirFd;
    char name[NAME_MAX + 1];
};
CleanupSlot g_cleanup[CleanupSlots];
std::atomic<int> g_cleanupState[CleanupSlots];

int RegisterUnfinished(int dirFd, const QByteArray& name) {
    if (name.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < CleanupSlots; ++i) {
        int expected = 0;
        if (g_cleanupState[i].compare_exchange_strong(expected, 1)) {
            g_cleanup[i].dirFd = dirFd;
            std::memcpy(g_cleanup[i].name, name.constData(), size_t(name.size()) + 1);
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

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    Fd() = default;
    explicit Fd(int f)
        : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    void reset(int f = -1) {
        if (fd >= 0)
            ::close(fd);
        fd = f;
    }
    int release() { return std::exchange(fd, -1); }
};

// The hidden names of new files: ".vortane-" and up to 13 characters of
// [0-9a-z], then ".tmp".
constexpr char HiddenPrefix[] = ".vortane-";
constexpr char HiddenSuffix[] = ".tmp";

QByteArray HiddenName() {
    return HiddenPrefix + QByteArray::number(QRandomGenerator::system()->generate64(), 36) +
           HiddenSuffix;
}

bool IsHiddenName(const char* name) {
    const size_t n = std::strlen(name);
    const size_t prefix = sizeof HiddenPrefix - 1, suffix = sizeof HiddenSuffix - 1;
    if (n <= prefix + suffix || n > prefix + suffix + 13)
        return false;
    if (std::strncmp(name, HiddenPrefix, prefix) != 0 ||
        std::strcmp(name + n - suffix, HiddenSuffix) != 0)
        return false;
    for (size_t i = prefix; i < n - suffix; ++i) {
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'a' && name[i] <= 'z')))
            return false;
    }
    return true;
}

// Splits a path into its folder ("." for a bare name) and its last part.
void SplitPath(const QByteArray& path, QByteArray& folder, QByteArray& name) {
    const qsizetype slash = path.lastIndexOf('/');
    folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    name = path.mid(slash + 1);
}

// The system's attributes of a file (append-only, immutable) that the
// file system reports; 0 where it reports none.
std::uint64_t Attributes(int dirFd, const char* name) {
    struct statx sx {};
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &sx) != 0)
        return 0;
    return sx.stx_attributes & sx.stx_attributes_mask &
           std::uint64_t(STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE);
}

bool HasCapability(int cap) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return ::geteuid() == 0;
    return (data[cap / 32].effective >> (cap % 32)) & 1u;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the hidden files that killed runs left in a folder: ours (owned by
// this user, one link, our pattern) and unlocked, since every live run holds
// a lock on its new file for as long as it writes it.
void RemoveLeftovers(int dirFd) {
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listFd < 0)
        return;
    DIR* dir = ::fdopendir(listFd);
    if (!dir) {
        ::close(listFd);
        return;
    }
    while (const dirent* entry = ::readdir(dir)) {
        if (!IsHiddenName(entry->d_name))
            continue;
        const Fd f(::openat(dirFd, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        struct stat now {};
        if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0)
            continue; // a live run writes it
        if (::fstatat(dirFd, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now))
            ::unlinkat(dirFd, entry->d_name, 0);
    }
    ::closedir(dir);
}

// The extended attributes that belong to a file's content's place rather
// than to its content: user attributes, the ACL and the SELinux label.
// Capabilities and integrity hashes are left behind with the old content.
bool KeptAttribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 ||
           std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "security.selinux") == 0;
}

void CopyAttributes(int fromFd, int toFd) {
    char from[64];
    std::snprintf(from, sizeof from, "/proc/self/fd/%d", fromFd);
    QByteArray names(4096, Qt::Uninitialized);
    ssize_t size = ::listxattr(from, names.data(), size_t(names.size()));
    if (size < 0 && errno == ERANGE) {
        size = ::listxattr(from, nullptr, 0);
        if (size <= 0)
            return;
        names.resize(size);
        size = ::listxattr(from, names.data(), size_t(names.size()));
    }
    if (size <= 0)
        return;
    QByteArray value;
    for (const char* name = names.constData(); name < names.constData() + size;
         name += std::strlen(name) + 1) {
        if (!KeptAttribute(name))
            continue;
        const ssize_t length = ::getxattr(from, name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(length);
        const ssize_t got = ::getxattr(from, name, value.data(), size_t(value.size()));
        if (got >= 0) // what cannot be set here (another file system, say) is left
            ::fsetxattr(toFd, name, value.constData(), size_t(got), 0);
    }
}

// The copy could not take a name that was free when it was prepared.
[[noreturn]] void RaiseNotPlaced(int err) {
    if (err == EEXIST)
        throw EInOutError(err, QStringLiteral("Another program created the destination "
                                              "meanwhile; it was left as it is"));
    RaiseOsError(err);
}

} // namespace

QString FileNameText(const QByteArray& name) {
    const QString text = QFile::decodeName(name);
    if (name.contains('\0') || QFile::encodeName(text) != name)
        throw EInOutError(3);
    return text;
}

UntypedFile::~UntypedFile() {
    discard();
}

void UntypedFile::bind(const QByteArray& name) {
    discard();
    m_name = name;
    m_exactName = !name.contains('\0');
}

void UntypedFile::bind(const QString& name) {
    discard();
    m_name = QFile::encodeName(name);
    m_exactName = !m_name.contains('\0') && QFile::decodeName(m_name) == name;
}

void UntypedFile::requireExactName() const {
    if (!m_exactName)
        throw EInOutError(3);
}

void UntypedFile::openExisting() {
    discard();
    requireExactName();
    const char* name = m_name.constData();
    struct stat st {};
    // Only a regular file is read. Checking first keeps a socket (which
    // cannot be opened at all) from showing as an obscure error; the check
    // after opening covers a name changed in between.
    if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode))
        throw EInOutError(5);
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
    Fd fd(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0)
        RaiseOsError(errno);
    if (::fstat(fd.fd, &st) != 0)
        RaiseOsError(errno);
    if (!S_ISREG(st.st_mode))
        throw EInOutError(5);
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd.release();
    m_opened = st;
}

bool UntypedFile::changedSinceOpened(std::int64_t bytesRead) const {
    requireOpen();
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        RaiseOsError(errno);
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    return bytesRead != m_opened.st_size || st.st_size != m_opened.st_size ||
           !same(st.st_mtim, m_opened.st_mtim) || !same(st.st_ctim, m_opened.st_ctim);
}

void UntypedFile::create(const UntypedFile* source) {
    discard();
    requireExactName();
    try {
        // Where the name leads: the system follows every link, on the way
        // and at the end, and refuses those it would refuse when opening the
        // name. Only then is the place each link leads to read here, to name
        // the file the copy is to replace (a link that leads nowhere yet
        // makes the file where it points); it must be the file the system
        // opened.
        QByteArray folder, name;
        SplitPath(m_name, folder, name);
        Fd dir(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (dir.fd < 0)
            RaiseOsError(errno);
        const Fd whole(::openat(dir.fd, name.constData(), O_PATH | O_CLOEXEC));
        if (whole.fd < 0 && errno != ENOENT)
            RaiseOsError(errno); // EACCES: a link the system refuses to follow
        struct stat st {};
        for (int hops = 0;; ++hops) {
            if (name.isEmpty() || name == "." || name == "..")
                RaiseOsError(EISDIR);
            if (::fstatat(dir.fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    RaiseOsError(errno);
                m_replaces = false;
                break;
            }
            if (!S_ISLNK(st.st_mode)) {
                m_replaces = true;
                break;
            }
            if (hops == 40)
                RaiseOsError(ELOOP);
            char target[PATH_MAX];
            const ssize_t n = ::readlinkat(dir.fd, name.constData(), target, sizeof target);
            if (n < 0)
                RaiseOsError(errno);
            if (n == sizeof target)
                RaiseOsError(ENAMETOOLONG);
            SplitPath(QByteArray(target, n), folder, name);
            dir.reset(::openat(dir.fd, folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
            if (dir.fd < 0)
                RaiseOsError(errno);
        }
        // What the system opened by the name is what is replaced; anything
        // else means the links changed meanwhile.
        struct stat opened {};
        if ((whole.fd >= 0) != m_replaces ||
            (whole.fd >= 0 && (::fstat(whole.fd, &opened) != 0 || !SameFile(opened, st))))
            RaiseOsError(EAGAIN);

        m_dirFd = ::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (m_dirFd < 0)
            RaiseOsError(errno);
        struct stat dirSt {};
        if (::fstat(m_dirFd, &dirSt) != 0)
            RaiseOsError(errno);
        const char* finalName = name.constData();
        mode_t mode = source ? source->permissions() : 0666;
        if (m_replaces) {
            if (source && source->isOpen() && SameFile(st, source->m_opened))
                throw Exception(QStringLiteral("Source and destination are the same file"));
            if (!S_ISREG(st.st_mode))
                throw EInOutError(5);
            // A file the user may not change is not replaced either; nor one
            // the system would not let a rename remove.
            if (::faccessat(m_dirFd, finalName, W_OK, AT_EACCESS) != 0)
                RaiseOsError(errno);
            if (Attributes(m_dirFd, finalName) != 0)
                RaiseOsError(EPERM);
            if ((dirSt.st_mode & S_ISVTX) && st.st_uid != ::geteuid() &&
                dirSt.st_uid != ::geteuid() && !HasCapability(CAP_FOWNER))
                RaiseOsError(EPERM);
            m_oldFd = ::openat(m_dirFd, finalName, O_PATH | O_NOFOLLOW | O_CLOEXEC);
            if (m_oldFd < 0)
                RaiseOsError(errno);
            mode &= st.st_mode & 0777;
        }
        // The folder must take a new file, and (when one is replaced) let a
        // name in it be replaced.
        if (::faccessat(m_dirFd, ".", W_OK | X_OK, AT_EACCESS) != 0)
            RaiseOsError(errno);
        const std::uint64_t folderAttributes = Attributes(m_dirFd, ".");
        if ((folderAttributes & STATX_ATTR_IMMUTABLE) || (m_replaces && folderAttributes != 0))
            RaiseOsError(EPERM);
        // The name is only given at the end: a name the folder cannot take
        // must fail now, not after the copy.
        const long nameMax = ::fpathconf(m_dirFd, _PC_NAME_MAX);
        if (nameMax > 0 && name.size() > nameMax)
            RaiseOsError(ENAMETOOLONG);
        m_finalName = name;
        RemoveLeftovers(m_dirFd);
        makeNewFile(mode);
    } catch (...) {
        discard();
        throw;
    }
}

void UntypedFile::makeNewFile(mode_t mode) {
    // An unnamed file has no name for anyone to see and vanishes with the
    // process, however it ends. It is named at the end through /proc.
    if (g_unnamedAllowed.load() && ::access("/proc/self/fd", X_OK) == 0) {
        Fd fd(::openat(m_dirFd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
        if (fd.fd >= 0) {
            // The lock keeps a later run from taking the hidden name this
            // file may get for a moment (see putInPlace) for a killed run's.
            ::flock(fd.fd, LOCK_EX);
            struct stat st {};
            if (::fstat(fd.fd, &st) != 0)
                RaiseOsError(errno);
            m_newMode = m_replaces ? mode : st.st_mode & 0777;
            m_fd = fd.release();
            return;
        }
        // File systems without unnamed files (FAT, FUSE, some network ones)
        // say so in one of these ways; anything else is a real error.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            RaiseOsError(errno);
    }
    // A hidden file with a unique name, made when the copy starts: a run
    // ended before leaves nothing.
    m_newMode = mode;
    m_pendingNamed = true;
}

void UntypedFile::makeNamedFile() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = HiddenName();
        // Owner read and write until the end, so that a later run can open
        // (and remove) it should this one be killed.
        Fd fd(::openat(m_dirFd, name.constData(),
                       O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, m_newMode | 0600));
        if (fd.fd < 0) {
            if (errno == EEXIST)
                continue;
            RaiseOsError(errno);
        }
        m_tempName = name;
        m_cleanupSlot = RegisterUnfinished(m_dirFd, name);
        // Locked for as long as it is written. A later run that cleans up
        // may have taken it for a leftover before the lock: then it is gone,
        // and another one is made.
        ::flock(fd.fd, LOCK_EX);
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd.fd, &mine) != 0)
            RaiseOsError(errno);
        if (::fstatat(m_dirFd, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(mine, named)) {
            UnregisterUnfinished(m_cleanupSlot);
            m_tempName.clear();
            continue;
        }
        // What the umask (or the folder's default ACL) leaves of the mode.
        if (!m_replaces)
            m_newMode = mine.st_mode & 0777 & (m_newMode | 0177);
        m_fd = fd.release();
        m_pendingNamed = false;
        return;
    }
    RaiseOsError(EEXIST);
}

// The owner and group, the ACL and the extended attributes of the file that
// is replaced.
void UntypedFile::keepWhatBelongsToTheReplacedFile() {
    struct stat old {};
    struct stat mine {};
    if (::fstat(m_oldFd, &old) != 0 || ::fstat(m_fd, &mine) != 0)
        RaiseOsError(errno);
    if (old.st_uid != mine.st_uid || old.st_gid != mine.st_gid) {
        // The owner only where the user may give a file away; the group
        // where the user belongs to it.
        if (::fchown(m_fd, old.st_uid, old.st_gid) != 0 && old.st_gid != mine.st_gid) {
            if (::fchown(m_fd, uid_t(-1), old.st_gid) != 0) {
                // Not a member of that group: the file keeps the user's.
            }
        }
    }
    // The mode is set after this (to m_newMode, which has no permission the
    // old file lacked): the ACL's mask then narrows what the ACL grants too.
    CopyAttributes(m_oldFd, m_fd);
}

void UntypedFile::putInPlace() {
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
                RaiseNotPlaced(errno);
        } else {
            // A link cannot replace a file; a rename can, atomically. The
            // hidden name is on the cleanup list while it exists, and locked
            // (through the file) against a later run's cleanup.
            for (int attempt = 0;; ++attempt) {
                m_tempName = HiddenName();
                if (linkAs(m_tempName.constData()) == 0)
                    break;
                if (errno != EEXIST || attempt == 100) {
                    m_tempName.clear();
                    RaiseOsError(errno);
                }
            }
            m_cleanupSlot = RegisterUnfinished(m_dirFd, m_tempName);
            if (::renameat(m_dirFd, m_tempName.constData(), m_dirFd, finalName) != 0)
                RaiseOsError(errno); // discard() removes the hidden link
            UnregisterUnfinished(m_cleanupSlot);
            m_tempName.clear();
        }
    } else {
        int r = -1;
        if (!m_replaces) {
            // Fails if a file took the name meanwhile: that one stays.
            r = ::renameat2(m_dirFd, m_tempName.constData(), m_dirFd, finalName, RENAME_NOREPLACE);
            if (r != 0 && errno != EINVAL && errno != ENOSYS)
                RaiseNotPlaced(errno);
            if (r != 0) {
                // No atomic way on this file system: a check, then a rename.
                struct stat st {};
                if (::fstatat(m_dirFd, finalName, &st, AT_SYMLINK_NOFOLLOW) == 0)
                    RaiseNotPlaced(EEXIST);
            }
        }
        if (r != 0 && ::renameat(m_dirFd, m_tempName.constData(), m_dirFd, finalName) != 0)
            RaiseOsError(errno);
        UnregisterUnfinished(m_cleanupSlot);
        m_tempName.clear();
    }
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
    if (m_pendingNamed)
        makeNamedFile();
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

void UntypedFile::close(const std::atomic<bool>* stop) {
    requireOpen();
    if (m_dirFd < 0) {
        const int fd = m_fd;
        m_fd = -1; // released even when close() reports an error
        if (::close(fd) != 0 && errno != EINTR)
            RaiseOsError(errno);
        return;
    }
    // The commit point, the one place where the copy takes the name.
    try {
        if (m_pendingNamed)
            makeNamedFile();
        if (m_replaces)
            keepWhatBelongsToTheReplacedFile();
        if (::fchmod(m_fd, m_newMode) != 0)
            RaiseOsError(errno);
        if (RetryOnInterrupt([&] { return ::fsync(m_fd); }) != 0)
            RaiseOsError(errno);
        // The last moment to stop: until here the name keeps what it had.
        if (stop && stop->load())
            throw EAbort();
        putInPlace();
    } catch (...) {
        discard();
        throw;
    }
    // The copy has its name: whatever follows can no longer change that.
    const int dirFd = m_dirFd;
    m_dirFd = -1;
    discard();
    const int synced = RetryOnInterrupt([&] { return ::fsync(dirFd); });
    const int err = errno;
    ::close(dirFd);
    if (synced != 0 && err != EINVAL) {
        const EInOutError e = InOutErrorFromErrno(err);
        throw EInOutError(e.ErrorCode,
                          QStringLiteral("The copy is in place, but its name may not be on the "
                                         "disk yet: %1")
                              .arg(e.message()));
    }
}

void UntypedFile::requireOpen() const {
    if (!isOpen()) // a file used while it is not open: a fault of the program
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
    if (m_oldFd >= 0) {
        ::close(m_oldFd);
        m_oldFd = -1;
    }
    m_tempName.clear();
    m_finalName.clear();
    m_replaces = false;
    m_pendingNamed = false;
}

void UntypedFile::setUnnamedFilesAllowed(bool allowed) {
    g_unnamedAllowed.store(allowed);
}

void RemoveUnfinishedFiles() noexcept {
    for (int i = 0; i < CleanupSlots; ++i) {
        if (g_cleanupState[i].load() == 2)
            ::unlinkat(g_cleanup[i].dirFd, g_cleanup[i].name, 0);
    }
}

void InstallUnfinishedFileCleanup() {
    struct sigaction action {};
    action.sa_handler = OnFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        ::sigaction(sig, &action, nullptr);
    std::atexit([] { RemoveUnfinishedFiles(); });
}

void InstallStopSignalHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(sig, &action, nullptr);
    }
}

} // namespace platform
