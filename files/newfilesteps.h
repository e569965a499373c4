#pragma once

// The steps of making a new file and putting it in place of a name, each a
// small function that does one thing and raises EInOutError (or Exception)
// that says what failed. NewFile runs them in order; nothing else should.

#include "fileops.h"

#include <QByteArray>
#include <sys/stat.h>
#include <sys/types.h>

namespace platform {
class UntypedFile;
}

namespace platform::newfile {

// Where a name leads: the folder (opened) and the name in it that the new
// file is to take, and the file found there, if any.
struct Destination {
    fileops::Fd folder; // O_RDONLY | O_DIRECTORY
    QByteArray name;
    bool exists = false;
    struct stat file {}; // what `name` holds when it exists
    fileops::Fd opened;  // that file (O_PATH), when it exists
};

// Looks the name up as the system does, following links by its rules.
Destination FindDestination(const QByteArray& path);

// Raises "Source and destination are the same file" when `file` is `source`.
void RefuseSameFile(const struct stat& file, const UntypedFile* source);

// Raises "File access denied" for anything but a regular file.
void RequireRegularFile(const struct stat& file);

// Raises where the user may not change the file, or the folder would not let
// its name be replaced (read-only, append-only, immutable, another user's in
// a sticky folder).
void RequireReplaceable(int folder, const QByteArray& name, const struct stat& file);

// Raises where the system would refuse to open `file` in `dir` for writing
// if it made it: another user's file in a sticky folder that others may
// write to (fs.protected_regular).
void RefuseOthersFileInSharedFolder(const struct stat& dir, const struct stat& file);

// Raises where the folder takes no new file (and, replacing, no rename).
void RequireFolderTakesFile(int folder, bool replacing);

// Raises "Invalid filename" for a name longer than the folder takes.
void RequireNameFits(int folder, const QByteArray& name);

// Removes the hidden files that killed runs left in the folder: unlocked,
// and not written to for an hour.
void RemoveLeftovers(int folder);

// An unnamed new file in the folder with `mode` (less the umask), locked; -1
// where the file system has no unnamed files.
int MakeUnnamedFile(int folder, mode_t mode);

// A new hidden file in the folder, owner read and write only, locked; its
// name in `name`.
int MakeHiddenFile(int folder, QByteArray& name);

// The user's file mode creation mask.
mode_t UserMask();

// The replaced file's owner and group, where the user may set them.
void KeepOwner(int oldFile, int newFile);

// The replaced file's ACL and extended attributes.
void KeepAttributes(int oldFile, int newFile);

// The new file's permission bits.
void SetMode(int file, mode_t mode);

// Flushes a file's data (or a folder's names) to the disk.
void FlushToDisk(int file);

// Names an unnamed file: `name` must be free (EEXIST when it is not).
void NameUnnamedFile(int file, int folder, const QByteArray& name);

// Names a hidden file `from` as `name`, which must be free (EEXIST when it
// is not), atomically where the file system allows it.
void RenameToFreeName(int folder, const QByteArray& from, const QByteArray& name);

// Gives an unnamed file a hidden name, from which it can replace another;
// the hidden name in `name`.
void LinkUnderHiddenName(int file, int folder, QByteArray& name);

// Puts the file named `from` in place of the file named `name`.
void ReplaceName(int folder, const QByteArray& from, const QByteArray& name);

} // namespace platform::newfile
