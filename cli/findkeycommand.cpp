#include "findkeycommand.h"

#include "errorline.h"
#include "exceptions.h"
#include "findkey.h"
#include "shellquote.h"

#include <exception>

QByteArray RestoreCommand(int key, const QByteArray& fileName) {
    // A name that starts with "-" would be taken for an option.
    const QByteArray name = fileName.startsWith('-') ? "./" + fileName : fileName;
    return "vortane --key " + QByteArray::number(key) + ' ' + ShellQuote(name) + ' ' +
           ShellQuote(name + ".restored");
}

int RunFindKey(const QByteArray& fileName, QByteArray& out, QByteArray& err) {
    QList<KeyCandidate> found;
    try {
        QByteArray head = ReadFileHead(fileName);
        found = FindKeys(head);
        if (head.size() == FindKeyHeadSize && NeedsLongerHead(found)) {
            head = ReadFileHead(fileName, FindKeyLongHeadSize);
            if (head.size() > FindKeyHeadSize)
                found = FindKeys(head);
        }
    } catch (const platform::EInOutError& e) {
        err += ErrorLine(platform::ErrorMessageText(e.message()).toUtf8());
        return 2;
    } catch (const platform::Exception& e) {
        err += ErrorLine(platform::ErrorMessageText(e.message()).toUtf8());
        return 1;
    } catch (const std::exception& e) {
        err += ErrorLine(platform::ErrorMessageText(QString::fromLocal8Bit(e.what())).toUtf8());
        return 1;
    }
    if (found.isEmpty()) {
        err += ErrorLine("No key found: the start of " + ShownName(fileName) +
                         " is not a type this program recognises under any key.");
        return 1;
    }
    // A very short file, or plain text, reads as text under many keys: the
    // best ones are enough, the rest would only bury them.
    const qsizetype shown = std::min<qsizetype>(found.size(), FindKeyMostShown);
    for (qsizetype i = 0; i < shown; ++i) {
        const KeyCandidate& c = found.at(i);
        if (c.key == FindKeyNoKey)
            out += "none: " + c.description.toUtf8() + " (the file is not protected)\n";
        else
            out += "key " + QByteArray::number(c.key) + ": " + c.description.toUtf8() + "  ->  " +
                   RestoreCommand(c.key, fileName) + '\n';
    }
    if (found.size() > shown)
        out += "(" + QByteArray::number(found.size() - shown) + " more keys give weaker matches)\n";
    return 0;
}
