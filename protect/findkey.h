#pragma once

// The key search behind `vortane --find-key FILE`: tries every key on the
// start of a protected file and names the keys under which it becomes a file
// type that libmagic (the library behind file(1)) recognises.
//
// With only 255 keys a wrong typing time is easy to repair this way; the
// search looks at the first HeadSize bytes only, so it takes as long for a
// 10 GiB file as for a small one.

#include <QByteArray>
#include <QList>
#include <QString>

class QTextStream;

// How much of the file's start the search reads.
constexpr int FindKeyHeadSize = 8192;

// A type claimed from a signature that depends on fewer bits of the data than
// this is not taken: random bytes meet a signature of b bits under one of the
// 255 keys with a chance of about 255 / 2^b, so a 16-bit signature turns up in
// every 250th random file, a 24-bit one in one of 65000 (but libmagic knows
// dozens of 24-bit signatures, among them JPEG's).
constexpr int FindKeyStrongBits = 24;

// A signature of fewer bits than this must be borne out by the description
// as well: the bits on which the type or its description depend (JPEG's
// "JFIF" or "Exif" after the signature, say) must reach this many.
constexpr int FindKeyConfirmedBits = 32;

// The bits counted are in the first bytes only, where signatures are.
constexpr int FindKeySignatureSpan = 256;

// Text below this plausibility (see TextPlausibility) is not listed.
constexpr double FindKeyMinPlausibility = 0.5;

// How many candidates RunFindKey lists; a line says how many more there are.
constexpr int FindKeyMostShown = 10;

// The head as it is, not transformed: "none" in the list.
constexpr int FindKeyNoKey = -1;

struct KeyCandidate {
    int key = FindKeyNoKey; // 0..254, or FindKeyNoKey
    QString description;    // libmagic's description, e.g. "PDF document, version 1.7"
    QString mimeType;       // libmagic's MIME type, e.g. "application/pdf"
    bool text = false;      // a text/* type, ranked by plausibility
    double plausibility = 0;
};

// A type libmagic named for a transformed head, before the strength filter:
// how many bits of the head's first bytes the type depends on (counted up to
// FindKeyConfirmedBits only), whether it passed the filter, and whether a
// weaker one was taken all the same as compressed data that unpacks into a
// recognisable type.
struct MagicClaim {
    int key = FindKeyNoKey;
    QString mimeType;
    int bits = 0;
    bool strong = false;
    bool unpacked = false;
};

// Reads up to FindKeyHeadSize bytes from the start of the file, named by
// its bytes (or by text, encoded as the file system expects). A missing
// file, a folder, a FIFO or a device raises platform::EInOutError with the
// program's message.
QByteArray ReadFileHead(const QByteArray& fileName);
QByteArray ReadFileHead(const QString& fileName);

// Tries the head as it is and under every key, best first: "none" when the
// head is recognisable as it is, then the keys that give a type with a strong
// signature (or compressed data that unpacks into a known type), then those that give plausible
// text, the most plausible first. Every non-text type libmagic names, strong or not, is added to
// `claims` when given. Raises platform::Exception when libmagic cannot be used.
QList<KeyCandidate> FindKeys(const QByteArray& head, QList<MagicClaim>* claims = nullptr);

// How much the bytes look like text somebody wrote, from 0 to 1: 0 unless
// they are valid UTF-8 (a sequence cut at the end does not count); letters,
// blanks and line breaks count fully (capitals a little less), digits and
// punctuation partly, control characters against.
double TextPlausibility(const QByteArray& bytes);

// The bytes of `word` quoted for a POSIX shell, on one line: in single
// quotes, or as $'...' (bash, zsh, ksh) when it holds control characters
// such as a line break or bytes that are not UTF-8, which are written as
// octal escapes.
QByteArray ShellQuote(const QByteArray& word);

// A file name as a message shows it: as it is when it is UTF-8 without
// control characters, else quoted as ShellQuote() does, so that it can
// neither pass for another name nor play tricks on a terminal.
QByteArray ShownName(const QByteArray& name);

// The command that restores `fileName` with `key` into fileName.restored,
// with the name's bytes quoted exactly.
QByteArray RestoreCommand(int key, const QByteArray& fileName);
QString RestoreCommand(int key, const QString& fileName);

// Searches the file and adds one line per candidate to `out`. Returns the
// exit code: 0 when a key (or "none") was found; 1 when none was, or the
// search itself failed, with a one-line message on `err`; 2 when the file
// cannot be read (missing, a folder, ...), with its message on `err`. The
// lines carry the name's bytes as they are (quoted in the commands).
int RunFindKey(const QByteArray& fileName, QByteArray& out, QByteArray& err);
// The same for a name given as text, with the lines written as text.
int RunFindKey(const QString& fileName, QTextStream& out, QTextStream& err);
