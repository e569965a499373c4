#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace platform {

// Base of every error the program raises itself. The application's default
// error handler shows message() to the user.
class Exception : public std::exception {
public:
    explicit Exception(const QString& message);
    const QString& message() const { return m_message; }
    const char* what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// The program's own I/O error codes, each with its message (see
// InOutErrorMessage()). Any other code is the system's errno value.
enum class InOutCode : int {
    FileNotFound = 2,
    InvalidFilename = 3,
    TooManyOpenFiles = 4,
    FileAccessDenied = 5,
    ReadBeyondEndOfFile = 100,
    DiskFull = 101,
    FileNotOpen = 103,
    InvalidNumericInput = 106,
};

// A failed file operation, with its code and the message for that code.
class EInOutError : public Exception {
public:
    // The program's own code, with its message from InOutErrorMessage().
    explicit EInOutError(InOutCode code);
    explicit EInOutError(int code);
    EInOutError(int code, const QString& message);
    // True for the program's own code `code` (the system's errno value 5,
    // EIO, shows as "I/O error 5" and is no FileAccessDenied, though it has
    // its number).
    bool is(InOutCode code) const;
    int ErrorCode;
};

// A silent error: it ends a command that the user cancelled. The default
// error handler shows nothing for it.
class EAbort : public Exception {
public:
    EAbort();
};

// A facility of the platform (a timer, for one) that could not be had.
class EOutOfResources : public Exception {
public:
    using Exception::Exception;
};

// The text of an error box: the message with a full stop added when its last
// character comes after "." in the character set (so none after ".", " ",
// "!", "," , "-" or ")").
QString ErrorMessageText(const QString& message);

// The message shown for an I/O error code.
QString InOutErrorMessage(int code);
inline QString InOutErrorMessage(InOutCode code) {
    return InOutErrorMessage(static_cast<int>(code));
}

// The error for a failed system call: the program's own code where one fits
// the errno value; otherwise the system's number, always as "I/O error %d"
// (EIO is 5, but it is no "File access denied").
EInOutError InOutErrorFromErrno(int err);

[[noreturn]] void RaiseOsError(int err);

} // namespace platform
