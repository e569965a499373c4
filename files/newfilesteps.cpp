#include "newfilesteps.h"

#include "exceptions.h"
#include "untypedfile.h"

#include <QRandomGenerator>
#include <QString>
#include <climits>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace platform::newfile {

using fileops::Fd;
using fileops::SameFile;

namespace {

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

QByteArray SelfPath(int fd) {
    return "/proc/self/fd/" + QByteArray::number(fd);
}

// The extended attributes that belong to a file's content's place rather
// than to its content: user attributes, the ACL and the SELinux label.
// Capabilities and integrity hashes are left behind with the old content.
bool KeptAttribute(const char* name) {
    return std::strncmp(name, "user.", 5) == 0 ||
           std::strcmp(name, "system.posix_acl_access") == 0 ||
           std::strcmp(name, "security.selinux") == 0;
}

// The copy could not take a name that was free when it was prepared.
[[noreturn]] void RaiseNotPlaced(int err) {
    if (err == EEXIST)
        throw EInOutError(err, QStringLiteral("Another program created the destination "
                                              "meanwhile; it was left as it is"));
    RaiseOsError(err);
}

} // namespace

Destination FindDestination(const QByteArray& path) {
    // Where the name leads: the system follows every link, on the way and at
    // the end, and refuses those it would refuse when opening the name. Only
    // then is the place each link leads to read here, to name the file the
    // copy is to replace (a link that leads nowhere yet makes the file where
    // it points); it must be the file the system opened.
    Destination d;
    QByteArray folder;
    SplitPath(path, folder, d.name);
    Fd dir(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        RaiseOsError(errno);
    d.opened.reset(::openat(dir.fd, d.name.constData(), O_PATH | O_CLOEXEC));
    if (!d.opened.valid() && errno != ENOENT)
        RaiseOsError(errno); // EACCES: a link the system refuses to follow
    struct stat st {};
    for (int hops = 0;; ++hops) {
        if (d.name.isEmpty() || d.name == "." || d.name == "..")
            RaiseOsError(EISDIR);
        if (::fstatat(dir.fd, d.name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT)
                RaiseOsError(errno);
            d.exists = false;
            break;
        }
        if (!S_ISLNK(st.st_mode)) {
            d.exists = true;
            break;
        }
        if (hops == 40)
            RaiseOsError(ELOOP);
        char target[PATH_MAX];
        const ssize_t n = ::readlinkat(dir.fd, d.name.constData(), target, sizeof target);
        if (n < 0)
            RaiseOsError(errno);
        if (n == sizeof target)
            RaiseOsError(ENAMETOOLONG);
        SplitPath(QByteArray(target, n), folder, d.name);
        dir.reset(::openat(dir.fd, folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid())
            RaiseOsError(errno);
    }
    // What the system opened by the name is what is replaced; anything else
    // means the links changed meanwhile.
    struct stat opened {};
    if (d.opened.valid() != d.exists ||
        (d.opened.valid() && (::fstat(d.opened.fd, &opened) != 0 || !SameFile(opened, st))))
        RaiseOsError(EAGAIN);
    d.file = st;
    d.folder.reset(::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!d.folder.valid())
        RaiseOsError(errno);
    return d;
}

void RefuseSameFile(const struct stat& file, const UntypedFile* source) {
    if (source && source->isOpen() && SameFile(file, source->status()))
        throw Exception(QStringLiteral("Source and destination are the same file"));
}

void RequireRegularFile(const struct stat& file) {
    if (!S_ISREG(file.st_mode))
        throw EInOutError(InOutCode::FileAccessDenied);
}

void RequireReplaceable(int folder, const QByteArray& name, const struct stat& file) {
    // A file the user may not change is not replaced either; nor one the
    // system would not let a rename remove.
    if (::faccessat(folder, name.constData(), W_OK, AT_EACCESS) != 0)
        RaiseOsError(errno);
    if (Attributes(folder, name.constData()) != 0)
        RaiseOsError(EPERM);
    struct stat dir {};
    if (::fstat(folder, &dir) != 0)
        RaiseOsError(errno);
    if ((dir.st_mode & S_ISVTX) && file.st_uid != ::geteuid() && dir.st_uid != ::geteuid() &&
        !HasCapability(CAP_FOWNER))
        RaiseOsError(EPERM);
}

void RequireFolderTakesFile(int folder, bool replacing) {
    if (::faccessat(folder, ".", W_OK | X_OK, AT_EACCESS) != 0)
        RaiseOsError(errno);
    const std::uint64_t attributes = Attributes(folder, ".");
    if ((attributes & STATX_ATTR_IMMUTABLE) || (replacing && attributes != 0))
        RaiseOsError(EPERM);
}

void RequireNameFits(int folder, const QByteArray& name) {
    // The name is only given at the end: a name the folder cannot take must
    // fail now, not after the copy.
    const long nameMax = ::fpathconf(folder, _PC_NAME_MAX);
    if (nameMax > 0 && name.size() > nameMax)
        RaiseOsError(ENAMETOOLONG);
}

void RemoveLeftovers(int folder) {
    // Ours (owned by this user, one link, our pattern) and unlocked, since
    // every live run holds a lock on its new file for as long as it writes
    // it.
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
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
        const Fd f(::openat(folder, entry->d_name,
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        struct stat st {};
        struct stat now {};
        if (!f.valid() || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != ::geteuid() || st.st_nlink != 1)
            continue;
        if (::flock(f.fd, LOCK_EX | LOCK_NB) != 0)
            continue; // a live run writes it
        if (::fstatat(folder, entry->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(st, now))
            ::unlinkat(folder, entry->d_name, 0);
    }
    ::closedir(dir);
}

int MakeUnnamedFile(int folder, mode_t mode) {
    // An unnamed file has no name for anyone to see and vanishes with the
    // process, however it ends. It is named at the end through /proc.
    if (::access("/proc/self/fd", X_OK) != 0)
        return -1;
    Fd fd(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode));
    if (!fd.valid()) {
        // File systems without unnamed files (FAT, FUSE, some network ones)
        // say so in one of these ways; anything else is a real error.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            RaiseOsError(errno);
        return -1;
    }
    // The lock keeps a later run from taking the hidden name this file may
    // get for a moment (see LinkUnderHiddenName) for a killed run's.
    ::flock(fd.fd, LOCK_EX);
    return fd.release();
}

int MakeHiddenFile(int folder, mode_t mode, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = HiddenName();
        // Owner read and write until the end, so that a later run can open
        // (and remove) it should this one be killed.
        Fd fd(::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       mode | 0600));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            RaiseOsError(errno);
        }
        // Locked for as long as it is written. A later run that cleans up
        // may have taken it for a leftover before the lock: then it is gone,
        // and another one is made.
        ::flock(fd.fd, LOCK_EX);
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd.fd, &mine) != 0)
            RaiseOsError(errno);
        if (::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !SameFile(mine, named))
            continue;
        return fd.release();
    }
    name.clear();
    RaiseOsError(EEXIST);
}

void KeepOwner(int oldFile, int newFile) {
    struct stat old {};
    struct stat mine {};
    if (::fstat(oldFile, &old) != 0 || ::fstat(newFile, &mine) != 0)
        RaiseOsError(errno);
    if (old.st_uid == mine.st_uid && old.st_gid == mine.st_gid)
        return;
    // The owner only where the user may give a file away; the group where
    // the user belongs to it.
    if (::fchown(newFile, old.st_uid, old.st_gid) != 0 && old.st_gid != mine.st_gid) {
        if (::fchown(newFile, uid_t(-1), old.st_gid) != 0) {
            // Not a member of that group: the file keeps the user's.
        }
    }
}

void KeepAttributes(int oldFile, int newFile) {
    const QByteArray from = SelfPath(oldFile);
    QByteArray names(4096, Qt::Uninitialized);
    ssize_t size = ::listxattr(from.constData(), names.data(), size_t(names.size()));
    if (size < 0 && errno == ERANGE) {
        size = ::listxattr(from.constData(), nullptr, 0);
        if (size <= 0)
            return;
        names.resize(size);
        size = ::listxattr(from.constData(), names.data(), size_t(names.size()));
    }
    if (size <= 0)
        return;
    QByteArray value;
    for (const char* name = names.constData(); name < names.constData() + size;
         name += std::strlen(name) + 1) {
        if (!KeptAttribute(name))
            continue;
        const ssize_t length = ::getxattr(from.constData(), name, nullptr, 0);
        if (length < 0)
            continue;
        value.resize(length);
        const ssize_t got = ::getxattr(from.constData(), name, value.data(), size_t(value.size()));
        if (got >= 0) // what cannot be set here (another file system, say) is left
            ::fsetxattr(newFile, name, value.constData(), size_t(got), 0);
    }
}

void SetMode(int file, mode_t mode) {
    if (::fchmod(file, mode) != 0)
        RaiseOsError(errno);
}

void FlushToDisk(int file) {
    if (fileops::RetryOnInterrupt([&] { return ::fsync(file); }) != 0)
        RaiseOsError(errno);
}

void NameUnnamedFile(int file, int folder, const QByteArray& name) {
    // Fails if a file took the name meanwhile: that one stays.
    if (::linkat(AT_FDCWD, SelfPath(file).constData(), folder, name.constData(),
                 AT_SYMLINK_FOLLOW) != 0)
        RaiseNotPlaced(errno);
}

void LinkUnderHiddenName(int file, int folder, QByteArray& name) {
    for (int attempt = 0;; ++attempt) {
        name = HiddenName();
        if (::linkat(AT_FDCWD, SelfPath(file).constData(), folder, name.constData(),
                     AT_SYMLINK_FOLLOW) == 0)
            return;
        if (errno != EEXIST || attempt == 100) {
            name.clear();
            RaiseOsError(errno);
        }
    }
}

void RenameToFreeName(int folder, const QByteArray& from, const QByteArray& name) {
    // Fails if a file took the name meanwhile: that one stays.
    if (::renameat2(folder, from.constData(), folder, name.constData(), RENAME_NOREPLACE) == 0)
        return;
    if (errno != EINVAL && errno != ENOSYS)
        RaiseNotPlaced(errno);
    // No atomic way on this file system: a check, then a rename.
    struct stat st {};
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        RaiseNotPlaced(EEXIST);
    ReplaceName(folder, from, name);
}

void ReplaceName(int folder, const QByteArray& from, const QByteArray& name) {
    if (::renameat(folder, from.constData(), folder, name.constData()) != 0)
        RaiseOsError(errno);
}

} // namespace platform::newfile
