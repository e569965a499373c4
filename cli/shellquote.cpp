#include "shellquote.h"

#include <algorithm>

namespace {

// The length of the valid UTF-8 character that starts at `p`, with `left`
// bytes left; 0 where none does.
int Utf8Length(const char* p, qsizetype left) {
    const auto c = static_cast<unsigned char>(p[0]);
    if (c < 0x80)
        return 1;
    int n = 0;
    char32_t least = 0;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        least = 0x10000;
    } else {
        return 0;
    }
    if (left < n)
        return 0;
    char32_t code = c & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        const auto b = static_cast<unsigned char>(p[i]);
        if ((b & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (b & 0x3F);
    }
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
        return 0;
    return n;
}

// True for the bytes of a character a terminal would not just show: a
// control character (C0, DEL, C1) or a byte that is no valid UTF-8.
bool Unprintable(const char* p, int length) {
    const auto c = static_cast<unsigned char>(p[0]);
    if (length == 0 || c < 0x20 || c == 0x7F)
        return true;
    return length == 2 && c == 0xC2 && static_cast<unsigned char>(p[1]) < 0xA0;
}

bool Printable(const QByteArray& word) {
    for (qsizetype i = 0; i < word.size();) {
        const int n = Utf8Length(word.constData() + i, word.size() - i);
        if (Unprintable(word.constData() + i, n))
            return false;
        i += n;
    }
    return true;
}

} // namespace

QByteArray ShellQuote(const QByteArray& word) {
    if (Printable(word)) {
        QByteArray quoted = word;
        quoted.replace('\'', "'\\''");
        return '\'' + quoted + '\'';
    }
    QByteArray quoted = "$'";
    for (qsizetype i = 0; i < word.size();) {
        const char c = word[i];
        int n = Utf8Length(word.constData() + i, word.size() - i);
        if (c == '\\' || c == '\'') {
            quoted += '\\';
            quoted += c;
        } else if (c == '\n') {
            quoted += "\\n";
        } else if (c == '\t') {
            quoted += "\\t";
        } else if (Unprintable(word.constData() + i, n)) {
            // Octal, three digits, byte by byte: exactly these bytes.
            const int bytes = std::max(n, 1);
            for (int k = 0; k < bytes; ++k) {
                const auto b = static_cast<unsigned char>(word[i + k]);
                quoted += '\\';
                quoted += char('0' + (b >> 6));
                quoted += char('0' + ((b >> 3) & 7));
                quoted += char('0' + (b & 7));
            }
            n = bytes;
        } else {
            quoted += word.mid(i, n);
        }
        i += std::max(n, 1);
    }
    return quoted + '\'';
}

QByteArray ShownName(const QByteArray& name) {
    return Printable(name) ? name : ShellQuote(name);
}
