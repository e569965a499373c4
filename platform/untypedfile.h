#pragma once

#include <QString>
#include <cstdint>
#include <sys/types.h>

namespace platform {

// A file read and written in raw blocks, for one routine's use. Every failed
// operation raises EInOutError; a file still open when the object goes away
// is closed then, so an error on the way out never leaks a descriptor.
// Names are used whole (never cut) and encoded as the file system expects;
// offsets and sizes are 64-bit.
class UntypedFile {
public:
    UntypedFile() = default;
    ~UntypedFile();
    UntypedFile(const UntypedFile&) = delete;
    UntypedFile& operator=(const UntypedFile&) = delete;

    // Binds the object to a file name; nothing is opened yet.
    void bind(const QString& name);
    const QString& name() const { return m_name; }
    bool isOpen() const { return m_fd >= 0; }

    // Opens an existing regular file for reading. A folder, a FIFO or a
    // device is refused as "File access denied" (without blocking on it).
    void openExisting();

    // Creates the file, or empties it when it exists. When `keep` is open,
    // a name that leads to the very same file (another spelling, a symlink,
    // a hard link) is refused before anything is emptied.
    void create(const UntypedFile* keep = nullptr);

    // Reads up to `count` bytes; returns how many were read, 0 at the end.
    std::int64_t readBlock(void* buf, std::int64_t count);

    // Writes all `count` bytes, continuing where the system stored fewer;
    // a write that stores nothing raises "Disk full". Returns `count`.
    std::int64_t writeBlock(const void* buf, std::int64_t count);

    void close();

    // Removes a file this object created that is incomplete: closes it
    // quietly, then unlinks the name if it still leads to the same regular
    // file. Devices and files replaced meanwhile are left alone.
    void discard() noexcept;

private:
    void requireOpen() const;
    void closeQuietly() noexcept;
    QByteArray encodedName() const;

    QString m_name;
    int m_fd = -1;
    dev_t m_dev = 0;
    ino_t m_ino = 0;
    bool m_regular = false;
};

} // namespace platform
