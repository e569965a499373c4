#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/types.h>

namespace platform {

// A file read or written in raw blocks, for one routine's use. Every failed
// operation raises EInOutError. Names are used whole (never cut) and encoded
// as the file system expects; offsets and sizes are 64-bit.
//
// A file made with create() is new and nameless until close(): the data goes
// to a new file in the destination's folder, which close() flushes to the
// disk and only then puts in place of the name, in one atomic step. Until
// then, and after any failure or discard(), the name keeps whatever it had
// (an old file whole, or nothing), and nothing else is left in the folder.
class UntypedFile {
public:
    UntypedFile() = default;
    ~UntypedFile(); // closes an open file; a created file not yet closed is discarded
    UntypedFile(const UntypedFile&) = delete;
    UntypedFile& operator=(const UntypedFile&) = delete;

    // Binds the object to a file name; nothing is opened yet.
    void bind(const QString& name);
    const QString& name() const { return m_name; }
    bool isOpen() const { return m_fd >= 0; }

    // Opens an existing regular file for reading. A folder, a FIFO, a socket
    // or a device is refused as "File access denied" (without blocking on it).
    void openExisting();

    // The size and permission bits the file had when it was opened.
    std::int64_t size() const { return m_size; }
    mode_t permissions() const { return m_mode & 0777; }

    // Prepares the new file that is to take the bound name. Everything that
    // can be known before the data is written is checked here: a name that
    // leads to `source` itself (any spelling, link or mount) is refused; a
    // name that exists but is no regular file (a folder, FIFO, socket or
    // device) or cannot be written is refused as "File access denied" without
    // opening it; the folder must let a new file be made. A name that is a
    // symlink is followed: the link stays and its target is replaced. The new
    // file gets the permission bits of `source` (0666 without one), less the
    // umask.
    void create(const UntypedFile* source = nullptr);

    // True when the name led to an existing file when create() ran.
    bool replacesFile() const { return m_replaces; }

    // Reads up to `count` bytes; returns how many were read, 0 at the end.
    std::int64_t readBlock(void* buf, std::int64_t count);

    // Writes all `count` bytes, continuing where the system stored fewer;
    // a write that stores nothing raises "Disk full". Returns `count`.
    std::int64_t writeBlock(const void* buf, std::int64_t count);

    // Closes the file. A created file is first flushed to the disk, then put
    // in place of its name, and the folder is flushed too; any failure on the
    // way discards it and leaves the name as it was.
    void close();

    // Abandons a created file that is not yet closed: the name keeps what it
    // had and nothing is left behind. Closes any other file quietly.
    void discard() noexcept;

    // For tests: the kind of new file create() makes. By default an unnamed
    // file (O_TMPFILE) where the file system has them, else a hidden file with
    // a unique name.
    static void setUnnamedFilesAllowed(bool allowed);
    // For tests: the next flush to the disk fails with `err` (0: none).
    static void failNextSync(int err);

private:
    void requireOpen() const;
    void closeQuietly() noexcept;
    void makeNewFile(const QByteArray& folder, mode_t mode);
    void putInPlace();
    QByteArray encodedName() const;

    QString m_name;
    int m_fd = -1;
    std::int64_t m_size = 0;
    mode_t m_mode = 0;
    dev_t m_dev = 0;
    ino_t m_ino = 0;

    // A created file: the folder it goes into, the name it takes there, and
    // the hidden name it has meanwhile (empty for an unnamed file).
    int m_dirFd = -1;
    QByteArray m_finalName;
    QByteArray m_tempName;
    int m_cleanupSlot = -1;
    bool m_replaces = false;
};

// Removes the hidden files of every created file not yet closed. Safe to call
// from a signal handler; the program calls it when it is killed by a signal
// it can catch, crashes or exits without closing them.
void RemoveUnfinishedFiles() noexcept;

// Makes fatal signals (a crash, and unless the program handles them itself,
// SIGTERM, SIGINT and SIGHUP) and exit() remove unfinished files first.
void InstallUnfinishedFileCleanup(bool terminationSignalsToo);

} // namespace platform
