#include "exceptions.h"

#include <cerrno>

namespace platform {

Exception::Exception(const QString& message)
    : m_message(message)
    , m_utf8(message.toUtf8()) {}

EInOutError::EInOutError(int code)
    : EInOutError(code, InOutErrorMessage(code)) {}

EInOutError::EInOutError(int code, const QString& message)
    : Exception(message)
    , ErrorCode(code) {}

EAbort::EAbort()
    : Exception(QString()) {}

QString ErrorMessageText(const QString& message) {
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

QString InOutErrorMessage(int code) {
    switch (code) {
    case 2:
        return QStringLiteral("File not found");
    case 3:
        return QStringLiteral("Invalid filename");
    case 4:
        return QStringLiteral("Too many open files");
    case 5:
        return QStringLiteral("File access denied");
    case 100:
        return QStringLiteral("Read beyond end of file");
    case 101:
        return QStringLiteral("Disk full");
    case 106:
        return QStringLiteral("Invalid numeric input");
    default:
        return QStringLiteral("I/O error %1").arg(code);
    }
}

EInOutError InOutErrorFromErrno(int err) {
    switch (err) {
    case ENOENT:
        return EInOutError(2);
    case ENOTDIR:
    case ENAMETOOLONG:
        return EInOutError(3);
    case EMFILE:
    case ENFILE:
        return EInOutError(4);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return EInOutError(5);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return EInOutError(101);
    default:
        return EInOutError(err, QStringLiteral("I/O error %1").arg(err));
    }
}

void RaiseOsError(int err) {
    throw InOutErrorFromErrno(err);
}

} // namespace platform
