#pragma once

#include "untypedfile.h"

#include <QString>
#include <cstdint>

namespace platform {
struct TaskProgress;
}

// The file steps of protecting a file, without any window: the window, the
// command line, the tests and the benchmark all go through this.
//
//   ProtectJob job(source, destination);  // opens and checks; nothing written yet
//   ... obtain the key ...
//   job.run(key, &progress);               // copy, flush, put in place
//
// The destination's name keeps what it had (an old file whole, or nothing)
// until run() has finished; a failure, a cancel, a source that changed
// while it was read, or a job dropped before run() leave it so, with nothing
// else left in its folder.
class ProtectJob {
public:
    // Opens the source for reading and prepares the new destination file:
    // every check that can be made before the key is known (a missing or
    // unreadable source, a folder or device on either side, source and
    // destination the same file, a folder where no file can be made).
    // Raises platform::EInOutError or platform::Exception. Names given as
    // bytes are used exactly; text that no file name gives is refused as
    // "Invalid filename".
    ProtectJob(const QString& sourceName, const QString& destName);
    ProtectJob(const QByteArray& sourceName, const QByteArray& destName);

    // The source's size when it was opened.
    std::int64_t size() const { return m_source.size(); }
    // True when the destination's name led to an existing file.
    bool replacesFile() const { return m_dest.replacesFile(); }

    // Copies the source through the byte transform with `key`, in blocks,
    // checks that the source did not change meanwhile, and then puts the
    // copy in place of the destination, flushed to the disk. May run on
    // another thread than the constructor. Raises platform::EAbort when
    // progress->cancelled is set before the copy has taken the destination's
    // name (see NewFile::commit), platform::Exception with
    // SourceChangedMessage() for a source whose size or modification time
    // changed, SourceStatusChangedMessage() for one that changed only in
    // what its change time shows, and the file errors as they come.
    void run(std::uint8_t key, platform::TaskProgress* progress = nullptr);

    static QString SourceChangedMessage();
    static QString SourceStatusChangedMessage();

private:
    void prepare();

    platform::UntypedFile m_source;
    platform::NewFile m_dest;
};
