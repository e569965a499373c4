#pragma once

#include <QByteArray>
#include <QString>
#include <atomic>
#include <cstdint>
#include <sys/types.h>

namespace platform {

class UntypedFile;

// A new file that takes a name only once it is whole, written in raw blocks.
// Every failed operation raises EInOutError; names are bytes, as for
// UntypedFile.
//
// The data goes to a new file in the destination's folder, which commit()
// flushes to the disk and only then puts in place of the name, in one atomic
// step. Until then, and after any failure or discard(), the name keeps
// whatever it had (an old file whole, or nothing), and nothing else is left
// in the folder. Where the file system has no unnamed files, the new file is
// a hidden one that only its owner may open, made only when the first block
// is written and locked (never waiting for a lock) while it is written; one
// that a killed run left is removed by a later create() in that folder once
// it is unlocked and nothing has written to it for an hour. A file system
// that keeps no modes or owners (FAT through FUSE) is no reason to refuse.
class NewFile {
public:
    NewFile() = default;
    ~NewFile(); // a file not yet committed is discarded
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Binds the object to a file name; nothing is made yet.
    void bind(const QByteArray& name);
    void bind(const QString& name);
    const QByteArray& name() const { return m_name; }
    // True from create() until commit() or discard().
    bool isOpen() const { return m_dirFd >= 0; }

    // Prepares the new file that is to take the bound name. Everything that
    // can be known before the data is written is checked here: a name that
    // leads to `source` itself (any spelling, link or mount) is refused; a
    // name that exists but is no regular file (a folder, FIFO, socket or
    // device), that the user may not change or replace (read-only,
    // append-only, immutable, another user's in a sticky folder, and, even
    // for root, a file owned by neither the user nor the folder's owner in a
    // sticky folder that others may write to) is refused as "File access
    // denied" without opening it; the folder must let a new file be made.
    // Every look-up of the name is the system's: a symlink is followed by
    // the system, which refuses where it would refuse to open it (another
    // user's link in a sticky world-writable folder), and the link stays and
    // its target is replaced; a symlink that leads nowhere is refused, as
    // nothing is written through it. The new file gets the permission bits
    // of `source` (0666 without one), less the umask; one that replaces a
    // file gets that file's owner and group where the user may set them, and
    // exactly its ACL and extended attributes (a failure to keep them is an
    // error, unless the file system keeps none at all), and no permission
    // that either file lacks.
    void create(const UntypedFile* source = nullptr);

    // True when the name led to an existing file when create() ran.
    bool replacesFile() const { return m_replaces; }

    // Writes all `count` bytes, continuing where the system stored fewer;
    // a write that stores nothing raises "Disk full". Returns `count`.
    std::int64_t writeBlock(const void* buf, std::int64_t count);

    // Puts the file in place of its name, in this order: flushed to the disk;
    // then, if `stop` is set, abandoned with EAbort; then put in place of its
    // name; then the folder is flushed. Any failure before the name is taken
    // discards it and leaves the name as it was. Once the name is taken the
    // file stays in place: a failure to flush the folder then raises an
    // error that says so.
    void commit(const std::atomic<bool>* stop = nullptr);

    // Abandons a file that is not yet committed: the name keeps what it had
    // and nothing is left behind.
    void discard() noexcept;

    // For tests: the kind of new file create() makes. By default an unnamed
    // file (O_TMPFILE) where the file system has them, else a hidden file with
    // a unique name.
    static void setUnnamedFilesAllowed(bool allowed);

private:
    void makeNamedFile();
    void keepWhatBelongsToTheReplacedFile();
    void putInPlace();

    QByteArray m_name;
    bool m_exactName = true;

    // The folder the file goes into, the name it takes there, and the hidden
    // name it has meanwhile (empty for an unnamed file).
    int m_dirFd = -1;
    QByteArray m_finalName;
    QByteArray m_tempName;
    int m_cleanupSlot = -1;
    int m_fd = -1; // the new file; -1 while a hidden one is still to be made
    bool m_replaces = false;
    mode_t m_newMode = 0; // the permission bits the new file is to have
    int m_oldFd = -1;     // the file it replaces (O_PATH)
};

// Removes the hidden files of every new file not yet committed. Safe to call
// from a signal handler; the program calls it when it crashes or exits
// without committing them.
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
