#pragma once

#include "untypedfile.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRandomGenerator>
#include <QString>
#include <algorithm>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Small helpers for tests that work on real files.
inline QByteArray RandomBytes(qsizetype size, quint32 seed) {
    QByteArray data(size, Qt::Uninitialized);
    QRandomGenerator gen(seed);
    for (char& c : data)
        c = static_cast<char>(gen.generate() & 0xFF);
    return data;
}

inline bool WriteFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

inline QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The same for a file named by its bytes, which text may not hold (a name
// that is not UTF-8): a new file is made, never an existing one written.
inline bool WriteNamedFile(const QByteArray& name, const QByteArray& data) {
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, data.constData(), size_t(data.size())) == data.size();
    return ::close(fd) == 0 && written;
}

inline QByteArray ReadNamedFile(const QByteArray& name) {
    QByteArray data;
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return data;
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
        data.append(buf, n);
    ::close(fd);
    return data;
}

// Chooses the kind of new file the file routines make, for one test: a
// hidden named one (as on file systems without unnamed files) or the
// default; the default comes back at the end of the scope.
struct NewFileKind {
    explicit NewFileKind(bool named) { platform::NewFile::setUnnamedFilesAllowed(!named); }
    ~NewFileKind() { platform::NewFile::setUnnamedFilesAllowed(true); }
    NewFileKind(const NewFileKind&) = delete;
    NewFileKind& operator=(const NewFileKind&) = delete;
};

// Limits the size of the files this process writes (a full disk, as far as
// a writer can tell) for as long as it lives; the old limit comes back even
// when a check leaves the test early. The program ignores SIGXFSZ, so an
// over-long write fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        rlimit limited = m_old;
        limited.rlim_cur = bytes;
        m_active = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() {
        if (m_active)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;
    bool active() const { return m_active; }

private:
    rlimit m_old{};
    bool m_active = false;
};

// The names in a folder as the bytes they are (QDir shows only those it can
// decode), hidden ones included, sorted.
inline QList<QByteArray> NameBytes(const QString& folder) {
    QList<QByteArray> names;
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..")
                names << name;
        }
        ::closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Removes every file in a folder when the scope ends, however the test
// leaves it: Qt cannot remove names it cannot decode.
struct FilesRemovedAtEnd {
    QString folder;
    ~FilesRemovedAtEnd() {
        for (const QByteArray& name : NameBytes(folder))
            ::unlink(QFile::encodeName(folder + '/') + name);
    }
};

// Root ignores file modes: what only an ordinary user meets is tried as
// one. When the test runs as root, this is nobody (65534), in a child
// process; otherwise it is the tester.
constexpr uid_t OrdinaryUid = 65534;
constexpr gid_t OrdinaryGid = 65534;

// A new folder in `parent` for the ordinary user's files: owned by that
// user, with `parent` opened for it to pass through.
inline QString OrdinaryUserFolder(const QString& parent, const QString& name) {
    const QString folder = parent + '/' + name;
    const QByteArray path = QFile::encodeName(folder);
    if (::mkdir(path.constData(), 0700) != 0)
        return QString();
    if (::geteuid() == 0) {
        ::chmod(QFile::encodeName(parent).constData(), 0711);
        if (::chown(path.constData(), OrdinaryUid, OrdinaryGid) != 0)
            return QString();
    }
    return folder;
}

// Runs `body` as the ordinary user and returns what it returns, a number
// from 0 to 249 (-1: it did not end normally). As root it runs in a child
// process that has given up root, so it must neither use the test's checks
// nor touch what the test holds.
template <class F> int AsOrdinaryUser(F&& body) {
    if (::geteuid() != 0)
        return body();
    const pid_t child = ::fork();
    if (child < 0)
        return -1;
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(OrdinaryGid) != 0 ||
            ::setuid(OrdinaryUid) != 0 || ::geteuid() == 0)
            ::_exit(250);
        int result = 251;
        try {
            result = body();
        } catch (...) {
        }
        ::_exit(result & 0xff);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// A device node of the kind `like` is (say /dev/null) at `path`, made for a
// test so that a broken program can never reach the machine's own; false
// where nodes cannot be made (not root).
inline bool MakeDeviceNode(const QString& path, const char* like) {
    struct stat st {};
    return ::stat(like, &st) == 0 && S_ISCHR(st.st_mode) &&
           ::mknod(QFile::encodeName(path).constData(), S_IFCHR | 0666, st.st_rdev) == 0;
}
