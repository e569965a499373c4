#include "untypedfile.h"

#include "exceptions.h"
#include "fileops.h"

#include <QFile>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace platform {

using fileops::Fd;

QByteArray EncodedName(const QString& name, bool* exact) {
    const QByteArray bytes = QFile::encodeName(name);
    *exact = !bytes.contains('\0') && QFile::decodeName(bytes) == name;
    return bytes;
}

void RequireExactName(bool exact) {
    if (!exact)
        throw EInOutError(InOutCode::InvalidFilename);
}

QString FileNameText(const QByteArray& name) {
    const QString text = QFile::decodeName(name);
    if (name.contains('\0') || QFile::encodeName(text) != name)
        throw EInOutError(InOutCode::InvalidFilename);
    return text;
}

UntypedFile::~UntypedFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

void UntypedFile::bind(const QByteArray& name) {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_name = name;
    m_exactName = !name.contains('\0');
}

void UntypedFile::bind(const QString& name) {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    m_name = EncodedName(name, &m_exactName);
}

void UntypedFile::openExisting() {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    RequireExactName(m_exactName);
    const char* name = m_name.constData();
    struct stat st {};
    // Only a regular file is read. Checking first keeps a socket (which
    // cannot be opened at all) from showing as an obscure error; the check
    // after opening covers a name changed in between.
    if (::stat(name, &st) == 0 && !S_ISREG(st.st_mode))
        throw EInOutError(InOutCode::FileAccessDenied);
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
    Fd fd(::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.fd < 0)
        RaiseOsError(errno);
    if (::fstat(fd.fd, &st) != 0)
        RaiseOsError(errno);
    if (!S_ISREG(st.st_mode))
        throw EInOutError(InOutCode::FileAccessDenied);
    ::fcntl(fd.fd, F_SETFL, ::fcntl(fd.fd, F_GETFL) & ~O_NONBLOCK);
    // The files of the kernel's own file systems show a size (0, or a page)
    // that is not what a read gives.
    struct statfs fs {};
    m_sizeMeansNothing =
        ::fstatfs(fd.fd, &fs) == 0 &&
        (fs.f_type == PROC_SUPER_MAGIC || fs.f_type == SYSFS_MAGIC || fs.f_type == DEBUGFS_MAGIC ||
         fs.f_type == TRACEFS_MAGIC || fs.f_type == SECURITYFS_MAGIC);
    m_fd = fd.release();
    m_opened = st;
}

UntypedFile::Change UntypedFile::changeSinceOpened(std::int64_t bytesRead) const {
    requireOpen();
    struct stat st {};
    if (::fstat(m_fd, &st) != 0)
        RaiseOsError(errno);
    auto same = [](const timespec& a, const timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    const bool sizeChanged =
        !m_sizeMeansNothing && (bytesRead != m_opened.st_size || st.st_size != m_opened.st_size);
    if (sizeChanged || !same(st.st_mtim, m_opened.st_mtim))
        return Change::Content;
    if (!same(st.st_ctim, m_opened.st_ctim))
        return Change::Status;
    return Change::None;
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

void UntypedFile::close() {
    requireOpen();
    const int fd = std::exchange(m_fd, -1); // released even when close() fails
    if (::close(fd) != 0 && errno != EINTR)
        RaiseOsError(errno);
}

void UntypedFile::requireOpen() const {
    if (!isOpen()) // a file used while it is not open: a fault of the program
        throw EInOutError(InOutCode::FileNotOpen);
}

} // namespace platform
