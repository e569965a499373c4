#include "newfilesteps.h"

#include "exceptions.h"
#include "untypedfile.h"

#include <QRandomGenerator>
#include <QString>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <optional>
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

// The system says that the file system keeps no such thing (a mode, an
// owner, extended attributes) at all.
bool NotKept(int err) {
    return err == ENOTSUP || err == EOPNOTSUPP || err == ENOSYS;
}

// The copy could not take a name that was free when it was prepared.
[[noreturn]] void RaiseNotPlaced(int err) {
    if (err == EEXIST)
        throw EInOutError(err, QStringLiteral("Another program created the destination "
                                              "meanwhile; it was left as it is"));
    RaiseOsError(err);
}

// How long a hidden file must have been left alone to be taken for a killed
// run's.
constexpr time_t LeftoverAge = 3600;

} // namespace

Destination FindDestination(const QByteArray& path) {
    // Every look-up of the name goes through the system, which follows links
    // by its own rules and refuses those it would refuse to open (another
    // user's link in a sticky world-writable folder). No link is read and
    // followed here: a name that another user changes meanwhile can lead
    // nowhere the system would not.
    Destination d;
    QByteArray folder;
    SplitPath(path, folder, d.name);
    if (d.name.isEmpty() || d.name == "." || d.name == "..")
        RaiseOsError(EISDIR);
    Fd dir(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid())
        RaiseOsError(errno);
    d.opened.reset(::openat(dir.fd, d.name.constData(), O_PATH | O_CLOEXEC));
    struct stat own {}; // the name itself, not what it leads to
    if (!d.opened.valid()) {
        if (errno != ENOENT)
            RaiseOsError(errno); // EACCES: a link the system refuses to follow
        // Nothing there, as far as the system goes. A name that is there
        // all the same is a link that leads nowhere (or one made since):
        // nothing is written through it, as cp does not.
        if (::fstatat(dir.fd, d.name.constData(), &own, AT_SYMLINK_NOFOLLOW) == 0)
            throw EInOutError(int(InOutCode::FileAccessDenied),
                              S_ISLNK(own.st_mode)
                                  ? QStringLiteral("The destination is a symbolic link to a file "
                                                   "that does not exist; nothing is written "
                                                   "through it")
                                  : InOutErrorMessage(InOutCode::FileAccessDenied));
        if (errno != ENOENT)
            RaiseOsError(errno);
        d.folder.reset(::openat(dir.fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!d.folder.valid())
            RaiseOsError(errno);
        return d;
    }
    d.exists = true;
    if (::fstat(d.opened.fd, &d.file) != 0)
        RaiseOsError(errno);
    if (::fstatat(dir.fd, d.name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
        RaiseOsError(errno);
    if (S_ISLNK(own.st_mode)) {
        // A link to a file: the link stays and the file is replaced in its
        // own folder, which the system names for the file it opened.
        char target[PATH_MAX];
        const ssize_t n = ::readlink(SelfPath(d.opened.fd).constData(), target, sizeof target - 1);
        if (n <= 0 || n == sizeof target - 1 || target[0] != '/')
            RaiseOsError(EACCES);
        SplitPath(QByteArray(target, n), folder, d.name);
        dir.reset(::open(folder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir.valid())
            RaiseOsError(errno);
        if (::fstatat(dir.fd, d.name.constData(), &own, AT_SYMLINK_NOFOLLOW) != 0)
            RaiseOsError(errno);
    }
    // The name in that folder must hold the very file the system opened;
    // anything else means the names changed meanwhile.
    if (!SameFile(own, d.file))
        RaiseOsError(EAGAIN);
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
    RefuseOthersFileInSharedFolder(dir, file);
}

void RefuseOthersFileInSharedFolder(const struct stat& dir, const struct stat& file) {
    // In a sticky folder that others may write to, the system refuses even
    // root to open another user's file for writing when it would make it
    // (fs.protected_regular), so that nobody is made to write their data into
    // a file that another user laid out for them: a file owned by neither
    // the user nor the folder's owner. Replacing it would go around that.
    // Always so in a world-writable folder, whatever the setting says; in a
    // folder only its group may write to, where the setting asks for it.
    if (!(dir.st_mode & S_ISVTX) || file.st_uid == ::geteuid() || file.st_uid == dir.st_uid)
        return;
    bool shared = dir.st_mode & S_IWOTH;
    if (!shared && (dir.st_mode & S_IWGRP)) {
        char level = '0';
        if (const int fd = ::open("/proc/sys/fs/protected_regular", O_RDONLY | O_CLOEXEC);
            fd >= 0) {
            if (::read(fd, &level, 1) != 1)
                level = '0';
            ::close(fd);
        }
        shared = level >= '2';
    }
    if (shared)
        RaiseOsError(EACCES);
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
    // Ours (owned by this user, one link, our pattern), unlocked, since
    // every live run holds a lock on its new file for as long as it writes
    // it, and left alone for an hour: a run that reaches the same folder
    // through another mount (a bind mount, bindfs, a network share) holds
    // its lock where this one may not see it, but it writes the file.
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
        if (::time(nullptr) - st.st_mtime < LeftoverAge || st.st_mtime > ::time(nullptr))
            continue; // written lately: perhaps a live run's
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
    // get for a moment (see LinkUnderHiddenName) for a killed run's. Nobody
    // else can reach an unnamed file to hold it: no waiting for it either.
    ::flock(fd.fd, LOCK_EX | LOCK_NB);
    return fd.release();
}

int MakeHiddenFile(int folder, QByteArray& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = HiddenName();
        // Owner read and write only, from the start to the end: nobody else
        // may open it (nor lock it), and a later run of the same user can
        // open (and remove) it should this one be killed.
        Fd fd(::openat(folder, name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0600));
        if (!fd.valid()) {
            if (errno == EEXIST)
                continue;
            RaiseOsError(errno);
        }
        // Locked for as long as it is written, never waiting: a lock that
        // is already held (by a process that opened it meanwhile) means the
        // file is not ours alone; it is dropped and another one made.
        // A later run that cleans up may have taken it for a leftover before
        // the lock: then it is gone, and another one is made.
        struct stat mine {};
        struct stat named {};
        if (::fstat(fd.fd, &mine) != 0)
            RaiseOsError(errno);
        const bool locked = ::flock(fd.fd, LOCK_EX | LOCK_NB) == 0;
        const bool stillNamed =
            ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            SameFile(mine, named);
        if (locked && stillNamed)
            return fd.release();
        if (stillNamed)
            ::unlinkat(folder, name.constData(), 0);
    }
    name.clear();
    RaiseOsError(EEXIST);
}

mode_t UserMask() {
    // Read where the system shows it: umask() would change it for a moment
    // for every thread.
    QByteArray status(4096, Qt::Uninitialized);
    if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        const ssize_t n = ::read(fd, status.data(), size_t(status.size()));
        ::close(fd);
        const qsizetype at = n > 0 ? status.left(n).indexOf("\nUmask:\t") : -1;
        bool ok = false;
        const mode_t mask = at < 0 ? 0 : status.mid(at + 8, 4).toUInt(&ok, 8);
        if (ok)
            return mask & 0777;
    }
    return 022; // the usual one, where the system does not show it
}

void KeepOwner(int oldFile, int newFile) {
    struct stat old {};
    struct stat mine {};
    if (::fstat(oldFile, &old) != 0 || ::fstat(newFile, &mine) != 0)
        RaiseOsError(errno);
    if (old.st_uid == mine.st_uid && old.st_gid == mine.st_gid)
        return;
    // The owner only where the user may give a file away; the group where
    // the user belongs to it. A file system that keeps no owner is no reason
    // to refuse, as for cp; any other failure is.
    auto mayNotKeep = [](int err) { return err == EPERM || err == EINVAL || NotKept(err); };
    if (::fchown(newFile, old.st_uid, old.st_gid) == 0)
        return;
    if (!mayNotKeep(errno))
        RaiseOsError(errno);
    if (old.st_gid != mine.st_gid && ::fchown(newFile, uid_t(-1), old.st_gid) != 0 &&
        !mayNotKeep(errno))
        RaiseOsError(errno);
}

namespace {

// The names of a file's extended attributes, empty where the file system
// keeps none.
QByteArray AttributeNames(const char* file) {
    QByteArray names;
    for (;;) {
        const ssize_t size = ::listxattr(file, nullptr, 0);
        if (size < 0 && NotKept(errno))
            return {};
        if (size < 0)
            RaiseOsError(errno);
        names.resize(size);
        if (size == 0)
            return names;
        const ssize_t got = ::listxattr(file, names.data(), size_t(names.size()));
        if (got >= 0) {
            names.resize(got);
            return names;
        }
        if (errno != ERANGE) // ERANGE: more names meanwhile
            RaiseOsError(errno);
    }
}

// The value of one; none where the file has none of that name.
std::optional<QByteArray> AttributeValue(const char* file, const char* name) {
    for (;;) {
        const ssize_t length = ::getxattr(file, name, nullptr, 0);
        if (length < 0 && (errno == ENODATA || NotKept(errno)))
            return std::nullopt;
        if (length < 0)
            RaiseOsError(errno);
        QByteArray value(length, Qt::Uninitialized);
        const ssize_t got = ::getxattr(file, name, value.data(), size_t(value.size()));
        if (got >= 0)
            return value.left(got);
        if (errno != ERANGE)
            RaiseOsError(errno);
    }
}

bool HasName(const QByteArray& names, const char* wanted) {
    for (const char* name = names.constData(); name < names.constData() + names.size();
         name += std::strlen(name) + 1) {
        if (std::strcmp(name, wanted) == 0)
            return true;
    }
    return false;
}

} // namespace

void KeepAttributes(int oldFile, int newFile) {
    // Every attribute that belongs to the place is kept exactly, and a
    // failure to keep one is an error: an ACL entry that is lost could let
    // another user read what the old file kept from them. Only a file system
    // that keeps no such thing at all is no reason to refuse.
    const QByteArray from = SelfPath(oldFile);
    const QByteArray to = SelfPath(newFile);
    const QByteArray names = AttributeNames(from.constData());
    for (const char* name = names.constData(); name < names.constData() + names.size();
         name += std::strlen(name) + 1) {
        if (!KeptAttribute(name))
            continue;
        const std::optional<QByteArray> value = AttributeValue(from.constData(), name);
        if (!value || AttributeValue(to.constData(), name) == value)
            continue; // gone meanwhile, or there already
        if (::fsetxattr(newFile, name, value->constData(), size_t(value->size()), 0) != 0 &&
            !NotKept(errno))
            RaiseOsError(errno);
    }
    // An ACL that the new file took from its folder's default ACL is not the
    // old file's: without one of its own, the old file's mode says it all.
    if (!HasName(names, "system.posix_acl_access") &&
        ::fremovexattr(newFile, "system.posix_acl_access") != 0 && errno != ENODATA &&
        !NotKept(errno))
        RaiseOsError(errno);
}

void SetMode(int file, mode_t mode) {
    // A file system that keeps no mode (FAT through FUSE, say) is no reason
    // to refuse, as for cp.
    if (::fchmod(file, mode) != 0 && !NotKept(errno))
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
    // A file system without that kind of rename: a second name, which fails
    // as well when the name is taken, then the hidden one removed.
    if (::linkat(folder, from.constData(), folder, name.constData(), 0) == 0) {
        ::unlinkat(folder, from.constData(), 0); // else a second, hidden name stays
        return;
    }
    if (errno != EPERM && !NotKept(errno))
        RaiseNotPlaced(errno);
    // Nor any second names (FAT): only a check, then a rename, remain.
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
