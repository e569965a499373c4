#include "exceptions.h"

#include <cerrno>

namespace platform {

Exception::Exception(const QString& message)
    : m_message(message)
    , m_utf8(message.toUtf8()) {}

EInOutError::EInOutError(InOutCode code)
    : EInOutError(static_cast<int>(code)) {}

EInOutError::EInOutError(int code)
    : EInOutError(code, InOutErrorMessage(code)) {}

bool EInOutError::is(InOutCode code) const {
    return ErrorCode == static_cast<int>(code) && message() == InOutErrorMessage(code);
}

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
    switch (static_cast<InOutCode>(code)) {
    case InOutCode::FileNotFound:
        return QStringLiteral("File not found");
    case InOutCode::InvalidFilename:
        return QStringLiteral("Invalid filename");
    case InOutCode::TooManyOpenFiles:
        return QStringLiteral("Too many open files");
    case InOutCode::FileAccessDenied:
        return QStringLiteral("File access denied");
    case InOutCode::ReadBeyondEndOfFile:
        return QStringLiteral("Read beyond end of file");
    case InOutCode::DiskFull:
        return QStringLiteral("Disk full");
    case InOutCode::InvalidNumericInput:
        return QStringLiteral("Invalid numeric input");
    case InOutCode::FileNotOpen:
        break;
    }
    return QStringLiteral("I/O error %1").arg(code);
}

EInOutError InOutErrorFromErrno(int err) {
    switch (err) {
    case ENOENT:
        return EInOutError(InOutCode::FileNotFound);
    case ENOTDIR:
    case ENAMETOOLONG:
        return EInOutError(InOutCode::InvalidFilename);
    case EMFILE:
    case ENFILE:
        return EInOutError(InOutCode::TooManyOpenFiles);
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return EInOutError(InOutCode::FileAccessDenied);
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return EInOutError(InOutCode::DiskFull);
    default:
        return EInOutError(err, QStringLiteral("I/O error %1").arg(err));
    }
}

void RaiseOsError(int err) {
    throw InOutErrorFromErrno(err);
}

} // namespace platform
