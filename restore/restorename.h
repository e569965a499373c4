#pragma once

#include <QByteArray>
#include <QString>

// The name the Restore window proposes for the restored copy of `fileName`
// (a path, as bytes) when it becomes a file of MIME type `mimeType`: in the
// same folder, with a trailing suffix that no known type claims (".vtn",
// ".bin") dropped, and the usual suffix of `mimeType` added where the name
// has none of that type's suffixes: "letter.vtn" as application/pdf gives
// "letter.pdf". A name that would be the file's own gets " (restored)"
// before its suffix. The bytes of the name are kept as they are.
QByteArray ProposedRestoreName(const QByteArray& fileName, const QString& mimeType);

// The character set in which the Restore window shows text that the key
// search described as `description` (libmagic's words, such as "ISO-8859
// text"), for text whose first bytes are `bytes`: "UTF-8", "ISO-8859-1",
// "UTF-16LE" or "UTF-16BE".
QByteArray TextCharset(const QString& description, const QByteArray& bytes);

// Up to `lines` first lines of `bytes` decoded in `charset` (as TextCharset
// names them), a character cut off at the end dropped.
QString FirstLines(const QByteArray& bytes, const QByteArray& charset, int lines);
