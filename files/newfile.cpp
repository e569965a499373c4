#include "newfile.h"

#include "exceptions.h"
#include "newfilesteps.h"
#include "untypedfile.h"

#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

using fileops::Fd;

namespace {

std::atomic<bool> g_unnamedAllowed{true};

// The hidden files of new files not yet committed, for removal from a signal
// handler: fixed slots, each free (0), being written (1) or in use (2),
// holding the folder (an open descriptor) and the name in it.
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

} // namespace

NewFile::~NewFile() {
    discard();
}

void NewFile::bind(const QByteArray& name) {
    discard();
    m_name = name;
    m_exactName = !name.contains('\0');
}

void NewFile::bind(const QString& name) {
    discard();
    m_name = EncodedName(name, &m_exactName);
}

void NewFile::create(const UntypedFile* source) {
    discard();
    RequireExactName(m_exactName);
    try {
        newfile::Destination dest = newfile::FindDestination(m_name);
        mode_t mode = source ? source->permissions() : 0666;
        m_replaces = dest.exists;
        if (m_replaces) {
            newfile::RefuseSameFile(dest.file, source);
            newfile::RequireRegularFile(dest.file);
            newfile::RequireReplaceable(dest.folder.fd, dest.name, dest.file);
            m_oldFd = dest.opened.release();
            mode &= dest.file.st_mode & 0777;
        }
        newfile::RequireFolderTakesFile(dest.folder.fd, m_replaces);
        newfile::RequireNameFits(dest.folder.fd, dest.name);
        m_dirFd = dest.folder.release();
        m_finalName = dest.name;
        newfile::RemoveLeftovers(m_dirFd);
        m_newMode = mode;
        if (g_unnamedAllowed.load()) {
            m_fd = newfile::MakeUnnamedFile(m_dirFd, mode);
            // What the umask (or the folder's default ACL) leaves of the mode.
            struct stat st {};
            if (m_fd >= 0 && !m_replaces) {
                if (::fstat(m_fd, &st) != 0)
                    RaiseOsError(errno);
                m_newMode = st.st_mode & 0777;
            }
        }
        // Else a hidden file with a unique name, made when the copy starts:
        // a run ended before leaves nothing.
    } catch (...) {
        discard();
        throw;
    }
}

void NewFile::makeNamedFile() {
    m_fd = newfile::MakeHiddenFile(m_dirFd, m_tempName);
    m_cleanupSlot = RegisterUnfinished(m_dirFd, m_tempName);
    // It is made private; what the umask leaves of the mode comes at the end.
    if (!m_replaces)
        m_newMode &= ~newfile::UserMask();
}

std::int64_t NewFile::writeBlock(const void* buf, std::int64_t count) {
    if (!isOpen()) // a file used while it is not open: a fault of the program
        throw EInOutError(InOutCode::FileNotOpen);
    try {
        if (m_fd < 0)
            makeNamedFile();
    } catch (...) {
        discard();
        throw;
    }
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
            throw EInOutError(InOutCode::DiskFull);
        p += n;
        left -= n;
    }
    return count;
}

void NewFile::keepWhatBelongsToTheReplacedFile() {
    newfile::KeepOwner(m_oldFd, m_fd);
    // The mode is set after this (to m_newMode, which has no permission the
    // old file lacked): the ACL's mask then narrows what the ACL grants too.
    newfile::KeepAttributes(m_oldFd, m_fd);
}

void NewFile::putInPlace() {
    if (m_tempName.isEmpty()) {
        if (!m_replaces) {
            newfile::NameUnnamedFile(m_fd, m_dirFd, m_finalName);
            return;
        }
        // A link cannot replace a file; a rename can, atomically. The hidden
        // name is on the cleanup list while it exists, and locked (through
        // the file) against a later run's cleanup.
        newfile::LinkUnderHiddenName(m_fd, m_dirFd, m_tempName);
        m_cleanupSlot = RegisterUnfinished(m_dirFd, m_tempName);
    }
    if (m_replaces)
        newfile::ReplaceName(m_dirFd, m_tempName, m_finalName); // else discard() removes it
    else
        newfile::RenameToFreeName(m_dirFd, m_tempName, m_finalName);
    UnregisterUnfinished(m_cleanupSlot);
    m_tempName.clear();
}

void NewFile::commit(const std::atomic<bool>* stop) {
    if (!isOpen())
        throw EInOutError(InOutCode::FileNotOpen);
    // The commit point, the one place where the copy takes the name.
    try {
        if (m_fd < 0)
            makeNamedFile();
        if (m_replaces)
            keepWhatBelongsToTheReplacedFile();
        newfile::SetMode(m_fd, m_newMode);
        newfile::FlushToDisk(m_fd);
        // The last moment to stop: until here the name keeps what it had.
        if (stop && stop->load())
            throw EAbort();
        putInPlace();
    } catch (...) {
        discard();
        throw;
    }
    // The copy has its name: whatever follows can no longer change that.
    Fd folder(std::exchange(m_dirFd, -1));
    discard();
    const int synced = fileops::RetryOnInterrupt([&] { return ::fsync(folder.fd); });
    const int err = errno;
    if (synced != 0 && err != EINVAL) {
        const EInOutError e = InOutErrorFromErrno(err);
        throw EInOutError(e.ErrorCode,
                          QStringLiteral("The copy is in place, but its name may not be on the "
                                         "disk yet: %1")
                              .arg(e.message()));
    }
}

void NewFile::discard() noexcept {
    if (m_fd >= 0)
        ::close(std::exchange(m_fd, -1));
    if (m_dirFd >= 0) {
        if (!m_tempName.isEmpty())
            ::unlinkat(m_dirFd, m_tempName.constData(), 0);
        UnregisterUnfinished(m_cleanupSlot);
        ::close(std::exchange(m_dirFd, -1));
    }
    if (m_oldFd >= 0)
        ::close(std::exchange(m_oldFd, -1));
    m_tempName.clear();
    m_finalName.clear();
    m_replaces = false;
}

void NewFile::setUnnamedFilesAllowed(bool allowed) {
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
