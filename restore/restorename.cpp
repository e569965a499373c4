#include "restorename.h"

#include <QMimeDatabase>
#include <QStringConverter>
#include <QStringDecoder>

namespace {

// Types that say nothing about a name's suffix: data of no known type, and
// the protected files themselves.
bool ClaimsNothing(const QMimeType& type) {
    return type.name() == QLatin1String("application/octet-stream") ||
           type.name() == QLatin1String("application/x-vortane-protected");
}

// True when some known type claims names ending in ".suffix".
bool KnownSuffix(const QByteArray& suffix) {
    const QString text = QString::fromUtf8(suffix);
    if (text.toUtf8() != suffix) // bytes no type's pattern can hold
        return false;
    static const QMimeDatabase db;
    const QList<QMimeType> types = db.mimeTypesForFileName(QStringLiteral("x.") + text);
    for (const QMimeType& type : types) {
        if (!ClaimsNothing(type))
            return true;
    }
    return false;
}

// Where the suffix of `name` (a name without folder) starts: the index of
// its last dot, or -1 when it has none (a leading dot, as in ".profile",
// starts no suffix).
qsizetype SuffixDot(const QByteArray& name) {
    const qsizetype dot = name.lastIndexOf('.');
    return dot > 0 && dot < name.size() - 1 ? dot : -1;
}

} // namespace

QByteArray ProposedRestoreName(const QByteArray& fileName, const QString& mimeType) {
    const qsizetype slash = fileName.lastIndexOf('/');
    const QByteArray folder = fileName.left(slash + 1);
    const QByteArray original = fileName.mid(slash + 1);
    QByteArray name = original;

    qsizetype dot = SuffixDot(name);
    if (dot >= 0 && !KnownSuffix(name.mid(dot + 1))) {
        name.truncate(dot);
        dot = SuffixDot(name);
    }

    static const QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(mimeType);
    if (type.isValid() && !ClaimsNothing(type) && !type.preferredSuffix().isEmpty()) {
        const QString suffix =
            dot >= 0 ? QString::fromUtf8(name.mid(dot + 1)).toLower() : QString();
        if (suffix.isEmpty() || !type.suffixes().contains(suffix)) {
            name += '.' + type.preferredSuffix().toUtf8();
            dot = SuffixDot(name);
        }
    }
    if (name == original || name.isEmpty()) {
        const QByteArray mark = " (restored)";
        if (dot >= 0)
            name.insert(dot, mark);
        else
            name += mark;
    }
    return folder + name;
}

QByteArray TextCharset(const QString& description, const QByteArray& bytes) {
    if (description.contains(QLatin1String("UTF-16"))) {
        if (description.contains(QLatin1String("big-endian")))
            return "UTF-16BE";
        return "UTF-16LE";
    }
    if (description.contains(QLatin1String("ISO-8859")) ||
        description.contains(QLatin1String("Non-ISO extended-ASCII")))
        return "ISO-8859-1";
    if (description.contains(QLatin1String("UTF-8")) ||
        description.contains(QLatin1String("ASCII")))
        return "UTF-8";
    // No word on it: UTF-8 when the bytes are (a character cut at the end
    // aside), else the 8-bit set most text of that kind is in.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8.decode(bytes);
    const qsizetype bad = text.count(QChar::ReplacementCharacter);
    return bad == 0 || (bad == 1 && text.endsWith(QChar::ReplacementCharacter)) ? "UTF-8"
                                                                                : "ISO-8859-1";
}

QString FirstLines(const QByteArray& bytes, const QByteArray& charset, int lines) {
    QString text;
    if (charset == "ISO-8859-1") {
        text = QString::fromLatin1(bytes);
    } else {
        const auto encoding = QStringConverter::encodingForName(charset.constData());
        QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
        // A character cut off by the end of what was read stays in the
        // decoder's state and is not shown.
        text = decoder.decode(bytes);
    }
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList all = text.split(QLatin1Char('\n'));
    if (all.size() > lines)
        all.resize(lines);
    return all.join(QLatin1Char('\n'));
}
