#include "platform/untypedfile.h"

#include "platform/exceptions.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

UntypedFile::~UntypedFile() {
    closeQuietly();
}

void UntypedFile::bind(const QString& name) {
    closeQuietly();
    m_name = name;
}

QByteArray UntypedFile::encodedName() const {
    return QFile::encodeName(m_name);
}

namespace {

// Opens a file and reads its status; raises the error of whichever failed.
int OpenWithStatus(const QByteArray& name, int flags, struct stat& st) {
    const int fd = ::open(name.constData(), flags | O_CLOEXEC, 0666);
    if (fd < 0)
        RaiseOsError(errno);
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        RaiseOsError(err);
    }
    return fd;
}

} // namespace

void UntypedFile::openExisting() {
    closeQuietly();
    struct stat st {};
    // O_NONBLOCK: opening a FIFO with no writer would otherwise wait for ever.
    const int fd = OpenWithStatus(encodedName(), O_RDONLY | O_NONBLOCK, st);
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        throw EInOutError(5);
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    m_fd = fd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_regular = true;
}

void UntypedFile::create(const UntypedFile* keep) {
    closeQuietly();
    struct stat st {};
    // Opened without truncating first, so that the check below comes before
    // anything of an existing file is lost.
    const int fd = OpenWithStatus(encodedName(), O_RDWR | O_CREAT, st);
    if (keep && keep->isOpen() && st.st_dev == keep->m_dev && st.st_ino == keep->m_ino) {
        ::close(fd);
        throw Exception(QStringLiteral("Source and destination are the same file"));
    }
    // Only a file with something in it is emptied, as O_TRUNC would: ext4
    // takes a truncation to 0 as a hint to flush the whole file at close.
    if (S_ISREG(st.st_mode) && st.st_size > 0 && ::ftruncate(fd, 0) != 0) {
        const int err = errno;
        ::close(fd);
        RaiseOsError(err);
    }
    m_fd = fd;
    m_dev = st.st_dev;
    m_ino = st.st_ino;
    m_regular = S_ISREG(st.st_mode);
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
    if (!m_regular || m_name.isEmpty())
        return;
    // Through a symlink the data went to the link's target: remove that.
    char* real = ::realpath(encodedName().constData(), nullptr);
    if (!real)
        return;
    struct stat st {};
    if (::stat(real, &st) == 0 && S_ISREG(st.st_mode) && st.st_dev == m_dev && st.st_ino == m_ino)
        ::unlink(real);
    std::free(real);
    m_regular = false;
}

} // namespace platform
