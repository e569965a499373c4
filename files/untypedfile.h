#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// A file read or written in raw blocks, for one routine's use. Every failed
// operation raises EInOutError. A name is bytes, used whole (never cut): one
// given as text is encoded as the file system expects, and text that has no
// exact encoding is refused as "Invalid filename" rather than turned into
// another file's name. Offsets and sizes are 64-bit.
//
// A file made with create() is new and nameless until close(): the data goes
// to a new file in the destination's folder, which close() flushes to the
// disk and only then puts in place of the name, in one atomic step. Until
// then, and after any failure or discard(), the name keeps whatever it had
// (an old file whole, or nothing), and nothing else is left in the folder.
// Where the file system has no unnamed files, the new file is a hidden one,
// made only when the first block is written; one that a killed run left is
// removed by the next create() in that folder.
class UntypedFile {
public:
    UntypedFile() = default;
    ~UntypedFile(); // closes an open file; a created file not yet closed is discarded
    UntypedFile(const UntypedFile&) = delete;
    UntypedFile& operator=(const UntypedFile&) = delete;

    // Binds the object to a file name; nothing is opened yet.
    void bind(const QByteArray& name);
    void bind(const QString& name);
    const QByteArray& name() const { return m_name; }
    bool isOpen() const { return m_fd >= 0 || m_pendingNamed; }

    // Opens an existing regular file for reading. A folder, a FIFO, a socket
    // or a device is refused as "File access denied" (without blocking on it).
    void openExisting();

    // The size and permission bits the file had when it was opened.
    std::int64_t size() const { return m_opened.st_size; }
    mode_t permissions() const { return m_opened.st_mode & 0777; }

    // True when the opened file is no longer what it was when it was opened
    // (its size, its modification or change time), or when `bytesRead`, the
    // bytes read from it in all, is not the size it had then.
    bool changedSinceOpened(std::int64_t bytesRead) const;

    // Prepares the new file that is to take the bound name. Everything that
    // can be known before the data is written is checked here: a name that
    // leads to `source` itself (any spelling, link or mount) is refused; a
    // name that exists but is no regular file (a folder, FIFO, socket or
    // device), that the user may not change or replace (read-only,
    // append-only, immutable, another user's in a sticky folder) is refused
    // as "File access denied" without opening it; the folder must let a new
    // file be made. A name that is a symlink is followed by the system, which
    // refuses where it would refuse to open it (another user's link in a
    // sticky world-writable folder): the link stays and its target is
    // replaced. The new file gets the permission bits of `source` (0666
    // without one), less the umask; one that replaces a file gets that
    // file's owner and group where the user may set them, its ACL and
    // extended attributes, and no permission that either file lacks.
    void create(const UntypedFile* source = nullptr);

    // True when the name led to an existing file when create() ran.
    bool replacesFile() const { return m_replaces; }

    // Reads up to `count` bytes; returns how many were read, 0 at the end.
    std::int64_t readBlock(void* buf, std::int64_t count);

    // Writes all `count` bytes, continuing where the system stored fewer;
    // a write that stores nothing raises "Disk full". Returns `count`.
    std::int64_t writeBlock(const void* buf, std::int64_t count);

    // Closes the file. A created file is committed, in this order: flushed
    // to the disk; then, if `stop` is set, abandoned with EAbort; then put
    // in place of its name; then the folder is flushed. Any failure before
    // the name is taken discards it and leaves the name as it was. Once the
    // name is taken the file stays in place: a failure to flush the folder
    // then raises an error that says so.
    void close(const std::atomic<bool>* stop = nullptr);

    // Abandons a created file that is not yet closed: the name keeps what it
    // had and nothing is left behind. Closes any other file quietly.
    void discard() noexcept;

    // For tests: the kind of new file create() makes. By default an unnamed
    // file (O_TMPFILE) where the file system has them, else a hidden file with
    // a unique name.
    static void setUnnamedFilesAllowed(bool allowed);

private:
    void requireOpen() const;
    void requireExactName() const;
    void closeQuietly() noexcept;
    void makeNewFile(mode_t mode);
    void makeNamedFile();
    void keepWhatBelongsToTheReplacedFile();
    void putInPlace();

    QByteArray m_name;
    bool m_exactName = true;
    int m_fd = -1;
    struct stat m_opened {}; // what openExisting() found

    // A created file: the folder it goes into, the name it takes there, and
    // the hidden name it has meanwhile (empty for an unnamed file).
    int m_dirFd = -1;
    QByteArray m_finalName;
    QByteArray m_tempName;
    int m_cleanupSlot = -1;
    bool m_replaces = false;
    bool m_pendingNamed = false; // a hidden file still to be made
    mode_t m_newMode = 0;        // the permission bits the new file is to have
    int m_oldFd = -1;            // the file it replaces (O_PATH)
};

// The text of a file name given as bytes (the command line's, a dropped
// file's), for a field that holds text. Raises "Invalid filename" (code 3)
// when no text gives these bytes back: a name that is not valid in the file
// system's encoding is never turned into a look-alike.
QString FileNameText(const QByteArray& name);

// Removes the hidden files of every created file not yet closed. Safe to call
// from a signal handler; the program calls it when it crashes or exits
// without closing them.
void RemoveUnfinishedFiles() noexcept;

// Makes a crash (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and exit() remove
// unfinished files first.
void InstallUnfinishedFileCleanup();

// Installs `handler` for the signals that ask the program to stop (SIGTERM,
// SIGINT, SIGHUP and SIGQUIT), except those that were ignored when the
// program started, which stay ignored (as `nohup` asks). The handler must
// only do what is safe in a signal handler.
void InstallStopSignalHandler(void (*handler)(int));

} // namespace platform
