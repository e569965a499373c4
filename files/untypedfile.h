#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {

// A file opened for reading in raw blocks. Every failed operation raises
// EInOutError. A name is bytes, used whole (never cut): one given as text is
// encoded as the file system expects, and text that has no exact encoding is
// refused as "Invalid filename" rather than turned into another file's name.
// Offsets and sizes are 64-bit. The file that is written is a NewFile
// (newfile.h).
class UntypedFile {
public:
    UntypedFile() = default;
    ~UntypedFile(); // closes an open file quietly
    UntypedFile(const UntypedFile&) = delete;
    UntypedFile& operator=(const UntypedFile&) = delete;

    // Binds the object to a file name; nothing is opened yet.
    void bind(const QByteArray& name);
    void bind(const QString& name);
    const QByteArray& name() const { return m_name; }
    bool isOpen() const { return m_fd >= 0; }

    // Opens an existing regular file for reading. A folder, a FIFO, a socket
    // or a device is refused as "File access denied" (without blocking on it).
    void openExisting();

    // The size and permission bits the file had when it was opened, and all
    // the system told of it then.
    std::int64_t size() const { return m_opened.st_size; }
    mode_t permissions() const { return m_opened.st_mode & 0777; }
    const struct stat& status() const { return m_opened; }

    // What is no longer as it was when the file was opened: its content
    // (its size or modification time, to the nanosecond, or `bytesRead`,
    // the bytes read from it in all, is not the size it had then), or only
    // its status (its change time: a link added or removed, its owner,
    // mode or attributes, or data written with the modification time set
    // back). On file systems whose sizes mean nothing (/proc, /sys), the
    // file is read to its end whatever its size, and only times count.
    enum class Change { None, Content, Status };
    Change changeSinceOpened(std::int64_t bytesRead) const;

    // Reads up to `count` bytes; returns how many were read, 0 at the end.
    std::int64_t readBlock(void* buf, std::int64_t count);

    // Closes the file.
    void close();

private:
    void requireOpen() const;

    QByteArray m_name;
    bool m_exactName = true;
    int m_fd = -1;
    struct stat m_opened {}; // what openExisting() found
    bool m_sizeMeansNothing = false;
};

// The bytes of a file name given as text, and whether they are exactly that
// text (false when the text has no encoding or holds a NUL).
QByteArray EncodedName(const QString& name, bool* exact);

// Raises "Invalid filename" unless `exact`.
void RequireExactName(bool exact);

// The text of a file name given as bytes (the command line's, a dropped
// file's), for a field that holds text. Raises "Invalid filename" when no
// text gives these bytes back: a name that is not valid in the file system's
// encoding is never turned into a look-alike.
QString FileNameText(const QByteArray& name);

} // namespace platform

// The file that is written and then takes its name, and the clean-up of
// such files when the program ends: most callers use both halves.
#include "newfile.h"
